/*
 * Passes queued items through one detached thread: run() takes the oldest, calls its prepare under
 * the shared lock, then releases the lock for the call that prepare returned. The queue, busy_ and
 * running_ change only under that lock, which callers of the other methods already hold. Waiters
 * sleep on quieter_ until run() clears busy_.
 */
#include "Notifier.h"

#include <utility>

namespace standin {

Notifier::Notifier(std::mutex& lock, std::condition_variable& quieter)
    : lock_(lock), quieter_(quieter) {
  // The machine lives as long as the process, and so does this thread; it
  // waits for the lock until its id is known.
  std::lock_guard<std::mutex> held(lock_);
  std::thread thread([this] { run(); });
  threadId_ = thread.get_id();
  thread.detach();
}

void Notifier::queue(uintptr_t owner, Prepare prepare) {
  pending_.push_back(Item{owner, std::move(prepare)});
  wake_.notify_one();
}

bool Notifier::deliveringFor(uintptr_t owner) const {
  return busy_ && running_ == owner && std::this_thread::get_id() == threadId_;
}

void Notifier::waitUntilIdle(std::unique_lock<std::mutex>& held, uintptr_t owner) {
  // Items of this owner still queued don't prolong the wait, so a caller first removes the state
  // their prepare looks up, as CancelMibChangeNotify2 does.
  quieter_.wait(held, [&] { return !busy_ || running_ != owner; });
}

uint32_t Notifier::takeDelivered() {
  const uint32_t delivered = delivered_;
  delivered_ = 0;
  return delivered;
}

void Notifier::clear(std::unique_lock<std::mutex>& held) {
  pending_.clear();
  // On the notifier's own thread busy_ stays true until the current callback returns, so waiting
  // here would never end.
  if (std::this_thread::get_id() != threadId_) {
    quieter_.wait(held, [&] { return !busy_; });
  }
  delivered_ = 0;
}

void Notifier::run() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    wake_.wait(held, [&] { return !pending_.empty(); });
    Item item = std::move(pending_.front());
    pending_.pop_front();
    // Set before the lock is released, so a thread that takes it during the call sees whose
    // delivery is running.
    busy_ = true;
    running_ = item.owner;
    const Call call = item.prepare();
    if (call) {
      held.unlock();
      call();
      held.lock();
      ++delivered_;
    }
    running_ = 0;
    busy_ = false;
    quieter_.notify_all();
  }
}

}  // namespace standin
