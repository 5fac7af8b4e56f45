#include "tools/certseed/certificate_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/certseed/certificate_store.h"

namespace certseed {
namespace {

// Closes the file on every path out.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

unsigned long LastErrno() { return static_cast<unsigned long>(errno); }

}  // namespace

std::optional<InstallFailure> TryInstallCertificateFile(const std::string& fileName,
                                                        const std::string& storeRoot) {
  unsigned long error = 0;
  const auto store = CertificateStore::Open(storeRoot, kTrustedPublisherStore, error);
  if (!store) return InstallFailure{kStoreNotOpened, error};
  std::fputs(kStoreOpenedText, stderr);

  FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return InstallFailure{kFileNotOpened, LastErrno()};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return InstallFailure{kFileSizeFailed, LastErrno()};
  // A folder or a device is no certificate file.
  if (!S_ISREG(st.st_mode))
    return InstallFailure{kFileNotOpened, static_cast<unsigned long>(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  if (static_cast<unsigned long long>(st.st_size) > kMaxCertificateSize)
    return InstallFailure{kStoreRefused, EFBIG};

  // The certificate is what the read delivers; a short read leaves a
  // truncated certificate that the store refuses.
  std::vector<unsigned char> data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(file.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);

  if (!store->AddEncodedCertificate(data, error)) return InstallFailure{kStoreRefused, error};
  return std::nullopt;
}

void InstallCertificateFile(const std::string& fileName) {
  if (auto failure = TryInstallCertificateFile(fileName, StoreRoot())) FailAndExit(*failure);
}

void FailAndExit(const InstallFailure& failure) {
  std::fputs("An error occurred in the program.\n", stderr);
  std::fprintf(stderr, "%s\n", failure.text);
  std::fprintf(stderr, "Error number %lx.\n", failure.error);
  std::exit(1);
}

}  // namespace certseed
