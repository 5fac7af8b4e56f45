/*
 * Takes the result of the platform's MD5 stream once, keeps it, and writes it as hex.
 */
#include "lullpatch/core/md5_digest.h"

#include <cstring>

std::array<uint8_t, 16> Md5Digest::Digest() {
  // Data added after this first call no longer changes the result.
  if (!finalized_) {
    std::memcpy(digest_.data(), stream_.digest(), digest_.size());
    finalized_ = true;
  }
  return digest_;
}

std::string Md5Digest::HexDigest() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // High half first: 0x3F becomes "3f".
  for (uint8_t b : Digest()) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string Md5OfString(const std::string& text) { return Md5Digest(text).HexDigest(); }

std::string Md5OfFile(const std::string& path) { return platform::Md5FileHex(path); }
