/*
 * Builds and checks the paths and version names that the updater works with.
 */
#include "lullpatch/core/update_layout.h"

#include <algorithm>

#include "lullpatch/core/wide_text.h"

// Counted in UTF-16 units, not bytes: a Chinese character of three UTF-8 bytes usually counts as
// one.
bool FitsPathLimit(const std::string& utf8Path) { return Utf8ToUtf16(utf8Path).size() <= kMaxPathChars; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsPlainVersionText(const std::string& version) {
  // Dots are allowed singly, so "1.2.3" passes and "1..2" does not.
  if (version.empty() || version.find("..") != std::string::npos) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '_' || c == '-';
  });
}
