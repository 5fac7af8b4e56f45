#pragma once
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

}  // namespace platform
