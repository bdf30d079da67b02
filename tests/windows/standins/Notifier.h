// A thread of the stand-in machine's own that delivers one kind of
// notification (route changes, drop events, dial progress), one at a time,
// in the order they were queued, and never while the machine's lock is held.
#ifndef OSTRA_TESTS_WINDOWS_STANDINS_NOTIFIER_H_
#define OSTRA_TESTS_WINDOWS_STANDINS_NOTIFIER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace standin {

class Notifier {
 public:
  // The call that delivers, made with the machine's lock released; empty
  // when the delivery is dropped.
  using Call = std::function<void()>;
  // Runs under the machine's lock just before the delivery: reads what the
  // call needs (or finds that its owner is gone) while the state is stable.
  using Prepare = std::function<Call()>;

  // `lock` is the machine's; `quieter` is signalled whenever a delivery ends.
  Notifier(std::mutex& lock, std::condition_variable& quieter);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The rest with the machine's lock held.

  // Queues a delivery for the registration, subscription or connection `owner`.
  void queue(uintptr_t owner, Prepare prepare);
  // Nothing queued and nothing being delivered.
  bool quiet() const { return pending_.empty() && !busy_; }
  // Whether the calling thread is this notifier's, and delivers for `owner` now.
  bool deliveringFor(uintptr_t owner) const;
  // Waits until no callback of `owner` runs; the caller must not be the
  // thread that runs it.
  void waitUntilIdle(std::unique_lock<std::mutex>& held, uintptr_t owner);
  // Deliveries made since the previous call.
  uint32_t takeDelivered();
  // Drops what is queued and waits for a delivery that runs.
  void clear(std::unique_lock<std::mutex>& held);

 private:
  struct Item {
    uintptr_t owner;
    Prepare prepare;
  };

  void run();

  std::mutex& lock_;
  std::condition_variable& quieter_;
  std::condition_variable wake_;
  std::deque<Item> pending_;
  bool busy_ = false;
  uintptr_t running_ = 0;  // owner whose callback runs now
  uint32_t delivered_ = 0;
  std::thread::id threadId_;
};

}  // namespace standin

#endif  // OSTRA_TESTS_WINDOWS_STANDINS_NOTIFIER_H_
