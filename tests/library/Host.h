// What a host of libostra.so sees: the trace lines of every level in the
// order they arrived, the address callbacks, and a fixture that opens handles
// on a freshly reset simulated machine. Only the C interface is used, with the
// trace library's level names and UTF-8 conversion.
#ifndef OSTRA_TESTS_LIBRARY_HOST_H_
#define OSTRA_TESTS_LIBRARY_HOST_H_

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ostra/ostra.h"
#include "ostra/simulation.h"
#include "support/AddressCapture.h"
#include "support/Settle.h"
#include "support/Utf8Text.h"
#include "trace/TraceLevel.h"

namespace ostra::library_testing {

using Level = TraceLevel;

struct TraceLine {
  Level level;
  std::string text;  // UTF-8
};

// One host's trace callbacks: every line in arrival order. Lines arrive on
// host threads, the worker and the machine's notification thread at once.
class HostLog {
 public:
  // Two independent sinks, so that tests can tell handles apart.
  static HostLog& sink(int number) {
    static HostLog logs[2];
    return logs[number];
  }

  void add(Level level, const OstraWideChar* text) {
    std::string utf8 = ostra::testing::utf8Of(text);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, std::move(utf8)});
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::vector<TraceLine> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  std::vector<std::string> lines(Level level) {
    std::vector<std::string> texts;
    for (const TraceLine& line : all()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  // Index of the first line from `from` on at `level` that matches `pattern`
  // as a whole, -1 when there is none; `groups` receives its sub-matches.
  int find(Level level, const std::string& pattern, std::vector<std::string>* groups = nullptr,
           int from = 0) {
    const std::vector<TraceLine> snapshot = all();
    const std::regex expression(pattern);
    for (int i = from; i < static_cast<int>(snapshot.size()); ++i) {
      std::smatch match;
      if (snapshot[i].level != level || !std::regex_match(snapshot[i].text, match, expression)) {
        continue;
      }
      if (groups != nullptr) groups->assign(match.begin() + 1, match.end());
      return i;
    }
    return -1;
  }

  size_t count(Level level, const std::string& pattern) {
    const std::regex expression(pattern);
    size_t matches = 0;
    for (const TraceLine& line : all()) {
      if (line.level == level && std::regex_match(line.text, expression)) ++matches;
    }
    return matches;
  }

 private:
  std::mutex mutex_;
  std::vector<TraceLine> lines_;
};

template <int kSink>
struct TraceSink {
  static void OSTRA_CALL error(const OstraWideChar* line) {
    HostLog::sink(kSink).add(Level::kError, line);
  }
  static void OSTRA_CALL event(const OstraWideChar* line) {
    HostLog::sink(kSink).add(Level::kEvent, line);
  }
  static void OSTRA_CALL notice(const OstraWideChar* line) {
    HostLog::sink(kSink).add(Level::kNotice, line);
  }
  static void OSTRA_CALL debug(const OstraWideChar* line) {
    HostLog::sink(kSink).add(Level::kDebug, line);
  }
  static void OSTRA_CALL verbose(const OstraWideChar* line) {
    HostLog::sink(kSink).add(Level::kVerbose, line);
  }
};

using ostra::testing::AddressCapture;

// Regular-expression text that matches `text` literally.
inline std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OstraSim_Reset();
    HostLog::sink(0).clear();
    HostLog::sink(1).clear();
    AddressCapture::instance().clear();
  }

  // Every handle a test opened is closed, so the next test may reset the machine.
  void TearDown() override {
    for (OstraHandle& handle : handles_) {
      if (handle != nullptr) {
        EXPECT_EQ(0u, Uninitialize(&handle));
      }
    }
  }

  // A handle whose trace lines go to HostLog::sink(kSink); a verbose
  // callback of the test's own should pass its lines on there too.
  template <int kSink = 0>
  OstraHandle open(OstraAddressCallback routed = AddressCapture::onRouted,
                   OstraTraceCallback verbose = TraceSink<kSink>::verbose) {
    OstraHandle handle = nullptr;
    EXPECT_EQ(0u, Initialize(AddressCapture::onBlocked, routed, 0, TraceSink<kSink>::error,
                             TraceSink<kSink>::event, TraceSink<kSink>::notice,
                             TraceSink<kSink>::debug, verbose, &handle));
    EXPECT_NE(nullptr, handle);
    handles_.push_back(handle);
    return handle;
  }

  // Closes a handle that open() returned.
  uint32_t close(OstraHandle handle) {
    for (OstraHandle& kept : handles_) {
      if (kept == handle) return Uninitialize(&kept);
    }
    ADD_FAILURE() << "not a handle of this test";
    return 0;
  }

  // Returns once the handle and the machine have both reacted to everything.
  static void settle(OstraHandle handle) { EXPECT_TRUE(ostra::testing::settleHandles({handle})); }

  static HostLog& log(int sink = 0) { return HostLog::sink(sink); }

  static std::string routes() {
    char buffer[8192];
    OstraSim_ListRoutes(buffer, sizeof buffer);
    return buffer;
  }

 private:
  std::vector<OstraHandle> handles_;
};

}  // namespace ostra::library_testing

#endif  // OSTRA_TESTS_LIBRARY_HOST_H_
