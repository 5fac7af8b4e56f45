// The real lullstop against real processes: copies of sleep(1) running under
// the updater's name end, others stay. Every process a test starts is its
// own child and is reaped by the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tools/lullstop/updater_stopper.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

class LullstopTest : public ::testing::Test {
 protected:
  // A long sleep running under the given file name, once it has started
  // under that name.
  std::unique_ptr<ChildProcess> Sleeper(const std::string& folder, const std::string& name) {
    fs::create_directories(dir_ / folder);
    const std::string program = dir_ / (folder + "/" + name);
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    auto child = std::make_unique<ChildProcess>();
    EXPECT_TRUE(child->Start(program, {"60"}, dir_.path(), dir_ / "sleep.out"));
    const std::string exe = "/proc/" + std::to_string(child->pid()) + "/exe";
    std::error_code ec;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::read_symlink(exe, ec).filename() != name && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fs::read_symlink(exe, ec).filename(), name);
    return child;
  }
  // Runs lullstop to its end; its exit code.
  std::optional<int> RunLullstop() {
    ChildProcess stopper;
    EXPECT_TRUE(stopper.Start(LULLSTOP_BINARY, {}, dir_.path(), dir_ / "lullstop.out"));
    return stopper.Wait(30s);
  }

  testing_support::TempDir dir_;
};

TEST_F(LullstopTest, EndsEveryCopyOfTheUpdaterAndNothingElse) {
  auto first = Sleeper("a", "lullpatch");
  auto second = Sleeper("b", "lullpatch");
  auto upper = Sleeper("c", "LULLPATCH");
  auto other = Sleeper("d", "lullpatch2");

  EXPECT_EQ(RunLullstop(), 0);
  for (auto* ended : {first.get(), second.get(), upper.get()}) EXPECT_EQ(ended->Wait(10s), -SIGKILL);
  EXPECT_FALSE(other->Wait(0ms).has_value());  // still running
  EXPECT_FALSE(lullstop::IsUpdaterRunning());
  // Nothing output, as ever.
  EXPECT_EQ(fs::file_size(dir_ / "lullstop.out"), 0u);
}

TEST_F(LullstopTest, WithNothingToStopItEndsAtOnceAndTheCallerIsNeverEnded) {
  EXPECT_EQ(RunLullstop(), 0);
  // Told its own program's name, the caller passes itself over.
  lullstop::TerminateProcessesByName(fs::read_symlink("/proc/self/exe").filename().string());
  SUCCEED();
}

}  // namespace
