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

// Sets the value, adding the key or the value when missing (the file too);
// every other line stays as it was. False when a text cannot be stored on
// one line (a line end, or "]" in the key, or "=" in the name) or the file
// cannot be written.
bool WriteRegistryValue(const std::string& file, const std::string& key, const std::string& valueName,
                        const std::string& value);
inline bool WriteRegistryValue(const std::string& key, const std::string& valueName,
                               const std::string& value) {
  return WriteRegistryValue(RegistryFilePath(), key, valueName, value);
}

}  // namespace platform
