#pragma once
// MD5 digests of texts and files as 32 lower-case hex digits: every file the
// updater fetches is checked against the server's digest with them.
#include <array>
#include <cstdint>
#include <string>

#include "platform/md5_stream.h"

class Md5Digest {
 public:
  Md5Digest() = default;
  explicit Md5Digest(const std::string& text) { Update(text); }

  void Update(const void* data, uint32_t length) { stream_.update(data, length); }
  void Update(const std::string& text) { stream_.update(text.data(), text.size()); }
  // Worked out on the first call; later calls give the same bytes.
  std::array<uint8_t, 16> Digest();
  std::string HexDigest();

 private:
  platform::Md5Stream stream_;
  std::array<uint8_t, 16> digest_{};
  bool finalized_ = false;
};

std::string Md5OfString(const std::string& text);
// Empty when the file cannot be opened.
std::string Md5OfFile(const std::string& path);
