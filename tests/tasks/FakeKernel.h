// A kernel for task-thread tests: real threads, a tick count that moves only
// when the test says so, and knobs for the thread lifecycle (creation that
// fails, threads that wait before they begin or before they count as ended).
#ifndef OSTRA_TESTS_TASKS_FAKEKERNEL_H_
#define OSTRA_TESTS_TASKS_FAKEKERNEL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Kernel.h"

namespace ostra::testing {

class FakeKernel : public IKernel {
 public:
  uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                          uint32_t* threadId) override;
  uint32_t GetCurrentThreadId() override;
  uint64_t GetTickCount64() override { return ticks_.load(); }
  uint64_t GetSystemTimeAsFileTime() override;
  void Sleep(uint32_t milliseconds) override { advanceClock(milliseconds); }

  // Moves the tick count; thread waits whose time limit has passed return.
  void advanceClock(uint64_t milliseconds);

  // The next thread creation fails with `error` and creates nothing.
  void failNextThreadCreation(uint32_t error);
  // Every later creation moves the clock by this much, as a slow one would.
  void advanceClockOnThreadCreation(uint64_t milliseconds);

  // While held, new threads wait before running their body.
  void holdThreadStarts(bool hold);
  // While held, threads that finished their body wait before they count as ended.
  void holdThreadEnds(bool hold);

  // Returns once `count` callers wait on thread handles at the same time.
  void awaitThreadWaiters(uint32_t count);

  uint32_t threadsCreated();

 private:
  class Thread;
  struct ThreadState {
    bool ended = false;
  };

  uint32_t waitForEnd(const ThreadState& state, uint32_t milliseconds);

  std::atomic<uint64_t> ticks_{1000};
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t failure_ = 0;
  uint64_t creationTicks_ = 0;
  bool holdStarts_ = false;
  bool holdEnds_ = false;
  uint32_t waiters_ = 0;
  uint32_t created_ = 0;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_TASKS_FAKEKERNEL_H_
