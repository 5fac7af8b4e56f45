#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(UserRuntimeDirectory, TheUsersRuntimeFolderOrAPrivateOne) {
  TempDir dir;  // made with mode 0700
  const unsigned uid = ::getuid();
  const std::string fallback = dir / ("runtime-" + std::to_string(uid));
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));

  struct Case {
    const char* name;
    std::string xdg;
    std::string expected;
  } cases[] = {
      {"runtime folder", dir.path(), dir.path()},
      {"unset", "", fallback},
      {"relative", "run/user", fallback},
      {"missing", dir / "missing", fallback},
      {"others may enter", dir / "open", fallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::UserRuntimeDirectory({c.xdg, dir.path() + "/", uid}), c.expected) << c.name;
  }
  EXPECT_EQ(Mode(fallback), 0700u);

  // A folder of the user's that others could enter is made private again.
  fs::permissions(fallback, fs::perms(0777));
  EXPECT_EQ(platform::UserRuntimeDirectory({"", dir.path(), uid}), fallback);
  EXPECT_EQ(Mode(fallback), 0700u);

  // A link or a file put at the name is refused, and the link's target is left alone.
  fs::remove(fallback);
  fs::create_directory_symlink(dir / "open", fallback);
  EXPECT_EQ(platform::UserRuntimeDirectory({"", dir.path(), uid}), "");
  EXPECT_EQ(Mode(dir / "open"), 0755u);
  fs::remove(fallback);
  { std::ofstream(fallback) << "x"; }
  EXPECT_EQ(platform::UserRuntimeDirectory({"", dir.path(), uid}), "");
}

TEST(UserRuntimeDirectory, SomeoneElsesFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  fs::create_directories(dir / "runtime-0");
  ASSERT_EQ(::chown((dir / "runtime-0").c_str(), 4321, 4321), 0);
  fs::permissions(dir / "runtime-0", fs::perms(0700));
  EXPECT_EQ(platform::UserRuntimeDirectory({dir / "runtime-0", dir.path(), 0}), "");
  EXPECT_EQ(platform::UserRuntimeDirectory({"", dir.path(), 0}), "");
}

}  // namespace
