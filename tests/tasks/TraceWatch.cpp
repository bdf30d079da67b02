/*
 * Connects trace callbacks to the tests that steer traced threads. A callback records its line in
 * TraceCapture, then takes the first armed entry whose prefix matches, wakes waiters, and stops
 * the thread or arms an allocation failure. Test threads arm entries and wait on the capture,
 * sharing the instance's mutex and condition variable with the tracing threads. Arm an entry
 * before the line it is meant to catch is traced, because earlier lines are not searched.
 */
#include "TraceWatch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "support/AllocationFailure.h"
#include "support/Utf8Text.h"

namespace ostra::testing {

namespace {

// A text shorter than the prefix compares unequal instead of throwing, and an empty prefix matches
// any line.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A callback receives only the line, so each level needs its own function to supply the level.
void OSTRA_CALL watchError(const OstraWideChar* line) { TraceWatch::watch(Level::kError, line); }
void OSTRA_CALL watchEvent(const OstraWideChar* line) { TraceWatch::watch(Level::kEvent, line); }
void OSTRA_CALL watchNotice(const OstraWideChar* line) { TraceWatch::watch(Level::kNotice, line); }
void OSTRA_CALL watchDebug(const OstraWideChar* line) { TraceWatch::watch(Level::kDebug, line); }
void OSTRA_CALL watchVerbose(const OstraWideChar* line) {
  TraceWatch::watch(Level::kVerbose, line);
}

}  // namespace

TraceWatch& TraceWatch::instance() {
  static TraceWatch watch;
  return watch;
}

TraceCallbacks TraceWatch::callbacks() {
  TraceCallbacks callbacks;
  callbacks.error = watchError;
  callbacks.event = watchEvent;
  callbacks.notice = watchNotice;
  callbacks.debug = watchDebug;
  callbacks.verbose = watchVerbose;
  return callbacks;
}

// A thread that is already stopped has taken its entry out of the list, so it still needs its own
// resume.
void TraceWatch::reset() {
  TraceCapture::instance().clear();
  std::lock_guard<std::mutex> lock(mutex_);
  armed_.clear();
}

void TraceWatch::awaitLines(Level level, const std::string& prefix, size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate reads the capture again on each wake-up, so lines recorded before the call count
  // too.
  added_.wait(lock, [&] { return linesStartingWith(level, prefix).size() >= count; });
}

// Ownership is shared because the stopped thread and the test both use the latches. Resume just
// once: the latch starts at 1 and must not be counted below zero.
std::shared_ptr<Pause> TraceWatch::pauseAt(const std::string& prefix) {
  auto pause = std::make_shared<Pause>();
  std::lock_guard<std::mutex> lock(mutex_);
  armed_.push_back({prefix, pause});
  return pause;
}

void TraceWatch::failAllocationAfter(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_.push_back({prefix, nullptr});
}

void TraceWatch::watch(Level level, const OstraWideChar* line) {
  TraceCapture::instance().add(level, line);
  TraceWatch& self = instance();
  const std::string text = utf8Of(line);
  Armed hit;
  bool matched = false;
  {
    // Taking the lock after recording the line and before notifying matters: a waiter that has
    // just found too few lines is then already waiting when the notification comes.
    std::lock_guard<std::mutex> lock(self.mutex_);
    auto armed = std::find_if(self.armed_.begin(), self.armed_.end(),
                              [&](const Armed& a) { return startsWith(text, a.prefix); });
    if (armed != self.armed_.end()) {
      hit = std::move(*armed);
      // An entry works once. With two entries for the same prefix, the first matching line takes
      // the older one and the next line the newer.
      self.armed_.erase(armed);
      matched = true;
    }
  }
  self.added_.notify_all();
  if (!matched) return;
  if (hit.pause != nullptr) {
    // Reached outside the lock, so other threads can go on tracing and arming while this one is
    // stopped.
    hit.pause->reached_.count_down();
    hit.pause->resumed_.wait();
  } else {
    failAllocationNumber(1);  // the last thing before returning to the traced code
  }
}

std::vector<std::string> linesStartingWith(Level level, const std::string& prefix) {
  std::vector<std::string> matching;
  for (std::string& line : TraceCapture::instance().lines(level)) {
    if (startsWith(line, prefix)) matching.push_back(std::move(line));
  }
  return matching;
}

std::string pointerText(const void* pointer) {
  // Two digits per byte plus the NUL: with 8-byte pointers, 0xABCDEF becomes 0000000000ABCDEF.
  char text[2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

}  // namespace ostra::testing
