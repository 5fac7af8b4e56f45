#pragma once
// A lock with the semantics of a Windows mutex: owned by one thread, re-entrant
// for its owner (one unlock per successful lock), and waitable with a time-out.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

class OwnedMutex {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  OwnedMutex() = default;
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

  // Waits up to timeout_ms (0: fail at once, kInfinite: no limit); true when owned.
  bool Acquire(uint32_t timeout_ms);
  // False when the calling thread does not own the mutex.
  bool Release();
  bool OwnedByCurrentThread() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable released_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
};

// Takes the mutex for at most timeout_ms (0: only tests it, kInfinite: no
// limit) and releases it when it goes out of scope, if it was taken.
class OwnedMutexLock {
 public:
  OwnedMutexLock(OwnedMutex& mutex, uint32_t timeout_ms)
      : mutex_(mutex), locked_(mutex.Acquire(timeout_ms)) {}
  ~OwnedMutexLock() {
    if (locked_) mutex_.Release();
  }
  OwnedMutexLock(const OwnedMutexLock&) = delete;
  OwnedMutexLock& operator=(const OwnedMutexLock&) = delete;
  bool IsLocked() const { return locked_; }

 private:
  OwnedMutex& mutex_;
  bool locked_;
};

}  // namespace platform
