#include "platform/registry_store.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_system.h"
#include "platform/program_dir.h"

namespace platform {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string RegistryFilePath() {
  const char* file = std::getenv("KWEP_REGISTRY_FILE");
  if (file && *file) return file;
  return ProgramDirectory() + "/registry.ini";
}

bool ReadRegistryValue(const std::string& file, const std::string& key, const std::string& valueName,
                       std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string wantedKey = Lower(key), wantedName = Lower(valueName);
  bool inKey = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      inKey = Lower(Trim(t.substr(1, t.size() - 2))) == wantedKey;
      continue;
    }
    const size_t eq = t.find('=');
    if (!inKey || eq == std::string::npos) continue;
    if (Lower(Trim(t.substr(0, eq))) == wantedName) {
      out = Trim(t.substr(eq + 1));
      return true;
    }
  }
  return false;
}

bool WriteRegistryValue(const std::string& file, const std::string& key, const std::string& valueName,
                        const std::string& value) {
  auto oneLine = [](const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; };
  const std::string trimmedKey = Trim(key), trimmedName = Trim(valueName);
  if (trimmedKey.empty() || trimmedName.empty() || !oneLine(key) || !oneLine(valueName) || !oneLine(value) ||
      key.find(']') != std::string::npos || valueName.find('=') != std::string::npos)
    return false;
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  const std::string lineEnd = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const std::string wantedKey = Lower(trimmedKey), wantedName = Lower(trimmedName);
  const std::string entry = trimmedName + "=" + value;
  bool inKey = false, done = false;
  size_t keyEnd = std::string::npos;  // where a new value of the key goes
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string t = Trim(lines[i]);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      inKey = Lower(Trim(t.substr(1, t.size() - 2))) == wantedKey;
      if (inKey) keyEnd = i + 1;
      continue;
    }
    if (!inKey) continue;
    keyEnd = i + 1;
    const size_t eq = t.find('=');
    if (eq != std::string::npos && Lower(Trim(t.substr(0, eq))) == wantedName) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done && keyEnd != std::string::npos) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(keyEnd), entry);
  } else if (!done) {
    lines.push_back("[" + trimmedKey + "]");
    lines.push_back(entry);
  }
  std::string out;
  for (const auto& line : lines) out += line + lineEnd;
  // A reader never sees a half-written file, and a link planted beside it is never followed.
  return ReplaceFileContents(file, out.data(), out.size());
}

}  // namespace platform
