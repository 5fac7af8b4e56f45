// One copy at a time: lullpatch ends older copies of itself by name, never
// itself and never a program of another name, and works in its own folder.
// Stand-ins for older copies are copies of sleep(1) under the right names.
#include "lullpatch/core/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

class SingleInstanceTest : public ::testing::Test {
 protected:
  // A long sleep running under the given file name, from its own folder.
  std::unique_ptr<ChildProcess> Sleeper(const std::string& folder, const std::string& name) {
    fs::create_directories(dir_ / folder);
    const std::string program = dir_ / (folder + "/" + name);
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    auto child = std::make_unique<ChildProcess>();
    EXPECT_TRUE(child->Start(program, {"60"}, dir_.path(), dir_ / "sleep.out"));
    return child;
  }
  static bool Alive(ChildProcess& p) { return !p.Wait(0ms).has_value() && p.pid() > 0; }
  static bool EndsSoon(ChildProcess& p) { return p.Wait(5s).has_value(); }

  testing_support::TempDir dir_;
};

TEST_F(SingleInstanceTest, ANewCopyEndsOlderCopiesOnly) {
  auto older1 = Sleeper("a", "lullpatch");
  auto older2 = Sleeper("b", "lullpatch");
  auto upper = Sleeper("c", "LULLPATCH");
  auto other = Sleeper("d", "lullpatch2");
  std::this_thread::sleep_for(100ms);  // the copies have exec'd under their names

  fs::create_directories(dir_ / "prog");
  fs::create_directories(dir_ / "elsewhere");
  const std::string program = dir_ / "prog/lullpatch";
  fs::copy_file(LULLPATCH_BINARY, program);
  ChildProcess service;
  ASSERT_TRUE(service.Start(program, {}, dir_ / "elsewhere", dir_ / "service.out"));

  EXPECT_TRUE(EndsSoon(*older1));
  EXPECT_TRUE(EndsSoon(*older2));
  EXPECT_TRUE(EndsSoon(*upper));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Alive(*other));
  ASSERT_TRUE(Alive(service));
  // It works in its own folder, wherever it was started from.
  std::error_code ec;
  fs::path cwd;
  for (int i = 0; i < 100 && cwd != fs::path(dir_ / "prog"); ++i) {
    cwd = fs::read_symlink("/proc/" + std::to_string(service.pid()) + "/cwd", ec);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(cwd, fs::path(dir_ / "prog"));
}

TEST_F(SingleInstanceTest, TheCallerIsNeverEnded) {
  auto older = Sleeper("a", "lullpatch");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(IsProcessRunning("lullpatch"));
  EXPECT_TRUE(IsProcessRunning("LullPatch"));
  // Under its own name the calling test program finds itself and survives.
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(StopOtherInstances(self));
  EXPECT_TRUE(StopOtherInstances("lullpatch"));
  EXPECT_TRUE(EndsSoon(*older));
  EXPECT_FALSE(IsProcessRunning("lullpatch"));
  EXPECT_TRUE(StopOtherInstances(""));
}

}  // namespace
