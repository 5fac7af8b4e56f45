#include "platform/profile_ini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace {

using testing_support::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ProfileIni, ReadsWithProfileRules) {
  TempDir dir;
  std::string file = dir / "set.ini";
  Put(file, "; comment\r\n[Camera]\r\n Width = 2592 \r\nName=\"宋体\"\r\nBad=x12\r\n"
            "Neg=-7z\r\nHex=0x1F\r\n[other]\r\nWidth=1\r\n");
  struct Row { const char* section; const char* key; int expected; } rows[] = {
      {"camera", "WIDTH", 2592}, {"Camera", "Bad", 0}, {"Camera", "Neg", -7},
      {"Camera", "Hex", 31}, {"Camera", "Missing", 42}, {"Nowhere", "Width", 42},
      {"OTHER", "width", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::ReadProfileInt(file, row.section, row.key, 42), row.expected)
        << row.section << "/" << row.key;
  }
  EXPECT_EQ(platform::ReadProfileString(file, "camera", "name", "-"), "宋体");
  EXPECT_EQ(platform::ReadProfileString(file, "camera", "gone", "-"), "-");
  EXPECT_EQ(platform::ReadProfileString(dir / "none.ini", "a", "b", "d"), "d");
  EXPECT_EQ(platform::ReadProfileKeys(file, "CAMERA"),
            (std::vector<std::string>{"Width", "Name", "Bad", "Neg", "Hex"}));
}

TEST(ProfileIni, WritingOneKeyKeepsEveryOtherLine) {
  TempDir dir;
  std::string file = dir / "set.ini";
  Put(file, "[A]\nx=1\n; keep me\n\n[B]\ny=2\n");
  ASSERT_TRUE(platform::WriteProfileString(file, "a", "X", "5"));
  ASSERT_TRUE(platform::WriteProfileString(file, "A", "z", "3"));
  ASSERT_TRUE(platform::WriteProfileString(file, "C", "w", "4"));
  EXPECT_EQ(Slurp(file), "[A]\nX=5\n; keep me\nz=3\n\n[B]\ny=2\n[C]\nw=4\n");
  ASSERT_TRUE(platform::DeleteProfileKey(file, "b", "Y"));
  EXPECT_EQ(Slurp(file), "[A]\nX=5\n; keep me\nz=3\n\n[B]\n[C]\nw=4\n");

  std::string fresh = dir / "new.ini";
  ASSERT_TRUE(platform::WriteProfileString(fresh, "S", "k", "v"));
  EXPECT_EQ(Slurp(fresh), "[S]\r\nk=v\r\n");
  EXPECT_FALSE(platform::WriteProfileString(dir / "no/such/dir.ini", "S", "k", "v"));
}

// A link planted where a writer might put its temporary file never leads the write elsewhere; the
// file keeps its mode, whatever the umask.
TEST(ProfileIni, WritingNeverFollowsALinkBesideTheFile) {
  TempDir dir;
  std::string file = dir / "set.ini", victim = dir / "victim.txt";
  Put(file, "[A]\nx=1\n");
  Put(victim, "untouched");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  std::filesystem::create_symlink(victim, file + ".tmp~");
  const mode_t old = ::umask(027);
  const bool written = platform::WriteProfileString(file, "A", "x", "2");
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(Slurp(file), "[A]\nx=2\n");
  EXPECT_EQ(Slurp(victim), "untouched");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))  // nothing left beside it
    EXPECT_TRUE(entry.path().filename() == "set.ini" || entry.path().filename() == "victim.txt" ||
                entry.path().filename() == "set.ini.tmp~")
        << entry.path();
}

}  // namespace
