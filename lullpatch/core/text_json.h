#pragma once
// Reading text files, parsing JSON text and listing subfolders.
#include <json/json.h>

#include <string>
#include <vector>

// The file's text with CR LF read as LF, up to its first NUL byte; empty when
// the file cannot be opened.
std::string ReadTextFile(const std::string& path);
// 0 when the text parsed into value (comments and text after the value
// allowed, at most 1000 levels deep); -1 with value cleared otherwise.
int ParseJsonText(const std::string& text, Json::Value& value);
// Names of the folder's direct subfolders; empty when it cannot be listed.
std::vector<std::string> ListSubdirectories(const std::string& folder);
