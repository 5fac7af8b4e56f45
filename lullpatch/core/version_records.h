#pragma once
// The browser versions the updater keeps in files beside it.
#include <string>

#include "lullpatch/core/update_layout.h"

// The file's text, as UTF-8: UTF-16LE (with its byte-order mark, or when
// every unit is an ASCII character) or the ANSI code page. Empty text when the
// file is missing or empty.
std::string ReadWideTextFile(const std::string& path);

// The staged version of a record whose "update" holds at least one element;
// empty otherwise.
std::string ReadCachedVersion(const std::string& path);
// The program keeps its texts in UTF-8, the form the server sends: false for
// an empty text (result untouched), else the text itself.
bool Utf8ToAnsiString(const std::string& text, std::string& result);
// True when the file's MD5 equals the expected hex digest (any case); false
// with a log line for an empty digest.
bool CheckFileMd5(const std::string& path, const std::string& expected);
// The browser's install date from its uninstall key in the registry store;
// result unchanged when the key or value is missing.
void ReadInstallDate(std::string& result);
// The browser application id naming that key: [SET] BrowserAppId of the
// program's INI file, a GUID in braces.
inline constexpr const char* kDefaultBrowserAppId = "{5B3E8F2A-7C41-4D9A-B6E0-2F1D8C4A9E73}";
std::string BrowserAppId();
