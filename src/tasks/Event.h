// A manual-reset event on standard primitives: set releases every waiter and
// stays set until reset.
#ifndef OSTRA_TASKS_EVENT_H_
#define OSTRA_TASKS_EVENT_H_

#include <cstdint>

#include "platform/Mutex.h"

namespace ostra {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();

  // kWaitObject0 once set, kWaitTimeout after `milliseconds` (kInfinite: never).
  uint32_t wait(uint32_t milliseconds);

 private:
  Mutex mutex_;
  CondVar signal_;
  bool set_ GUARDED_BY(mutex_) = false;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_EVENT_H_
