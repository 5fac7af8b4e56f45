#include "tools/certseed/certificate_store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fs = std::filesystem;

namespace certseed {
namespace {

// Creates each missing folder of path with owner-only access: nobody else may
// add trusted certificates.
bool MakeFolders(const fs::path& path, unsigned long& error) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = static_cast<unsigned long>(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = static_cast<unsigned long>(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

bool WriteAll(int fd, const std::vector<unsigned char>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string StoreRoot() {
  if (const char* root = std::getenv(kStoreRootVariable); root && *root) return root;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return (fs::path(data) / "kwep/certificates").string();
  if (const char* home = std::getenv("HOME"); home && *home)
    return (fs::path(home) / ".local/share/kwep/certificates").string();
  return std::string();
}

std::string Thumbprint(const std::vector<unsigned char>& encoded) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(encoded.data(), encoded.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

std::optional<CertificateStore> CertificateStore::Open(const std::string& root, const std::string& name,
                                                       unsigned long& error) {
  if (root.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    error = ENOENT;
    return std::nullopt;
  }
  fs::path folder = fs::path(root) / name;
  if (!MakeFolders(folder, error)) return std::nullopt;
  return CertificateStore(std::move(folder));
}

bool CertificateStore::AddEncodedCertificate(const std::vector<unsigned char>& encoded,
                                             unsigned long& error) const {
  if (encoded.empty() || encoded.size() > kMaxCertificateSize) {
    error = EBADMSG;
    return false;
  }
  ERR_clear_error();
  const unsigned char* next = encoded.data();
  X509* certificate = d2i_X509(nullptr, &next, static_cast<long>(encoded.size()));
  if (!certificate) {
    error = ERR_peek_last_error();
    if (error == 0) error = EBADMSG;
    ERR_clear_error();
    return false;
  }
  X509_free(certificate);
  // One certificate and nothing after it.
  if (next != encoded.data() + encoded.size()) {
    error = EBADMSG;
    return false;
  }
  const std::string thumbprint = Thumbprint(encoded);
  if (thumbprint.empty()) {
    error = EBADMSG;
    return false;
  }

  // Written beside its final name and renamed over it, so a reader never sees
  // half a certificate and a second copy replaces the first.
  std::string temp = (folder_ / ("." + thumbprint + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = static_cast<unsigned long>(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, encoded) && ::fsync(fd) == 0;
  if (!ok) error = static_cast<unsigned long>(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = static_cast<unsigned long>(errno);
  }
  if (ok && ::rename(temp.c_str(), (folder_ / (thumbprint + ".cer")).c_str()) != 0) {
    ok = false;
    error = static_cast<unsigned long>(errno);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace certseed
