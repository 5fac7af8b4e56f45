/*
 * Turns allowances into kernel limits on the calling process. PictureTime sets a first limit from
 * the input size in Start; Said works it out again from the picture's dimensions and applies it
 * when larger. Both go through LimitProcessorTime, which rearms one timer for the whole process.
 * Its seconds are a total on the process clock, so a later call replaces the limit instead of
 * adding to it.
 */
#include "platform/confined/worker_limits.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define CONFINED_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CONFINED_ADDRESS_SANITIZER 1
#endif
#endif

namespace platform::confined {

namespace {

// Bytes of address space mapped now.
bool MappedBytes(std::uint64_t& bytes) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return false;
  unsigned long long pages = 0;
  const bool ok = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  // The first statm field counts pages: 1000 pages of 4096 bytes give 4096000.
  bytes = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return ok;
}

}  // namespace

bool InstrumentedBuild() {
#if defined(CONFINED_ADDRESS_SANITIZER)
  return true;
#else
  return false;
#endif
}

bool LimitAddressSpace(std::uint64_t bytesBeyondNow) {
#if defined(CONFINED_ADDRESS_SANITIZER)
  (void)bytesBeyondNow;
  return true;
#else
  std::uint64_t now = 0;
  if (!MappedBytes(now)) return false;
  // Soft and hard limits are equal, so an unprivileged worker cannot raise the cap again.
  const rlimit limit{static_cast<rlim_t>(now + bytesBeyondNow), static_cast<rlim_t>(now + bytesBeyondNow)};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

bool LimitProcessorTime(double seconds) {
  // Kept across calls: a new timer each time would leave the earlier, shorter limit armed.
  static timer_t timer;
  static bool made = false;
  if (!made) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0) return false;
    made = true;
  }
  // Written as a negation so that NaN lands here too.
  if (!(seconds > 0)) seconds = 1e-3;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(seconds);
  when.it_value.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  // An all-zero it_value would disarm the timer; 1e-10 seconds truncates to that, so it becomes
  // one nanosecond.
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  // Absolute time: with 3 seconds used, a limit of 5 leaves 2 more.
  if (::timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) return false;
  // The system's own limit, a second later: SIGXCPU ends the worker should the timer not.
  rlimit cpu{};
  ::getrlimit(RLIMIT_CPU, &cpu);
  // 2.3 seconds gives 3 + 1 = 4. The hard limit stays as it was, so a later call can still raise
  // this one.
  cpu.rlim_cur = static_cast<rlim_t>(std::ceil(seconds)) + 1;
  if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
  return ::setrlimit(RLIMIT_CPU, &cpu) == 0;
}

double TimeAllowance::Header(std::uint64_t inputBytes) const {
  const double seconds = fixedSeconds + nsPerInputByte * 1e-9 * static_cast<double>(inputBytes);
  return InstrumentedBuild() ? seconds * kInstrumentedFactor : seconds;
}

double TimeAllowance::Picture(std::uint64_t inputBytes, double nsPerPictureByte, std::uint64_t pictureBytes) const {
  const double picture = margin * nsPerPictureByte * 1e-9 * static_cast<double>(pictureBytes);
  return Header(inputBytes) + (InstrumentedBuild() ? picture * kInstrumentedFactor : picture);
}

bool PictureTime::Start() {
  allowed_ = allowance_.Header(inputBytes_);
  return LimitProcessorTime(allowed_);
}

void PictureTime::Said(void* context, int rows, int cols, int channels, int sampleBytes, int coding) {
  auto& self = *static_cast<PictureTime*>(context);
  // 100 rows, 200 columns, 3 channels and 2 sample bytes give 120000; a negative row or column
  // count gives 0.
  const std::uint64_t bytes = std::uint64_t(std::max(rows, 0)) * std::uint64_t(std::max(cols, 0)) *
                              std::uint64_t(std::max(channels, 1)) * std::uint64_t(std::max(sampleBytes, 1));
  const double allowed = self.allowance_.Picture(self.inputBytes_, self.nsPerByte_(self.format_, coding), bytes);
  if (allowed <= self.allowed_) return;
  self.allowed_ = allowed;
  if (!LimitProcessorTime(allowed)) ::_exit(1);
}

double ProcessorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

}  // namespace platform::confined
