// The one-call MD5 functions of libcrypto are marked deprecated in OpenSSL 3
// in favour of EVP. They are used on purpose: they need no provider (an EVP
// fetch of MD5 fails where the configuration loads only approved algorithms),
// allocate nothing, and their context is a plain value that can be copied.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/md5_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {
namespace {

// Large enough that a read costs little beside the digest, small enough to
// stay in the processor's cache.
constexpr size_t kFileBlock = 256 * 1024;

}  // namespace

Md5Stream::Md5Stream() { MD5_Init(&context_); }

void Md5Stream::update(const void* bytes, size_t count) {
  ready_ = false;
  if (count > 0) MD5_Update(&context_, bytes, count);
}

const uint8_t* Md5Stream::digest() {
  if (!ready_) {
    // Finish on a copy so that more bytes can be appended afterwards.
    MD5_CTX closing = context_;
    MD5_Final(digest_, &closing);
    ready_ = true;
  }
  return digest_;
}

std::string Md5Stream::hexdigest() {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t* d = digest();
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 15];
  }
  return out;
}

std::string Md5FileHex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::unique_ptr<char[]> block(new char[kFileBlock]);
  Md5Stream md5;
  for (;;) {
    const ssize_t n = ::read(fd, block.get(), kFileBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    md5.update(block.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  return md5.hexdigest();
}

}  // namespace platform
