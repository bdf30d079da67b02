// Support of the reliability tests: a watchdog that ends a run that hangs,
// trace callbacks that format every line but keep only the errors, and the
// waits that a host makes on a Blocker.
#ifndef OSTRA_TESTS_RELIABILITY_RELIABILITY_H_
#define OSTRA_TESTS_RELIABILITY_RELIABILITY_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/BlockerInternals.h"
#include "support/Settle.h"
#include "support/Utf8Text.h"

namespace ostra::testing {

// Ends the process with a message when it is not disarmed in time: a hanging
// wait fails the test instead of stalling the suite. The limit is in real
// time and generous, since sanitizers slow everything down.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    disarmed_.notify_all();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

// Every level formats its lines (the callbacks are not null); only the
// errors are kept, as UTF-8 of their ASCII part, to explain a failed run.
class ErrorLines {
 public:
  static ErrorLines& instance() {
    static ErrorLines lines;
    return lines;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  static void OSTRA_CALL error(const OstraWideChar* line) {
    std::string text = utf8Of(line);
    std::lock_guard<std::mutex> lock(instance().mutex_);
    instance().lines_.push_back(std::move(text));
  }
  static void OSTRA_CALL ignore(const OstraWideChar*) {}

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline TraceCallbacks errorKeepingCallbacks() {
  return TraceCallbacks{ErrorLines::error, ErrorLines::ignore, ErrorLines::ignore,
                        ErrorLines::ignore, ErrorLines::ignore};
}

// What WaitForPendingTasksToComplete does: an empty task, waited for.
inline void waitForPendingTasks(Blocker& blocker) {
  static_cast<void>(
      BlockerInternals::schedule(blocker, "wait for scheduled jobs", Wait::kUntilHandled, [] {}));
}

// Waits until the worker and the machine's notifications have both gone
// quiet; false when they keep each other busy for `rounds` rounds.
inline bool settle(Blocker& blocker, SimulatedMachine& machine, int rounds = kSettleRounds) {
  return settleWith([&] { waitForPendingTasks(blocker); }, [&] { return machine.settle(); },
                    rounds);
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_RELIABILITY_RELIABILITY_H_
