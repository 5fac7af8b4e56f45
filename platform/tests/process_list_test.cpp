/*
 * Checks listing and killing processes against the test program itself and short-lived children.
 * The children are started with posix_spawn and reaped with waitpid here, so each test controls
 * how long an ended child stays a zombie.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern char** environ;

namespace {

// A failed listing marks the test as failed but does not stop it.
bool Listed(int pid) {
  std::vector<platform::ProcessEntry> all;
  EXPECT_TRUE(platform::ListProcesses(all));
  return std::any_of(all.begin(), all.end(), [pid](const auto& e) { return e.pid == pid; });
}

TEST(ProcessList, FindsItselfByProgramNameAndSkipsZombies) {
  std::vector<platform::ProcessEntry> all;
  ASSERT_TRUE(platform::ListProcesses(all));
  auto self = std::find_if(all.begin(), all.end(),
                           [](const auto& e) { return e.pid == platform::CurrentProcessId(); });
  ASSERT_NE(self, all.end());
  // The name comes without its folder and is tied to the test binary's own name; renaming that
  // binary breaks this check.
  EXPECT_EQ(self->imageName, "platform_tests");

  // A child that has ended but is not yet reaped is a zombie: no longer listed.
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ), 0);
  bool gone = false;
  // Polls for about two seconds at least. The child must not be reaped before this ends, or its
  // disappearance would prove nothing about zombies.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = !Listed(child);
  }
  EXPECT_TRUE(gone);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), child);  // it was a zombie all along
}

TEST(ProcessList, KillEndsAProcess) {
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(platform::KillProcess(child));
  int status = 0;
  // Reaping is left to the parent. The signal check below tells a kill from sleep simply finishing
  // after 30 seconds.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // To the system's kill call, 0 means the caller's whole process group, which would include this
  // test.
  EXPECT_FALSE(platform::KillProcess(0));
}

}  // namespace
