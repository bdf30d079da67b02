// Trace callbacks for task-thread tests: they record into TraceCapture and let
// a test wait for a line, stop the thread that traces a line until the test
// lets it go on, or make that thread's next allocation fail.
#ifndef OSTRA_TESTS_TASKS_TRACEWATCH_H_
#define OSTRA_TESTS_TASKS_TRACEWATCH_H_

#include <condition_variable>
#include <cstddef>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TraceCapture.h"
#include "trace/Trace.h"

namespace ostra::testing {

// A thread stopped in a trace call.
class Pause {
 public:
  // Returns once a thread has reached the line and stopped.
  void awaitReached() { reached_.wait(); }
  void resume() { resumed_.count_down(); }

 private:
  friend class TraceWatch;
  std::latch reached_{1};
  std::latch resumed_{1};
};

class TraceWatch {
 public:
  static TraceWatch& instance();

  // The five callbacks, all watched.
  static TraceCallbacks callbacks();

  // Clears the capture, pauses and armed failures.
  void reset();

  // Returns once `level` has received `count` lines that start with `prefix`.
  void awaitLines(Level level, const std::string& prefix, size_t count = 1);

  // The next thread that traces a line starting with `prefix` stops in that
  // trace call until the pause is resumed.
  std::shared_ptr<Pause> pauseAt(const std::string& prefix);

  // The next thread that traces a line starting with `prefix` fails its next
  // allocation after that trace call.
  void failAllocationAfter(const std::string& prefix);

  // Behind every callback.
  static void watch(Level level, const OstraWideChar* line);

 private:
  struct Armed {
    std::string prefix;
    std::shared_ptr<Pause> pause;  // null: an allocation failure
  };

  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Armed> armed_;
};

// Lines of a level that start with `prefix`.
std::vector<std::string> linesStartingWith(Level level, const std::string& prefix);

// A pointer as the formatter prints %p.
std::string pointerText(const void* pointer);

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_TASKS_TRACEWATCH_H_
