#pragma once
#include <chrono>
#include <functional>

namespace platform {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime NowLocal();
LocalTime NowUtc();
using LocalClock = std::function<LocalTime()>;

// The kernel's id of the calling thread.
int CurrentThreadId();

// Lets the calling thread's sleeps end as close to their time as the system
// can (no batching of wake-ups with other timers).
void WakeOnTimeForThisThread();

// Waits until a time and returns close to it. The kernel wakes a sleeper
// some tens of microseconds late; this sleeps until that much before the
// time (as far as it has seen the lateness so far) and stays awake, giving
// way to other threads, for the rest. Never returns before the time. One per
// thread.
class PunctualSleeper {
 public:
  using Clock = std::chrono::steady_clock;
  void SleepUntil(Clock::time_point deadline);
  std::chrono::nanoseconds lateness() const { return lateness_; }

 private:
  std::chrono::nanoseconds lateness_{0};
};

}  // namespace platform
