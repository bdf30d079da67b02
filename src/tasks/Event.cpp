/*
 * Keeps a flag under a mutex and wakes waiters through a condition variable.
 */
#include "tasks/Event.h"

#include <chrono>

#include "platform/ErrorCodes.h"

namespace ostra {

void Event::set() {
  {
    MutexLock lock(mutex_);
    set_ = true;
  }
  signal_.notifyAll();
}

void Event::reset() {
  MutexLock lock(mutex_);
  set_ = false;
}

uint32_t Event::wait(uint32_t milliseconds) {
  MutexLock lock(mutex_);
  if (milliseconds == kInfinite) {
    while (!set_) signal_.wait(mutex_);
    return kWaitObject0;
  }
  // One fixed deadline keeps early wake-ups from lengthening the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!set_ && signal_.waitUntil(mutex_, deadline)) {
  }
  // The flag decides, so a set seen at the deadline still counts.
  return set_ ? kWaitObject0 : kWaitTimeout;
}

}  // namespace ostra
