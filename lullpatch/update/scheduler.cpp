/*
 * Runs the automatic updates on a thread of their own. WorkThreadProc waits a random time, then
 * alternates RunAutomaticCycle with a wait of the cycle interval until the stop flag is set.
 * UpdateMutex keeps a cycle from overlapping another pass, and a cycle that finds it taken is
 * skipped, not queued.
 */
#include "lullpatch/update/scheduler.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "lullpatch/apply/apply_update.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/config/server_probe.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/command_server.h"
#include "lullpatch/update/update_check.h"

namespace {

// Sleeps in short steps so that a set stop flag ends the wait.
void SleepUnlessStopped(UpdateService& service, int64_t milliseconds) {
  // The steady clock keeps the wait's length right when the system time is changed. A stop is
  // noticed after about 200 ms at the latest.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (service.stopFlag == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(200), end - std::chrono::steady_clock::now()));
}

}  // namespace

int FirstUpdateWaitMs() {
  std::random_device source;
  std::mt19937 generator(source());
  std::uniform_int_distribution<int> seconds(1, 7200);
  // At most 7200 * 1000 = 7200000, which fits an int.
  return seconds(generator) * 1000;
}

bool RunAutomaticCycle(UpdateService& service) {
  MutexLock update(UpdateMutex(), 0);
  if (!update.IsLocked()) return false;
  // The settings are loaded before the probe and the check that follow. The lock is held until the
  // waiting sockets are answered, so no other pass can change the outcome in between.
  LoadClientConfig(service);
  ProbeRegionServers(service);
  WriteLogLine("INFO", "检查升级");
  service.GetCachedVersion();
  bool upToDate = false;
  CheckAndDownloadUpdate(service, service.LocalVersion(), true, &upToDate, CommandNotifier::Instance());
  ApplyStagedUpdate(service);
  AnswerWaitingSockets([&] { return PassVersionAnswer(service, upToDate); });
  return true;
}

void WorkThreadProc(UpdateService* service) {
  WriteLogLine("INFO", "WorkThreadProc 闲时更新检查线程启动成功");
  std::error_code error;
  // A test.flag in the working directory skips the early configuration load and the random wait;
  // the first cycle then starts at once. A failed lookup counts as no flag.
  if (!std::filesystem::exists("test.flag", error)) {
    {
      // The inner block releases the mutex before the wait, which could otherwise shut out other
      // passes for up to two hours.
      MutexLock update(UpdateMutex(), 0);
      if (update.IsLocked()) {
        LoadClientConfig(*service);
        ProbeRegionServers(*service);
      }
    }
    const int wait = FirstUpdateWaitMs();
    WriteLogLine("INFO", "等待[%d]毫秒之后进行自动升级", wait);
    SleepUnlessStopped(*service, wait);
  }
  while (service->stopFlag == 0) {
    RunAutomaticCycle(*service);
    // Widened before the multiplication, since a 32-bit product would overflow above 2147483
    // seconds.
    SleepUnlessStopped(*service, static_cast<int64_t>(service->cycleIntervalSeconds) * 1000);
  }
}
