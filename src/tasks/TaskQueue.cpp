#include "tasks/TaskQueue.h"

#include <utility>

namespace ostra {

namespace {

void pauseProcessor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// When many producers queue at once, one that finds the lock taken tries again
// a few times, pausing longer each time, before it sleeps: the lock is held for
// one append only, and sleeping and being woken cost far more than that.
void lockForAppend(std::recursive_mutex& lock) {
  if (lock.try_lock()) return;
  for (int pauses = 1; pauses <= 64; pauses *= 2) {
    for (int i = 0; i < pauses; ++i) pauseProcessor();
    if (lock.try_lock()) return;
  }
  lock.lock();
}

}  // namespace

uint32_t TaskQueue::push(TaskRecord record) { return append(record, nullptr); }

uint32_t TaskQueue::pushUnless(const std::atomic<bool>& closed, TaskRecord& record) {
  return append(record, &closed);
}

uint32_t TaskQueue::append(TaskRecord& record, const std::atomic<bool>* closed) {
  bool wasEmpty;
  uint32_t length;
  {
    lockForAppend(lock_);
    std::lock_guard<std::recursive_mutex> hold(lock_, std::adopt_lock);
    if (closed != nullptr && closed->load()) return 0;
    wasEmpty = queue.empty();
    queue.push_back(std::move(record));
    length = static_cast<uint32_t>(queue.size());
  }
  // The worker waits only while the queue is empty, testing under the lock,
  // so waking it on the first task alone loses no wake-up.
  if (wasEmpty) signal.notify_one();
  return length;
}

void TaskQueue::takeAll(std::vector<TaskRecord>& out) {
  out.clear();
  std::unique_lock<std::recursive_mutex> hold(lock_);
  signal.wait(hold, [this] { return !queue.empty(); });
  queue.swap(out);
}

void TaskQueue::takeQueued(std::vector<TaskRecord>& out) {
  out.clear();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  queue.swap(out);
}

}  // namespace ostra
