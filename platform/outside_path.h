#pragma once
// Paths and names that arrive from outside (requests, packages, a server's
// file lists, staged records) before they become parts of a path on disk.
// Both '/' and '\' separate parts, as they do on Windows.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How a path from outside is read. The defaults are the strict reading of a
// path below a folder; each field relaxes or tightens one rule.
struct OutsidePathRules {
  enum class Root {
    kRefuse,  // a leading separator refuses the path
    kDrop,    // ... is dropped: the path is read from the folder
  };
  enum class Drive {
    kRefuse,  // a letter and ':' at the start ("C:\x", "C:x") refuses the path
    kDrop,    // ... are dropped
    kName,    // ... are ordinary characters of the first part
  };
  Root root = Root::kRefuse;
  Drive drive = Drive::kRefuse;
  // ':' anywhere refuses the path (a drive, a Windows stream name).
  bool refuseColon = false;
  // A ".." part is dropped instead of refusing the path.
  bool dropClimbs = false;
  // A part that is ".." between blanks (" .. ") climbs too.
  bool blanksAroundClimb = false;
  // A NUL byte is kept instead of refusing the path.
  bool allowNul = false;
  // A path that names nothing reads as "" instead of being refused.
  bool allowEmpty = false;
  // A separator refuses the path: it must be one name.
  bool oneName = false;
};

// The path as parts below a folder, joined by '/'; empty and "." parts are
// dropped. Nothing when the rules refuse it.
std::optional<std::string> OutsideRelativePath(std::string_view text, const OutsidePathRules& rules = {});

}  // namespace platform
