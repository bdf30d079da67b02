#include "tasks/TaskThread.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "platform/ErrorCodes.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

constexpr char kScheduleScope[] = "TaskThread::schedule";
constexpr char kDestructorScope[] = "TaskThread::~TaskThread";
constexpr char kStopTaskName[] = "stop task thread";

constexpr uint64_t kStartLimitMilliseconds = 10000;
constexpr uint32_t kStopLimitMilliseconds = 30000;

// The start limit is measured on the kernel's tick count, which a simulated
// machine moves at its own pace; the wait for the worker is therefore cut into
// short real slices, after each of which the tick count is read again.
constexpr uint64_t kStartWaitSliceMilliseconds = 50;

}  // namespace

TaskThread::TaskThread(const TraceCallbacks& callbacks, IKernel& kernel)
    : kernel_(kernel), tracer_(callbacks) {
  ScopeTrace scope(scopeTracer(), "TaskThread::TaskThread", kernel_);
}

TaskThread::~TaskThread() {
  RecursiveMutexLock startStop(startStopLock_);
  ScopeTrace scope(scopeTracer(), kDestructorScope, kernel_);
  const uint32_t result = schedule(kStopTaskName, Wait::kUntilHandled, StopAfter::kYes,
                                   [this] { stopping_.store(true); });
  if (threadHandle_ != nullptr) {
    if (result != kErrorSuccess) queueStopForLateWorker();
    // Nothing that the worker uses is released before it has ended.
    threadHandle_->WaitForSingleObject(kInfinite);
    threadHandle_.reset();
  }
  for (std::unique_ptr<Event>& event : eventPool_) {
    tracer_.verbose(u"%S; closing event handle %p", kDestructorScope, event.get());
    event.reset();
  }
  eventPool_.clear();
}

uint32_t TaskThread::start() {
  RecursiveMutexLock startStop(startStopLock_);
  ScopeTrace scope(scopeTracer(), "TaskThread::start", kernel_);
  if (!stopped_.load()) return kErrorInvalidState;
  stopping_.store(false);
  // A worker created by an earlier start that has not announced itself yet.
  if (threadId_.load() != 0) return kErrorSuccess;

  // A handle kept from a stop that timed out: that worker has passed its last
  // step, so the wait only lets it leave its last scope.
  if (threadHandle_ != nullptr) {
    threadHandle_->WaitForSingleObject(kInfinite);
    threadHandle_.reset();
  }

  const uint64_t startTicks = kernel_.GetTickCount64();
  std::unique_ptr<IThread> thread;
  uint32_t id = 0;
  const uint32_t error = kernel_._beginthreadex([this] { threadProc(); }, &thread, &id);
  if (error != kErrorSuccess) return error;
  threadId_.store(id);
  threadHandle_ = std::move(thread);

  RecursiveMutexLock state(stateLock_);
  while (stopped_.load()) {
    const uint64_t elapsed = kernel_.GetTickCount64() - startTicks;
    if (elapsed >= kStartLimitMilliseconds) return kErrorTimeout;
    const uint64_t slice = std::min(kStartLimitMilliseconds - elapsed, kStartWaitSliceMilliseconds);
    startedSignal_.wait_for(stateLock_, std::chrono::milliseconds(slice));
  }
  return kErrorSuccess;
}

uint32_t TaskThread::stop(std::function<void()> cleanup) {
  RecursiveMutexLock startStop(startStopLock_);
  ScopeTrace scope(scopeTracer(), "TaskThread::stop", kernel_);
  // Refused when no worker runs; cleanup is then not run.
  static_cast<void>(schedule("stop task thread with cleanup", Wait::kUntilHandled, StopAfter::kYes,
                             std::move(cleanup)));
  // On a time-out the handle is kept, so that the destructor waits for the thread.
  if (threadHandle_ != nullptr &&
      threadHandle_->WaitForSingleObject(kStopLimitMilliseconds) == kWaitObject0) {
    threadHandle_.reset();
  }
  return kErrorSuccess;
}

uint32_t TaskThread::schedule(const char* name, Wait wait, std::function<void()> task) {
  if (stopping_.load() || stopped_.load()) return kErrorInvalidState;
  return schedule(name, wait, StopAfter::kNo, std::move(task));
}

uint32_t TaskThread::schedule(const char* name, Wait wait, StopAfter stopAfter,
                              std::function<void()> task) {
  ScopeTrace scope(scopeTracer(), kScheduleScope, kernel_);
  if (threadId_.load() == 0 || stopped_.load()) return kErrorInvalidState;
  if (stopping_.load()) return kErrorInvalidState;
  // From here on every other schedule is refused, also if queuing fails.
  const bool stops = stopAfter == StopAfter::kYes;
  if (stops) stopping_.store(true);

  // Owned here while the task is queued; the worker only signals it. A null
  // event (none could be created) queues the task without waiting.
  std::unique_ptr<Event> event = wait == Wait::kUntilHandled ? takeEvent() : nullptr;
  // Drawn first: a task that then fails to queue leaves a gap in the ids.
  const uint64_t id = ++nextTaskId_;
  uint64_t outstanding = 0;
  try {
    TaskRecord record{std::move(task), TaskName(name, taskNames_), event.get(), id, stops};
    // The worker closes the queue in its final drain, before it switches to
    // Idle: a push either lands in that drain or is refused, so no accepted
    // record is ever left behind it.
    outstanding = taskQueue_.push(record);
  } catch (const std::bad_alloc&) {
    tracer_.error(u"%S - memory allocation failure while queuing a task", kScheduleScope);
    return kErrorOutOfMemory;
  } catch (...) {
    tracer_.error(u"%S - unexpected exception while queuing a task", kScheduleScope);
    return kErrorInvalidAccess;
  }
  if (outstanding == 0) return kErrorInvalidState;  // the worker ended meanwhile
  if (tracer_.enabled(TraceLevel::kDebug)) {        // the thread id is read only for a traced line
    tracer_.debug(u"queued task '%S' (id %llu); %u outstanding tasks (tid: %u)", name, id,
                  static_cast<uint32_t>(outstanding), kernel_.GetCurrentThreadId());
  }
  if (event == nullptr) return kErrorSuccess;

  uint32_t result;
  do {
    tracer_.debug(u"tid %u blocked; waiting on event %p for task id %llu to complete",
                  kernel_.GetCurrentThreadId(), event.get(), id);
    result = event->wait(kInfinite);
  } while (result == kWaitTimeout);
  recycleEvent(std::move(event));
  return result;  // kWaitObject0 is 0
}

void TaskThread::threadProc() {
  ScopeTrace scope(scopeTracer(), "TaskThread::threadProc", kernel_);
  const uint32_t workerId = kernel_.GetCurrentThreadId();
  taskQueue_.open();
  {
    // Changed under stateLock_, so that start cannot test `stopped_` and then
    // miss the announcement before its wait begins.
    RecursiveMutexLock state(stateLock_);
    stopping_.store(false);
    stopped_.store(false);
  }
  startedSignal_.notify_all();

  bool stopMark = false;
  while (!stopMark) {
    TaskQueue::Batch batch = taskQueue_.takeAll();
    tracer_.debug(u"retrieved %u tasks from task queue (tid: %u)",
                  static_cast<uint32_t>(batch.size()), workerId);
    // Each record is emptied, and what its task holds released, as the next
    // one is taken.
    while (TaskRecord* next = batch.next()) {
      TaskRecord& record = *next;
      const bool skipped = stopMark;
      if (!skipped) runTask(record, workerId);
      if (record.completionEvent != nullptr) {
        if (skipped) {
          tracer_.debug(u"tid %u raising event %p to unblock wait for incomplete task id %llu",
                        workerId, record.completionEvent, record.id);
        } else {
          tracer_.debug(u"tid %u raising event %p to notify completion of task id %llu", workerId,
                        record.completionEvent, record.id);
        }
        record.completionEvent->set();
      }
      if (record.stopAfter) stopMark = true;
    }
  }
  finishWorker(workerId);
}

void TaskThread::runTask(TaskRecord& record, uint32_t workerId) {
  tracer_.debug(u"executing task '%S' (id %llu) on tid %u", record.name.c_str(), record.id,
                workerId);
  try {
    record.task();
  } catch (...) {
    tracer_.error(u"Unexpected exception while executing task '%S' (id %llu) on tid %u",
                  record.name.c_str(), record.id, workerId);
  }
}

void TaskThread::finishWorker(uint32_t workerId) {
  {
    // Closed as it is drained: a schedule either lands in this drain or is
    // refused.
    TaskQueue::Batch batch = taskQueue_.close();
    tracer_.debug(u"retrieved %u tasks from task queue (tid: %u)",
                  static_cast<uint32_t>(batch.size()), workerId);
    while (TaskRecord* record = batch.next()) {
      if (record->completionEvent != nullptr) {
        tracer_.debug(u"tid %u raising event %p to unblock wait for incomplete task id %llu",
                      workerId, record->completionEvent, record->id);
        record->completionEvent->set();
      }
    }
  }
  stopped_.store(true);
  stopping_.store(false);
  threadId_.store(0);
}

std::unique_ptr<Event> TaskThread::takeEvent() {
  std::unique_ptr<Event> event;
  bool reused = false;
  {
    RecursiveMutexLock state(stateLock_);
    if (!eventPool_.empty()) {
      event = std::move(eventPool_.front());
      eventPool_.pop_front();
      event->reset();
      reused = true;
    } else {
      event.reset(new (std::nothrow) Event);
    }
  }
  // Traced after the lock is released: no host callback runs under it.
  if (reused) {
    tracer_.verbose(u"%S - reusing event handle %p", kScheduleScope, event.get());
  } else {
    tracer_.verbose(u"%S - created event handle %p", kScheduleScope, event.get());
  }
  return event;
}

void TaskThread::recycleEvent(std::unique_ptr<Event> event) {
  tracer_.verbose(u"%S - recycling event handle %p", kScheduleScope, event.get());
  RecursiveMutexLock state(stateLock_);
  event->reset();
  try {
    eventPool_.push_back(std::move(event));
  } catch (const std::bad_alloc&) {
    // A pool that cannot grow: the event is closed instead of kept.
  }
}

void TaskThread::queueStopForLateWorker() {
  // The destructor's stop was refused while a worker thread exists: one that
  // has not begun yet after a start that timed out, or one whose stop failed
  // to queue. Either would never end by itself; this record ends it.
  const uint64_t id = ++nextTaskId_;
  try {
    TaskRecord record{[this] { stopping_.store(true); }, TaskName(kStopTaskName, taskNames_),
                      nullptr, id, true};
    if (threadId_.load() != 0) {
      // A worker that has not begun finds the record when it opens the queue;
      // one that has closed it already ends without it, and the record goes
      // with the queue.
      taskQueue_.open();
      static_cast<void>(taskQueue_.push(record));
    }
  } catch (const std::bad_alloc&) {
    tracer_.error(u"%S - memory allocation failure while queuing a task", kDestructorScope);
  }
}

}  // namespace ostra
