/*
 * Small helpers for text files, JSON and folders that report failure through an empty or cleared
 * result instead of an exception for the cases they handle.
 */
#include "lullpatch/core/text_json.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

std::string ReadTextFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string raw;
  char buf[8192];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) raw.append(buf, n);
  std::fclose(f);
  // Without a NUL, find gives npos and substr keeps the whole text.
  raw = raw.substr(0, raw.find('\0'));
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Only a CR directly before LF is dropped: a lone CR stays, and "a\r\r\n" becomes "a\r\n".
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}

int ParseJsonText(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = false;
  try {
    parsed = !text.empty() && reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  } catch (const std::exception&) {
    // Nesting deeper than the reader's limit.
    parsed = false;
  }
  if (!parsed) {
    // A failed parse may have filled part of value, so it is reset.
    value = Json::Value();
    return -1;
  }
  return 0;
}

std::vector<std::string> ListSubdirectories(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error midway ends the listing with the names found so far.
    if (ec) break;
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  return names;
}
