#include "platform/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "testing/temp_dir.h"

namespace {

// Whether the probe library is mapped now (without loading it).
bool ProbeMapped() {
  void* h = ::dlopen(SHARED_LIBRARY_PROBE, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

TEST(SharedLibraryTest, OpensBindsAndFreesOnDestruction) {
  ASSERT_FALSE(ProbeMapped());
  {
    platform::SharedLibrary library(SHARED_LIBRARY_PROBE);
    ASSERT_TRUE(library.loaded()) << library.error();
    EXPECT_TRUE(library.error().empty());
    auto* answer = library.Bind<int(int)>("probe_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);
    int (*entry)(int) = nullptr;
    EXPECT_TRUE(library.Bind(entry, "probe_answer"));
    EXPECT_EQ(entry, answer);
    EXPECT_FALSE(library.Bind(entry, "no_such_entry"));
    EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(ProbeMapped());
  }
  EXPECT_FALSE(ProbeMapped());
}

TEST(SharedLibraryTest, FailedOpenTellsWhy) {
  testing_support::TempDir dir;
  const std::string missing = dir.path() + "/absent.dll";
  const std::string garbage = dir.path() + "/garbage.dll";
  std::ofstream(garbage) << "not a library";
  struct Case {
    std::string path;
    int code;
  } cases[] = {{missing, ENOENT}, {garbage, ENOEXEC}};
  for (const Case& c : cases) {
    platform::SharedLibrary library(c.path);
    EXPECT_FALSE(library.loaded()) << c.path;
    EXPECT_NE(library.error().find(c.path.substr(c.path.rfind('/') + 1)), std::string::npos) << library.error();
    EXPECT_EQ(library.errorCode(), c.code) << c.path;
    EXPECT_EQ(library.Symbol("probe_answer"), nullptr);
  }
}

TEST(SharedLibraryTest, MoveHandsTheReferenceOn) {
  platform::SharedLibrary outer;
  {
    platform::SharedLibrary inner(SHARED_LIBRARY_PROBE);
    outer = std::move(inner);
    EXPECT_FALSE(inner.loaded());
  }
  EXPECT_TRUE(ProbeMapped());
  platform::SharedLibrary moved(std::move(outer));
  EXPECT_TRUE(moved.loaded());
  moved.Free();
  EXPECT_FALSE(moved.loaded());
  EXPECT_FALSE(ProbeMapped());
}

TEST(SharedLibraryTest, ReleasedLibraryStaysLoadedUntilAdoptedBack) {
  platform::ModuleHandle kept = nullptr;
  {
    platform::SharedLibrary library(SHARED_LIBRARY_PROBE);
    kept = library.Release();
    EXPECT_FALSE(library.loaded());
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(ProbeMapped());
  { platform::SharedLibrary again = platform::SharedLibrary::Adopt(kept); }
  EXPECT_FALSE(ProbeMapped());
}

}  // namespace
