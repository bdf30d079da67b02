/*
 * Runs thread bodies on real std::thread objects while time is a counter that the test moves by
 * hand. One mutex and one condition variable serve everything: held threads, waiters on thread
 * handles and a test that awaits those waiters sleep on the same variable. A change to the holds,
 * the clock, the waiter count or an ended flag therefore wakes them all, and each looks at its own
 * condition again.
 */
#include "FakeKernel.h"

#include <thread>
#include <utility>

#include "platform/ErrorCodes.h"

namespace ostra::testing {

namespace {

std::atomic<uint32_t> nextThreadId{100};
thread_local uint32_t currentThreadId = 0;

}  // namespace

class FakeKernel::Thread : public IThread {
 public:
  Thread(FakeKernel& kernel, std::shared_ptr<ThreadState> state)
      : kernel_(kernel), state_(std::move(state)) {}
  // Closing the handle of a thread that has ended; the join only collects it.
  ~Thread() override { thread_.join(); }

  uint32_t WaitForSingleObject(uint32_t milliseconds) override {
    return kernel_.waitForEnd(*state_, milliseconds);
  }

  std::thread& thread() { return thread_; }

 private:
  FakeKernel& kernel_;
  std::shared_ptr<ThreadState> state_;
  std::thread thread_;
};

uint32_t FakeKernel::_beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                                    uint32_t* threadId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Puts the armed error back to zero, so one request fails one creation, and leaves created_ as
    // it was.
    if (failure_ != 0) return std::exchange(failure_, 0);
    ++created_;
  }
  // advanceClock locks mutex_ itself, so the block above has to end first.
  advanceClock(creationTicks_);
  const uint32_t id = nextThreadId.fetch_add(1);
  auto state = std::make_shared<ThreadState>();
  auto handle = std::make_unique<Thread>(*this, state);
  handle->thread() = std::thread([this, state, id, body = std::move(body)] {
    currentThreadId = id;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !holdStarts_; });
    }
    body();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !holdEnds_; });
      state->ended = true;
    }
    changed_.notify_all();
  });
  *threadId = id;
  *thread = std::move(handle);
  return kErrorSuccess;
}

uint32_t FakeKernel::GetCurrentThreadId() {
  // A thread not started here, such as the test's own, draws its id on first use and keeps it.
  if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1);
  return currentThreadId;
}

uint64_t FakeKernel::GetSystemTimeAsFileTime() {
  // 2024-01-01 00:00:00 UTC as a FILETIME, plus the ticks.
  return 133485408000000000ULL + ticks_.load() * 10000;
}

void FakeKernel::advanceClock(uint64_t milliseconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moved under the lock although it is atomic: otherwise a waiter could test its deadline, miss
    // the notification and sleep on.
    ticks_.fetch_add(milliseconds);
  }
  changed_.notify_all();
}

void FakeKernel::failNextThreadCreation(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = error;
}

void FakeKernel::advanceClockOnThreadCreation(uint64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  creationTicks_ = milliseconds;
}

void FakeKernel::holdThreadStarts(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holdStarts_ = hold;
  }
  changed_.notify_all();
}

void FakeKernel::holdThreadEnds(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holdEnds_ = hold;
  }
  changed_.notify_all();
}

void FakeKernel::awaitThreadWaiters(uint32_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return waiters_ >= count; });
}

uint32_t FakeKernel::threadsCreated() {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

uint32_t FakeKernel::waitForEnd(const ThreadState& state, uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With the clock at 1000 and a limit of 30000 the wait runs out at tick 31000; for kInfinite the
  // deadline goes unused.
  const uint64_t deadline = ticks_.load() + milliseconds;
  ++waiters_;
  changed_.notify_all();
  changed_.wait(lock, [&] {
    return state.ended || (milliseconds != kInfinite && ticks_.load() >= deadline);
  });
  --waiters_;
  return state.ended ? kWaitObject0 : kWaitTimeout;
}

}  // namespace ostra::testing
