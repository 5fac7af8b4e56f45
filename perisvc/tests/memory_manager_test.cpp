/*
 * Checks a pool of equal-sized buffers that starts with five, grows on demand to twenty and then
 * answers null. Released buffers wait in a queue and are handed out again before the pool grows. A
 * release is accepted just for a buffer that is currently taken, which the last test uses to
 * detect sharing between threads.
 */
#include "perisvc/core/memory_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(CMemoryManager, StartsWithFiveGrowsToTwentyThenRefuses) {
  CMemoryManager pool;
  EXPECT_EQ(pool.count(), 5);
  std::vector<char*> held;
  for (int i = 0; i < 5; ++i) held.push_back(pool.GetBuffer());
  EXPECT_EQ(pool.count(), 5);
  held.push_back(pool.GetBuffer());  // the sixth is made on demand
  EXPECT_EQ(pool.count(), 6);
  while (held.size() < 20) held.push_back(pool.GetBuffer());
  EXPECT_EQ(pool.count(), 20);
  EXPECT_EQ(std::set<char*>(held.begin(), held.end()).size(), 20u);
  for (char* b : held) ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.GetBuffer(), nullptr);
  EXPECT_EQ(pool.count(), 20);

  // Whole buffers are usable.
  held.front()[CMemoryManager::kBufferSize - 1] = 'x';
  EXPECT_EQ(pool.ReleaseBuffer(held.front()), 0);
  // The other nineteen are still taken, so the one just released is the sole candidate.
  EXPECT_EQ(pool.GetBuffer(), held.front());
  for (char* b : held) EXPECT_EQ(pool.ReleaseBuffer(b), 0);
}

TEST(CMemoryManager, ReusesReleasedBuffersOldestFirst) {
  CMemoryManager pool;
  std::vector<char*> held;
  for (int i = 0; i < 7; ++i) held.push_back(pool.GetBuffer());
  // All seven are out, so the free queue holds just these three. Reuse as 4, 1, 6 rules out both
  // last-in-first-out and index order.
  EXPECT_EQ(pool.ReleaseBuffer(held[4]), 0);
  EXPECT_EQ(pool.ReleaseBuffer(held[1]), 0);
  EXPECT_EQ(pool.ReleaseBuffer(held[6]), 0);
  EXPECT_EQ(pool.GetBuffer(), held[4]);
  EXPECT_EQ(pool.GetBuffer(), held[1]);
  EXPECT_EQ(pool.GetBuffer(), held[6]);
  EXPECT_EQ(pool.count(), 7);
}

TEST(CMemoryManager, UnknownOrDoubleReleaseIsRefused) {
  CMemoryManager pool;
  char* b = pool.GetBuffer();
  EXPECT_EQ(pool.ReleaseBuffer(b), 0);
  EXPECT_EQ(pool.ReleaseBuffer(b), -1);
  char stranger[8];
  EXPECT_EQ(pool.ReleaseBuffer(stranger), -1);
  // b is free exactly once: the next five takes are five different buffers.
  std::set<char*> taken;
  for (int i = 0; i < 5; ++i) taken.insert(pool.GetBuffer());
  // Had the second release queued b again, one pointer would repeat and the set would hold four.
  EXPECT_EQ(taken.size(), 5u);
  EXPECT_EQ(pool.count(), 5);
}

TEST(CMemoryManager, ConcurrentTakersNeverShareABuffer) {
  CMemoryManager& pool = CMemoryManager::GetInstance();
  EXPECT_EQ(&pool, &CMemoryManager::GetInstance());
  std::vector<std::thread> threads;
  std::mutex seen_lock;
  std::vector<char*> seen;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        char* b = pool.GetBuffer();
        if (!b) continue;
        {
          std::lock_guard<std::mutex> lock(seen_lock);
          seen.push_back(b);
        }
        // If two threads held the same buffer, the later release would find it already free and
        // return -1.
        EXPECT_EQ(pool.ReleaseBuffer(b), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each of the eight threads holds one buffer at a time, so demand never exceeds eight and the
  // pool has no cause to grow past that.
  EXPECT_LE(pool.count(), 8);
  EXPECT_FALSE(seen.empty());
}

}  // namespace
