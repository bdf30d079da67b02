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
#include <mutex>

#include "platform/Kernel.h"
#include "tasks/Event.h"
#include "tasks/TaskQueue.h"
#include "trace/Tracer.h"

namespace ostra {

// Whether schedule returns once the task is queued or once the worker has
// handled it.
enum class Wait { kNo, kUntilHandled };

// Whether the worker stops after the task.
enum class StopAfter { kNo, kYes };

class TaskThread : public ITrace {
 public:
  TaskThread(const TraceCallbacks& callbacks, IKernel& kernel);
  ~TaskThread() override;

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

  void trace(const char16_t* format, ...) override;  // verbose

 private:
  // The tracer of this object's scopes: none while the verbose level is
  // silent, so that a silent scope does not read the clock.
  ITrace* scopeTracer() { return tracer_.enabled(TraceLevel::kVerbose) ? this : nullptr; }

  void threadProc();
  void runTask(TaskRecord& record, uint32_t workerId);
  void finishWorker(uint32_t workerId);
  std::unique_ptr<Event> takeEvent();
  void recycleEvent(std::unique_ptr<Event> event);
  void queueStopForLateWorker();

  // Every producer writes nextTaskId and the queue's claim word and reads the
  // state flags and the callbacks; synchronous callers also take the locks.
  // The id counter and the claim word share a line, as a schedule increments
  // both one after the other; the other groups have lines of their own.
  static constexpr size_t kCacheLine = 64;

  IKernel& kernel_;
  TaskNames taskNames;  // outlives the records in the queue
  alignas(kCacheLine) std::atomic<uint64_t> nextTaskId{0};
  TaskQueue taskQueue;
  std::unique_ptr<IThread> threadHandle;
  std::deque<std::unique_ptr<Event>> eventPool;
  alignas(kCacheLine) std::atomic<bool> stopped{true};
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> threadId_{0};
  alignas(kCacheLine) std::recursive_mutex startStopLock;
  std::recursive_mutex stateLock;
  std::condition_variable_any startedSignal;
  alignas(kCacheLine) const Tracer tracer_;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKTHREAD_H_
