// One queued task.
#ifndef OSTRA_TASKS_TASKRECORD_H_
#define OSTRA_TASKS_TASKRECORD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "tasks/Event.h"

namespace ostra {

// A task's name, an owned copy. Names are short phrases ("handle route
// added"), kept in the record itself, so that queuing a task allocates
// nothing for it; a longer name goes to the heap.
class TaskName {
 public:
  TaskName() = default;
  explicit TaskName(const char* text);

  const char* c_str() const { return long_ != nullptr ? long_.get() : short_; }

 private:
  static constexpr size_t kShortCapacity = 48;

  char short_[kShortCapacity] = {};
  std::unique_ptr<char[]> long_;
};

struct TaskRecord {
  std::function<void()> task;
  TaskName name;
  // Set for a synchronous task. The waiting caller owns it; the worker only
  // signals it.
  Event* completionEvent = nullptr;
  uint64_t id = 0;
  bool stopAfter = false;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKRECORD_H_
