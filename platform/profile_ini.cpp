#include "platform/profile_ini.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <strings.h>

#include "platform/file_system.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct Lines {
  std::vector<std::string> text;  // without the line end
  std::string eol = "\r\n";
  bool endsWithEol = true;
};

std::optional<Lines> Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string all = buffer.str();
  Lines lines;
  size_t lf = all.find('\n');
  if (lf != std::string::npos && !(lf > 0 && all[lf - 1] == '\r')) lines.eol = "\n";
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) {
      lines.text.push_back(all.substr(start));
      lines.endsWithEol = false;
      break;
    }
    size_t stop = (end > start && all[end - 1] == '\r') ? end - 1 : end;
    lines.text.push_back(all.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

bool Save(const std::string& path, const Lines& lines) {
  std::string all;
  for (size_t i = 0; i < lines.text.size(); ++i) {
    all += lines.text[i];
    if (i + 1 < lines.text.size() || lines.endsWithEol) all += lines.eol;
  }
  return ReplaceFileContents(path, all.data(), all.size());
}

// "[name]" gives the name; otherwise nothing.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// Key of a "key=value" line, or nothing for comments and other lines.
std::optional<std::string_view> KeyName(std::string_view line) {
  std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(trimmed.substr(0, eq));
}

// Index range [first, end) of a section's body; first == npos when the section is missing.
struct Range {
  size_t header = std::string::npos;
  size_t end = 0;
};

Range FindSection(const Lines& lines, std::string_view section) {
  Range range;
  for (size_t i = 0; i < lines.text.size(); ++i) {
    auto name = SectionName(lines.text[i]);
    if (!name) continue;
    if (range.header != std::string::npos) {
      range.end = i;
      return range;
    }
    if (SameName(*name, section)) range.header = i;
  }
  range.end = lines.text.size();
  return range;
}

std::optional<size_t> FindKey(const Lines& lines, const Range& range, std::string_view key) {
  if (range.header == std::string::npos) return std::nullopt;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    auto name = KeyName(lines.text[i]);
    if (name && SameName(*name, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> FindValue(const std::string& path, const std::string& section,
                                     const std::string& key) {
  auto lines = Load(path);
  if (!lines) return std::nullopt;
  auto at = FindKey(*lines, FindSection(*lines, section), key);
  if (!at) return std::nullopt;
  std::string_view line = lines->text[*at];
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
  auto value = FindValue(path, section, key);
  return value ? *value : fallback;
}

int ReadProfileInt(const std::string& path, const std::string& section, const std::string& key,
                   int fallback) {
  auto value = FindValue(path, section, key);
  if (!value) return fallback;
  const char* text = value->c_str();
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = (*text++ == '-');
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  unsigned long long magnitude = 0;
  for (;; ++text) {
    int digit;
    if (*text >= '0' && *text <= '9') digit = *text - '0';
    else if (base == 16 && *text >= 'a' && *text <= 'f') digit = *text - 'a' + 10;
    else if (base == 16 && *text >= 'A' && *text <= 'F') digit = *text - 'A' + 10;
    else break;
    magnitude = magnitude * base + digit;
    if (magnitude > 0xFFFFFFFFull) magnitude = 0xFFFFFFFFull;  // keeps its low 32 bits sane
  }
  // The profile functions answer an unsigned 32-bit value read as int.
  auto bits = static_cast<unsigned int>(negative ? (0ull - magnitude) : magnitude);
  return static_cast<int>(bits);
}

std::vector<std::string> ReadProfileKeys(const std::string& path, const std::string& section) {
  std::vector<std::string> keys;
  auto lines = Load(path);
  if (!lines) return keys;
  Range range = FindSection(*lines, section);
  if (range.header == std::string::npos) return keys;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    if (auto name = KeyName(lines->text[i])) keys.emplace_back(*name);
  }
  return keys;
}

bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  Lines lines = Load(path).value_or(Lines{});
  Range range = FindSection(lines, section);
  std::string entry = key + "=" + value;
  if (range.header == std::string::npos) {
    lines.text.push_back("[" + section + "]");
    lines.text.push_back(entry);
    lines.endsWithEol = true;
    return Save(path, lines);
  }
  if (auto at = FindKey(lines, range, key)) {
    lines.text[*at] = entry;
    return Save(path, lines);
  }
  // After the section's last non-blank line.
  size_t insert = range.end;
  while (insert > range.header + 1 && Trim(lines.text[insert - 1]).empty()) --insert;
  lines.text.insert(lines.text.begin() + static_cast<std::ptrdiff_t>(insert), entry);
  if (insert == lines.text.size() - 1) lines.endsWithEol = true;
  return Save(path, lines);
}

bool DeleteProfileKey(const std::string& path, const std::string& section,
                      const std::string& key) {
  auto lines = Load(path);
  if (!lines) return true;
  auto at = FindKey(*lines, FindSection(*lines, section), key);
  if (!at) return true;
  lines->text.erase(lines->text.begin() + static_cast<std::ptrdiff_t>(*at));
  return Save(path, *lines);
}

}  // namespace platform
