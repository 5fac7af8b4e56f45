// The idle-time scheduler: its first wait, and a cycle that finds another
// pass running.
#include "lullpatch/update/scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "lullpatch/core/update_service.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Scheduler, FirstWaitAndBusyMutex) {
  for (int i = 0; i < 200; ++i) {
    const int wait = FirstUpdateWaitMs();
    EXPECT_GE(wait, 1000);
    EXPECT_LE(wait, 7200000);
    EXPECT_EQ(wait % 1000, 0);
  }
  // A cycle that finds the update mutex held elsewhere does nothing.
  std::promise<void> held, done;
  std::thread holder([&] {
    UpdateMutex().Acquire(platform::OwnedMutex::kInfinite);
    held.set_value();
    done.get_future().wait();
    UpdateMutex().Release();
  });
  held.get_future().wait();
  UpdateService service;
  testing_support::TempDir dir;
  service.exeDir = dir.path();
  EXPECT_FALSE(RunAutomaticCycle(service));
  EXPECT_FALSE(fs::exists(dir / "UserData"));
  done.set_value();
  holder.join();
}

}  // namespace
