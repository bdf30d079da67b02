// Collects the lines that reach the five trace callbacks, as UTF-8, per level.
// The callbacks are plain functions, so the capture is process-wide; tests
// clear it in their set-up. For programs that link the core libraries.
#ifndef OSTRA_TESTS_SUPPORT_TRACECAPTURE_H_
#define OSTRA_TESTS_SUPPORT_TRACECAPTURE_H_

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ostra/ostra.h"
#include "support/Utf8Text.h"
#include "trace/TraceLevel.h"

namespace ostra::testing {

using Level = TraceLevel;

class TraceCapture {
 public:
  static TraceCapture& instance() {
    static TraceCapture capture;
    return capture;
  }

  // Also gives the lines' memory back, so that a test can count what the
  // program holds.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& lines : lines_) std::vector<std::string>().swap(lines);
  }

  std::vector<std::string> lines(Level level) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_[static_cast<int>(level)];
  }

  // Whether the level received exactly this line.
  bool has(Level level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& all = lines_[static_cast<int>(level)];
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  size_t count(Level level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& all = lines_[static_cast<int>(level)];
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }

  void add(Level level, const OstraWideChar* text) {
    std::string utf8 = utf8Of(text);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[static_cast<int>(level)].push_back(std::move(utf8));
  }

  static void OSTRA_CALL error(const OstraWideChar* line) { instance().add(Level::kError, line); }
  static void OSTRA_CALL event(const OstraWideChar* line) { instance().add(Level::kEvent, line); }
  static void OSTRA_CALL notice(const OstraWideChar* line) { instance().add(Level::kNotice, line); }
  static void OSTRA_CALL debug(const OstraWideChar* line) { instance().add(Level::kDebug, line); }
  static void OSTRA_CALL verbose(const OstraWideChar* line) {
    instance().add(Level::kVerbose, line);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_[5];
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_TRACECAPTURE_H_
