/*
 * Builds a re-entrant mutex with a time-out from a std::mutex, held only briefly to guard owner_
 * and depth_, and a condition variable on which other threads wait for depth_ to fall to 0.
 */
#include "platform/owned_mutex.h"

namespace platform {

bool OwnedMutex::Acquire(uint32_t timeout_ms) {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(lock_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  auto is_free = [this] { return depth_ == 0; };
  // The predicate is tested before any sleep, so a time-out of 0 takes a free mutex.
  if (timeout_ms == kInfinite) {
    released_.wait(lock, is_free);
  } else if (!released_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_free)) {
    return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

bool OwnedMutex::Release() {
  std::unique_lock<std::mutex> lock(lock_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // Unlocked first, so the woken thread does not block on lock_ at once.
    lock.unlock();
    released_.notify_one();
  }
  return true;
}

bool OwnedMutex::OwnedByCurrentThread() const {
  std::lock_guard<std::mutex> lock(lock_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace platform
