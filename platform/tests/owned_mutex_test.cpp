/*
 * Checks a mutex that belongs to a thread, counts nested takes and can wait with a limit in
 * milliseconds. The contending calls run on a second thread, because the owner's own Acquire would
 * simply succeed again.
 */
#include "platform/owned_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

TEST(OwnedMutex, OwnerReentersAndReleasesOncePerTake) {
  platform::OwnedMutex m;
  ASSERT_TRUE(m.Acquire(0));
  ASSERT_TRUE(m.Acquire(platform::OwnedMutex::kInfinite));
  EXPECT_TRUE(m.Release());
  // Still held once: another thread cannot have it.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return m.Acquire(0); }).get());
  EXPECT_TRUE(m.Release());
  // Two takes allow two releases; a third reports false.
  EXPECT_FALSE(m.Release());
  // Take and release share one thread, since the mutex would otherwise stay owned by a thread that
  // has ended.
  EXPECT_TRUE(std::async(std::launch::async, [&] { return m.Acquire(0) && m.Release(); }).get());
}

TEST(OwnedMutex, OnlyTheOwnerMayRelease) {
  platform::OwnedMutex m;
  ASSERT_TRUE(m.Acquire(0));
  EXPECT_FALSE(std::async(std::launch::async, [&] { return m.Release(); }).get());
  EXPECT_TRUE(m.OwnedByCurrentThread());
  EXPECT_TRUE(m.Release());
}

TEST(OwnedMutex, TimedWaitGivesUpAndUnlimitedWaitGetsIt) {
  platform::OwnedMutex m;
  std::promise<void> taken, done;
  // The first promise ensures the mutex is held before the timed wait starts, the second keeps it
  // held until that wait has failed. The pause then gives the unlimited wait time to block.
  std::thread holder([&] {
    m.Acquire(0);
    taken.set_value();
    done.get_future().wait();
    std::this_thread::sleep_for(50ms);
    m.Release();
  });
  taken.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.Acquire(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  done.set_value();
  EXPECT_TRUE(m.Acquire(platform::OwnedMutex::kInfinite));
  EXPECT_TRUE(m.Release());
  holder.join();
}
