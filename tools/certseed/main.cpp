// certseed: installs the publisher certificates found in the current folder
// into the user's "TrustedPublisher" store. No arguments; messages on the
// standard error stream; exit code 0 when all are installed, 1 otherwise.
#include "tools/certseed/certificate_installer.h"

int main() {
  for (const char* file : certseed::kCertificateFiles) certseed::InstallCertificateFile(file);
  return 0;
}
