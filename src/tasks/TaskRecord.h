// One queued task.
#ifndef OSTRA_TASKS_TASKRECORD_H_
#define OSTRA_TASKS_TASKRECORD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "tasks/Event.h"

namespace ostra {

// The names that a TaskThread's tasks carry, each copied once and kept for the
// life of the TaskThread. Names are a few fixed phrases ("handle route
// added"), so a record can refer to its name instead of carrying a copy.
class TaskNames {
 public:
  TaskNames() = default;
  ~TaskNames();

  TaskNames(const TaskNames&) = delete;
  TaskNames& operator=(const TaskNames&) = delete;

  // The kept copy of `name`, made on first sight; null once the table is full.
  const char* find(const char* name);

 private:
  static constexpr size_t kCapacity = 64;

  // Entries below `count_` are written once, before `count_` covers them.
  const char* names_[kCapacity] = {};
  std::atomic<size_t> count_{0};
  // Serialises the additions only: look-ups read the names below `count_`
  // without it, so the names are not guarded by it.
  std::mutex addLock_;
};

// A task's name: the kept copy in TaskNames, or, when the table is full, a
// copy of its own. A pointer wide, so that a queued record fills one cache line.
class TaskName {
 public:
  TaskName() = default;
  TaskName(const char* text, TaskNames& names);
  TaskName(TaskName&& other) noexcept;
  TaskName& operator=(TaskName&& other) noexcept;
  ~TaskName();

  const char* c_str() const { return reinterpret_cast<const char*>(bits_ & ~kOwnCopy); }

 private:
  // Set in the pointer's lowest bit, free because heap text is aligned, when
  // the name owns its copy.
  static constexpr uintptr_t kOwnCopy = 1;

  uintptr_t bits_ = 0;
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
