#pragma once
// Names and paths that arrive from outside (requests, archives) before they
// become parts of a path on disk.
#include <string>
#include <string_view>

// Letters (any non-ASCII UTF-8 character counts as one) and digits only:
// safe as one folder name.
bool IsPlainFolderName(std::string_view name);

// A plain name that may also hold '.', '_', '-' and '+' (packages carry
// their MD5 after a '+'), but does not start with '.'.
bool IsPlainFileName(std::string_view name);

// Turns a relative path written with '\' or '/' into one with '/'. False when
// it is absolute (leading separator, drive letter), climbs with "..", holds a
// NUL or names nothing; "." and empty parts are dropped.
bool InsideRelativePath(std::string_view text, std::string& relative);
