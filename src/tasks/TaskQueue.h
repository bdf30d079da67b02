// The FIFO of tasks waiting for the worker.
#ifndef OSTRA_TASKS_TASKQUEUE_H_
#define OSTRA_TASKS_TASKQUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "tasks/TaskRecord.h"

namespace ostra {

class TaskQueue {
 public:
  // Appends the record; wakes the worker when the queue was empty. Returns
  // the number of tasks queued and not yet taken.
  uint32_t push(TaskRecord record);

  // Waits until the queue holds a task, then takes every queued task at once.
  void takeAll(std::deque<TaskRecord>& out);

  // The queue's lock, for tests of state that must change atomically with a push.
  std::recursive_mutex& lock() { return lock_; }

 private:
  friend class TaskThread;

  // As push, unless `closed` is found set under the lock: then the record is
  // left untouched and 0 returned. A thread that sets `closed` while holding
  // lock() thereby knows that no record arrives after it.
  uint32_t pushUnless(const std::atomic<bool>& closed, TaskRecord& record);

  // Takes every queued task without waiting.
  void takeQueued(std::deque<TaskRecord>& out);

  uint32_t append(TaskRecord& record, const std::atomic<bool>* closed);

  std::recursive_mutex lock_;
  std::condition_variable_any signal;
  std::deque<TaskRecord> queue;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKQUEUE_H_
