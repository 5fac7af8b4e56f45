/*
 * Hashes a text through a digest stream and raises the hex letters to upper case, while file
 * digests are passed on as the platform routine returns them.
 */
#include "perisvc/core/md5.h"

#include <cstdio>
#include <cstring>

void Md5Hex(const char* text, char out[33]) {
  std::string upper = Md5Hex(std::string(text));
  // Copies 33 bytes: the 32 digits and the terminating NUL of c_str().
  std::memcpy(out, upper.c_str(), 33);
}

std::string Md5Hex(const std::string& text) {
  Md5Stream md5;
  md5.update(text.data(), text.size());
  std::string hex = md5.hexdigest();
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

std::string Md5FileHex(const std::string& path) { return platform::Md5FileHex(path); }
