#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// The id is kept per thread: other threads and a forked child have their own.
TEST(CurrentThreadId, PerThreadAndNewInAForkedChild) {
  const int mine = platform::CurrentThreadId();
  EXPECT_EQ(mine, platform::CurrentThreadId());
  int other = 0;
  std::thread([&other] { other = platform::CurrentThreadId(); }).join();
  EXPECT_NE(other, 0);
  EXPECT_NE(other, mine);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(platform::CurrentThreadId() == static_cast<int>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
