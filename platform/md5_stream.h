#pragma once
// MD5 (RFC 1321) over bytes appended in pieces, worked out by OpenSSL's
// libcrypto, and the MD5 of a file read in large blocks.
#include <openssl/md5.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Md5Stream {
 public:
  Md5Stream();
  void update(const void* bytes, size_t count);
  // The 16 digest bytes of everything appended so far; more bytes may follow.
  const uint8_t* digest();
  // The same as 32 lower-case hex digits.
  std::string hexdigest();

 private:
  MD5_CTX context_;
  uint8_t digest_[16];
  bool ready_ = false;
};

// The MD5 of a file's bytes as 32 lower-case hex digits; empty when the file
// cannot be opened. A read error ends the reading: the digest then covers the
// bytes read until then.
std::string Md5FileHex(const std::string& path);

}  // namespace platform
