#pragma once
// Message texts for vendor result codes, from retCode.ini beside the program:
// one "code=message" line per code, in the ANSI code page.
#include <string>

// ANSI text; "未知错误！" for code 0 or a missing file, empty for a code
// without line.
std::string LookupReturnMessage(int code);
// The same in UTF-8.
std::string LookupReturnMessageUtf8(int code);

// 0 when the file was read (value and length set only when the key was
// found), -1 when it cannot be opened. The value ends at its first blank.
int ReadCfgItem(const std::string& path, const std::string& key, std::string& value, int& length);
