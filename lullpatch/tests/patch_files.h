#pragma once
// Files for update tests: written whole, and BSDIFF40 patches made by the
// bsdiff command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process_runner.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace lullpatch_testing {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// bsdiff cannot read an empty old file; a patch from one zero byte gives the
// same result on an empty one.
inline std::string MakePatch(const std::string& oldBytes, const std::string& newBytes) {
  testing_support::TempDir dir;
  WriteFile(dir / "old", oldBytes.empty() ? std::string(1, '\0') : oldBytes);
  WriteFile(dir / "new", newBytes);
  const auto run = platform::RunProcess({"bsdiff", dir / "old", dir / "new", dir / "patch"}, {});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return testing_support::ReadFile(dir / "patch");
}

// Distinct text of the given number of lines.
inline std::string Bytes(const std::string& seed, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += seed + " line " + std::to_string(i) + "\n";
  return text;
}

}  // namespace lullpatch_testing
