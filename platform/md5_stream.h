#pragma once
// MD5 (RFC 1321) over bytes appended in pieces.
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
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bitCount_ = 0;
  uint8_t block_[64];
  uint8_t digest_[16];
  bool ready_ = false;
};

}  // namespace platform
