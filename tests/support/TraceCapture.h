// Collects the lines that reach the five trace callbacks, as UTF-8, per level.
// The callbacks are plain functions, so the capture is process-wide; tests
// clear it in their set-up.
#ifndef OSTRA_TESTS_SUPPORT_TRACECAPTURE_H_
#define OSTRA_TESTS_SUPPORT_TRACECAPTURE_H_

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ostra/ostra.h"

namespace ostra::testing {

enum class Level { kError, kEvent, kNotice, kDebug, kVerbose };

class TraceCapture {
 public:
  static TraceCapture& instance() {
    static TraceCapture capture;
    return capture;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& lines : lines_) lines.clear();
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
    std::string utf8;
    for (const OstraWideChar* p = text; *p; ++p) {
      uint32_t c = static_cast<uint16_t>(*p);
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(p[1]) - 0xDC00);
        ++p;
      }
      appendUtf8(utf8, c);
    }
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
  static void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::mutex mutex_;
  std::vector<std::string> lines_[5];
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_TRACECAPTURE_H_
