#include "platform/clock.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

namespace {

LocalTime Now(bool utc) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (utc) gmtime_r(&secs, &tm);
  else localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

}  // namespace

LocalTime NowLocal() { return Now(false); }
LocalTime NowUtc() { return Now(true); }

namespace {

// Asked for on every log line, so each thread keeps its id; a process made
// by fork starts over with a new one.
thread_local int t_threadId = 0;

void ForgetThreadId() { t_threadId = 0; }

}  // namespace

int CurrentThreadId() {
  if (t_threadId == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadId);
    (void)registered;
    t_threadId = static_cast<int>(::syscall(SYS_gettid));
  }
  return t_threadId;
}

void WakeOnTimeForThisThread() {
  // The default slack of 50 us lets the kernel wake a sleeper up to that
  // much later, and on a busy machine about twice that on average.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void PunctualSleeper::SleepUntil(Clock::time_point deadline) {
  // A lateness beyond this is a busy machine, not the timer: not learnt.
  constexpr std::chrono::nanoseconds kMostLateness = std::chrono::microseconds(200);
  Clock::time_point now = Clock::now();
  const Clock::time_point wake = deadline - lateness_;
  if (wake > now) {
    std::this_thread::sleep_until(wake);
    now = Clock::now();
    const std::chrono::nanoseconds late = std::min(now - wake, Clock::duration(kMostLateness));
    lateness_ += (late - lateness_) / 8;
  }
  while (now < deadline) {
    std::this_thread::yield();
    now = Clock::now();
  }
}

}  // namespace platform
