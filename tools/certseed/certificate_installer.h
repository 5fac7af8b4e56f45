#pragma once
// Puts the terminal's publisher certificates, delivered as files in the
// current folder, into the current user's "TrustedPublisher" store.
#include <optional>
#include <string>

namespace certseed {

inline constexpr const char* kTrustedPublisherStore = "TrustedPublisher";
// Installed in this order; each holds one DER certificate.
inline constexpr const char* kCertificateFiles[] = {"qelv_cross_sca.cer", "RSARca.cer", "RSASca.cer"};

inline constexpr const char* kStoreOpenedText = "The store has been opened. \n";
inline constexpr const char* kStoreNotOpened = "The store was not opened.";
inline constexpr const char* kFileNotOpened = "File could not be opened.";
inline constexpr const char* kFileSizeFailed = "GetFileSize failed.";
inline constexpr const char* kStoreRefused = "CertAddEncodedCertificateToStore failed.";

struct InstallFailure {
  const char* text;
  unsigned long error;  // errno value, or the store's refusal code
};

// Installs one file into the store under storeRoot, writing the store-opened
// line on the standard error stream; the failing step when one fails.
std::optional<InstallFailure> TryInstallCertificateFile(const std::string& fileName,
                                                        const std::string& storeRoot);
// As above with the user's store; on failure it does not return.
void InstallCertificateFile(const std::string& fileName);
// Writes the three failure lines and ends the process with exit code 1.
[[noreturn]] void FailAndExit(const InstallFailure& failure);

}  // namespace certseed
