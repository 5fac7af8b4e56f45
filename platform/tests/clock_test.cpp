#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// However late the kernel wakes it, a wait never ends before its time; a
// time already past returns at once. The learnt lateness stays bounded.
TEST(PunctualSleeper, NeverEndsBeforeItsTime) {
  using Clock = platform::PunctualSleeper::Clock;
  platform::PunctualSleeper sleeper;
  for (int i = 0; i < 60; ++i) {
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(100 * (i % 15));
    sleeper.SleepUntil(deadline);
    ASSERT_GE(Clock::now(), deadline) << "wait " << i;
  }
  EXPECT_GE(sleeper.lateness().count(), 0);
  EXPECT_LE(sleeper.lateness(), std::chrono::microseconds(200));
  const Clock::time_point before = Clock::now();
  sleeper.SleepUntil(before - std::chrono::milliseconds(5));
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(5));
}

}  // namespace
