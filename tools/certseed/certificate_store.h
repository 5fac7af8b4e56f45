#pragma once
// The current user's certificate stores: under one root folder, a folder per
// store ("TrustedPublisher", ...) holding one DER file per certificate, named
// by the certificate's SHA-1 thumbprint in upper-case hexadecimal plus ".cer",
// so that adding a certificate again replaces its earlier copy.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace certseed {

// Names the root folder of the stores; when unset, the stores lie in
// $XDG_DATA_HOME/kwep/certificates, else ~/.local/share/kwep/certificates.
inline constexpr const char* kStoreRootVariable = "KWEP_CERTIFICATE_STORE";
// Certificates are a few kilobytes; anything far larger is refused unread.
inline constexpr std::size_t kMaxCertificateSize = 1 << 20;

// The root folder from the environment; empty when no home is known.
std::string StoreRoot();

// Upper-case hexadecimal SHA-1 of the encoded certificate.
std::string Thumbprint(const std::vector<unsigned char>& encoded);

class CertificateStore {
 public:
  // Opens the store called name under root, creating missing folders for the
  // owner only. Nothing (and an errno value in error) when that fails.
  static std::optional<CertificateStore> Open(const std::string& root, const std::string& name,
                                              unsigned long& error);

  // Checks that encoded is exactly one DER X.509 certificate and stores it,
  // replacing an equal certificate. false with error set when the data is
  // refused (an OpenSSL error code, or an errno value) or cannot be written.
  bool AddEncodedCertificate(const std::vector<unsigned char>& encoded, unsigned long& error) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit CertificateStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace certseed
