#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/guid.h"
#include "platform/program_dir.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

TEST(CreateDirectoryTree, CreatesEveryMissingLevel) {
  testing_support::TempDir tmp;
  std::string deep = tmp / "a/b/c";
  EXPECT_TRUE(platform::CreateDirectoryTree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(platform::CreateDirectoryTree(deep + "/"));
  EXPECT_TRUE(platform::CreateDirectoryTree("/"));
  EXPECT_FALSE(platform::CreateDirectoryTree(""));
}

TEST(CreateDirectoryTree, FailsBelowAFile) {
  testing_support::TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(platform::CreateDirectoryTree(tmp / "file/sub"));
  EXPECT_FALSE(platform::CreateDirectoryTree(tmp / "file"));
}

TEST(ProgramDirectory, IsTheTestBinarysFolderUnlessOverridden) {
  std::string dir = platform::ProgramDirectory();
  EXPECT_EQ(fs::path(platform::ProgramPath()).parent_path().string(), dir);
  platform::OverrideProgramDirectory("/opt/terminal/Device/");
  EXPECT_EQ(platform::ProgramDirectory(), "/opt/terminal/Device");
  platform::OverrideProgramDirectory("");
  EXPECT_EQ(platform::ProgramDirectory(), dir);
}

TEST(Guid, CompactTextIs32UpperHexDigitsAndUnique) {
  std::string a = platform::GuidCompactText(platform::NewGuid());
  std::string b = platform::GuidCompactText(platform::NewGuid());
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  platform::Guid g{0x0123ABCD, 0x4567, 0x89EF, {0, 1, 2, 3, 0xA4, 0xB5, 0xC6, 0xD7}};
  EXPECT_EQ(platform::GuidCompactText(g), "0123ABCD456789EF00010203A4B5C6D7");
}
