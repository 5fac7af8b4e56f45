/*
 * Checks a re-entrant mutex, the scoped guard over a shared handle, the process-wide locks, and
 * two helpers for GUID text and the program folder. The contention tests bring in a second thread,
 * because the owning thread would simply re-enter. Promises and futures fix the order between the
 * threads, so a lock is known to be held before anyone competes for it.
 */
#include "perisvc/core/locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "platform/program_dir.h"

using namespace std::chrono_literals;

namespace {

TEST(Mutex, LockOrFailAtOnceAndReentry) {
  Mutex m(1000);
  ASSERT_EQ(m.Lock(true), 0);
  ASSERT_EQ(m.LockInfinite(), 0);  // the holder re-enters (configuration writes do)
  auto start = std::chrono::steady_clock::now();
  // The attempt must come from another thread; on this one it would re-enter and return 0.
  EXPECT_EQ(std::async(std::launch::async, [&] { return m.Lock(true); }).get(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // Unlock answers nonzero on success, the reverse of Lock. Two Lock calls need two releases, so
  // the third finds nothing held.
  EXPECT_NE(m.Unlock(), 0);
  EXPECT_NE(m.Unlock(), 0);
  EXPECT_EQ(m.Unlock(), 0);  // not held any more
}

TEST(Mutex, UnlimitedWaitEndsWhenTheHolderReleases) {
  Mutex m(1000);
  ASSERT_EQ(m.Lock(false), 0);
  auto waiter = std::async(std::launch::async, [&] {
    int rc = m.Lock(false);
    m.Unlock();
    return rc;
  });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  m.Unlock();
  EXPECT_EQ(waiter.get(), 0);
}

TEST(MutexLock, GivesUpAfterItsTimeOutAndReleasesNothing) {
  platform::OwnedMutex handle;
  std::promise<void> held, done;
  std::thread holder([&] {
    handle.Acquire(0);
    held.set_value();
    done.get_future().wait();
    handle.Release();
  });
  held.get_future().wait();
  {
    auto start = std::chrono::steady_clock::now();
    MutexLock guard(handle, 200);
    EXPECT_FALSE(guard.locked());
    // The 10 ms of slack below the 200 ms limit absorbs timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  }
  // The guard has been destroyed by now, and a failed guard must leave ownership as it was.
  EXPECT_FALSE(handle.OwnedByCurrentThread());
  done.set_value();
  holder.join();
  {
    MutexLock guard(handle);
    EXPECT_TRUE(guard.locked());
    EXPECT_TRUE(handle.OwnedByCurrentThread());
  }
  EXPECT_FALSE(handle.OwnedByCurrentThread());
}

TEST(ProcessLocks, AreDistinctSingletons) {
  EXPECT_EQ(&ConfigLock(), &ConfigLock());
  EXPECT_NE(static_cast<IMyLock*>(&ConfigLock()), static_cast<IMyLock*>(&DeviceLibraryLock()));
  EXPECT_NE(static_cast<IMyLock*>(&DeviceLibraryLock()), static_cast<IMyLock*>(&MpnLock()));
  EXPECT_EQ(DeviceLibraryLock().timeoutMs(), 5000u);
}

TEST(SmallUtilities, GuidTextAndProgramFolder) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id;
    NewGuidText(id);
    // 128 bits as hex give 32 digits, so there is no room for hyphens or braces.
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);

  std::string dir;
  GetModuleDirectory(dir);
  EXPECT_EQ(dir, GetModuleDir());
  EXPECT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "/" +
                                      std::filesystem::path(platform::ProgramPath()).filename().string()));
}

}  // namespace
