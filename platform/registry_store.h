#pragma once
// Registry values the programs read, kept in a text file with the registry's
// own key paths and value names:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Browser]
//   InstallDate=20240105
// Key paths and value names compare without regard to ASCII case, as the
// registry's do. Lines starting with ';' or '#' are comments.
#include <string>

namespace platform {

// The store's file: the variable KWEP_REGISTRY_FILE when set, else
// "registry.ini" in the program's folder.
std::string RegistryFilePath();

// False when the file, the key or the value is missing.
bool ReadRegistryValue(const std::string& file, const std::string& key, const std::string& valueName,
                       std::string& out);
inline bool ReadRegistryValue(const std::string& key, const std::string& valueName, std::string& out) {
  return ReadRegistryValue(RegistryFilePath(), key, valueName, out);
}

}  // namespace platform
