// One worker thread that runs named tasks one after another, in the order in
// which they were queued, synchronously or asynchronously scheduled.
#ifndef OSTRA_TASKS_TASKTHREAD_H_
#define OSTRA_TASKS_TASKTHREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/Kernel.h"
#include "platform/Mutex.h"
#include "tasks/Event.h"
#include "tasks/TaskQueue.h"
#include "trace/Tracer.h"

namespace ostra {

// Whether schedule returns once the task is queued or once the worker has
// handled it.
enum class Wait { kNo, kUntilHandled };

// Whether the worker stops after the task.
enum class StopAfter { kNo, kYes };

class TaskThread {
 public:
  TaskThread(const TraceCallbacks& callbacks, IKernel& kernel);
  ~TaskThread();

  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // 0, kErrorInvalidState while a worker runs, the thread creation's error,
  // or kErrorTimeout when the worker did not announce itself in 10 seconds.
  [[nodiscard]] uint32_t start();

  // 0, or kErrorInvalidState while no worker runs or a stop is queued.
  [[nodiscard]] uint32_t schedule(const char* name, Wait wait, std::function<void()> task);

  // As above; also kErrorOutOfMemory, kErrorInvalidAccess or a failed wait's result.
  [[nodiscard]] uint32_t schedule(const char* name, Wait wait, StopAfter stopAfter,
                                  std::function<void()> task);

  // Runs `cleanup` on the worker as its last task, then waits up to 30
  // seconds for the worker to end. Always 0.
  [[nodiscard]] uint32_t stop(std::function<void()> cleanup);

  // The worker's thread id; 0 while no worker runs.
  uint32_t threadId() const { return threadId_.load(); }

 private:
  // The tracer of this object's scopes: none while the verbose level is
  // silent, so that a silent scope does not read the clock.
  const Tracer* scopeTracer() const {
    return tracer_.enabled(TraceLevel::kVerbose) ? &tracer_ : nullptr;
  }

  void threadProc();
  void runTask(TaskRecord& record, uint32_t workerId);
  void finishWorker(uint32_t workerId);
  std::unique_ptr<Event> takeEvent();
  void recycleEvent(std::unique_ptr<Event> event);
  void queueStopForLateWorker();

  // Every producer writes nextTaskId_ and the queue's claim word and reads the
  // state flags and the callbacks; synchronous callers also take the locks.
  // The id counter and the claim word share a line, as a schedule increments
  // both one after the other; the other groups have lines of their own.
  static constexpr size_t kCacheLine = 64;

  IKernel& kernel_;
  TaskNames taskNames_;  // outlives the records in the queue
  alignas(kCacheLine) std::atomic<uint64_t> nextTaskId_{0};
  TaskQueue taskQueue_;
  std::unique_ptr<IThread> threadHandle_ GUARDED_BY(startStopLock_);
  std::deque<std::unique_ptr<Event>> eventPool_ GUARDED_BY(stateLock_);
  alignas(kCacheLine) std::atomic<bool> stopped_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> threadId_{0};
  // Held for the whole of start, stop and the destructor, so that these never
  // overlap; taken before stateLock_.
  alignas(kCacheLine) RecursiveMutex startStopLock_;
  // Guards the event pool; also the lock with which start waits for the
  // worker's announcement.
  RecursiveMutex stateLock_;
  std::condition_variable_any startedSignal_;
  alignas(kCacheLine) const Tracer tracer_;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKTHREAD_H_
