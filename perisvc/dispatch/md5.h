#pragma once
// MD5 digests: upper-case hex for texts, lower-case hex for files.
#include <cstddef>
#include <cstdint>
#include <string>

class Md5Stream {
 public:
  Md5Stream();
  void update(const void* bytes, size_t count);
  // Lower-case hex of everything appended so far; more bytes may follow.
  std::string hexdigest();

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bitCount_ = 0;
  uint8_t block_[64];
  uint8_t digest_[16];
  bool ready_ = false;
};

// out receives 32 upper-case hex digits and a NUL (33 bytes).
void Md5Hex(const char* text, char out[33]);
std::string Md5Hex(const std::string& text);
// Empty when the file cannot be opened.
std::string Md5FileHex(const std::string& path);
