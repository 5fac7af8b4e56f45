#pragma once
// The browser versions the updater keeps in files beside it.
#include <string>

// Name of the file holding the installed browser version.
inline constexpr const char* kLocalVersionFile = "_version";

// The file's text, as UTF-8: UTF-16LE (with its byte-order mark, or when
// every unit is an ASCII character) or the ANSI code page. Empty text when the
// file is missing or empty.
std::string ReadWideTextFile(const std::string& path);
