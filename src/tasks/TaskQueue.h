// The FIFO of tasks waiting for the worker. The worker takes the whole queue
// by exchanging it with its own emptied batch, so both keep their capacity and
// a steady flow of tasks allocates nothing.
#ifndef OSTRA_TASKS_TASKQUEUE_H_
#define OSTRA_TASKS_TASKQUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tasks/TaskRecord.h"

namespace ostra {

class TaskQueue {
 public:
  // Appends the record; wakes the worker when the queue was empty. Returns
  // the number of tasks queued and not yet taken.
  uint32_t push(TaskRecord record);

  // Waits until the queue holds a task, then takes every queued task at once.
  void takeAll(std::vector<TaskRecord>& out);

  // The queue's lock, for state that must change atomically with a push (the
  // worker's switch to Idle).
  std::recursive_mutex& lock() { return lock_; }

 private:
  friend class TaskThread;

  // As push, unless `closed` is found set under the lock: then the record is
  // left untouched and 0 returned. A thread that sets `closed` while holding
  // lock() thereby knows that no record arrives after it.
  uint32_t pushUnless(const std::atomic<bool>& closed, TaskRecord& record);

  // Takes every queued task without waiting.
  void takeQueued(std::vector<TaskRecord>& out);

  uint32_t append(TaskRecord& record, const std::atomic<bool>* closed);

  // The queue beside its lock: a push touches one line for both.
  std::recursive_mutex lock_;
  std::vector<TaskRecord> queue;
  std::condition_variable_any signal;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKQUEUE_H_
