#include "platform/registry_store.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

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

}  // namespace platform
