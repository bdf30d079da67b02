// One queued task.
#ifndef OSTRA_TASKS_TASKRECORD_H_
#define OSTRA_TASKS_TASKRECORD_H_

#include <cstdint>
#include <functional>
#include <string>

#include "tasks/Event.h"

namespace ostra {

struct TaskRecord {
  std::function<void()> task;
  std::string name;
  // Set for a synchronous task. The waiting caller owns it; the worker only
  // signals it.
  Event* completionEvent = nullptr;
  uint64_t id = 0;
  bool stopAfter = false;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKRECORD_H_
