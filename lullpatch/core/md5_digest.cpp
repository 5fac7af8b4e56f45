#include "lullpatch/core/md5_digest.h"

#include <cstdio>
#include <cstring>

std::array<uint8_t, 16> Md5Digest::Digest() {
  if (!finalized_) {
    std::memcpy(digest_.data(), stream_.digest(), digest_.size());
    finalized_ = true;
  }
  return digest_;
}

std::string Md5Digest::HexDigest() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : Digest()) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string Md5OfString(const std::string& text) { return Md5Digest(text).HexDigest(); }

std::string Md5OfFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  Md5Digest md5;
  char block[1024];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    md5.Update(block, static_cast<uint32_t>(n));
  std::fclose(f);
  return md5.HexDigest();
}
