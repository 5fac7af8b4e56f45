/*
 * Looks up single values in INI text. Both readers share one lookup that reads the file anew on
 * each call, so an edited file takes effect at the next read and nothing is kept in between. The
 * lookup tells a missing key from an empty value: only a missing one yields the fallback, while
 * "key=" gives empty text or the number 0.
 */
#include "lullpatch/core/ini_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "lullpatch/core/update_log.h"
#include "platform/program_dir.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Scans from the top and returns the first match, so a repeated key counts once, and a section
// that appears twice is searched in both places.
std::optional<std::string> Lookup(const std::string& file, const std::string& section,
                                  const std::string& key) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without ']' also ends the current section, so the keys below it are skipped.
      inSection = close != std::string::npos && Lower(Trim(line.substr(1, close - 1))) == Lower(section);
      continue;
    }
    // Only the first '=' splits the line: "a=b=c" gives the value "b=c".
    const size_t eq = line.find('=');
    if (inSection && eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key))
      return Trim(line.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string ReadIniText(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& fallback) {
  return Lookup(file, section, key).value_or(fallback);
}

int ReadIniInt(const std::string& file, const std::string& section, const std::string& key, int fallback) {
  const auto value = Lookup(file, section, key);
  if (!value) return fallback;
  size_t i = 0;
  bool negative = false;
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
  long long v = 0;
  // Capping after each digit keeps v from overflowing however long the number is: "-99999999999"
  // gives -2147483647, and "12ab" stops at 12.
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i)
    v = std::min<long long>(v * 10 + ((*value)[i] - '0'), 0x7FFFFFFF);
  return static_cast<int>(negative ? -v : v);
}

std::string ProgramIniPath() { return platform::ProgramDirectory() + "/lullpatch.ini"; }
