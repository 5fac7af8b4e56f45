#pragma once
// Reading files that a test's subject wrote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file of a folder, one after the other (nothing when it is missing).
inline std::string ReadAllFiles(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    all += ReadFile(it->path().string());
  return all;
}

}  // namespace testing_support
