/*
 * Keeps a flag under a mutex and wakes waiting threads through a condition variable whenever the
 * flag is set.
 */
#include "tasks/Event.h"

#include <chrono>

#include "platform/ErrorCodes.h"

namespace ostra {

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  signal_.notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

uint32_t Event::wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (milliseconds == kInfinite) {
    // The predicate absorbs spurious wake-ups and lets the wait return at once when already set.
    signal_.wait(lock, [this] { return set_; });
    return kWaitObject0;
  }
  const bool set =
      signal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  return set ? kWaitObject0 : kWaitTimeout;
}

}  // namespace ostra
