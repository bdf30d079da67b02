/*
 * Checks how trace lines are formatted, how they reach a callback, and what a scope writes when it
 * is entered and left. The formatter takes a va_list, so small variadic helpers wrap it and return
 * its result as UTF-16 text. Delivery is observed through TraceCapture, one shared instance that
 * is emptied before each test using it. The scope tests instead collect lines in a vector at
 * namespace scope and move a fake clock by hand, which makes every elapsed time exact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "support/TraceCapture.h"
#include "trace/ScopeTrace.h"
#include "trace/Trace.h"
#include "trace/TraceFormat.h"

namespace ostra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Formats straight into the caller's array rather than a local one, so that a test can look at the
// memory behind it afterwards.
size_t formatInto(char16_t (&buffer)[kTraceLineCapacity], const char16_t* text, ...) {
  va_list args;
  va_start(args, text);
  const size_t length = formatTraceLine(buffer, text, args);
  va_end(args);
  return length;
}

// Besides returning the text, each call checks that the reported length is the position of the
// first NUL. The buffer starts uninitialized, so that holds only if the formatter writes the
// terminator itself.
std::u16string format(const char16_t* text, ...) {
  char16_t buffer[kTraceLineCapacity];
  va_list args;
  va_start(args, text);
  const size_t length = formatTraceLine(buffer, text, args);
  va_end(args);
  EXPECT_EQ(std::char_traits<char16_t>::length(buffer), length);
  return std::u16string(buffer, length);
}

std::u16string repeated(char16_t unit, size_t count) { return std::u16string(count, unit); }

TEST(TraceFormatTest, Conversions) {
  // Two hex digits per byte: 16 zeros where pointers have 8 bytes. The next value keeps that
  // width, with 10 zeros before the six digits of ABCDEF.
  const std::u16string pointerZero(2 * sizeof(void*), u'0');
  const std::u16string pointerAbc = std::u16string(2 * sizeof(void*) - 6, u'0') + u"ABCDEF";
  // Where char is signed, 0xE9 is negative. Widening it with its sign would give U+FFE9, so the
  // expected U+00E9 shows that the byte is taken as unsigned.
  const char latin1[] = {'c', 'a', 'f', static_cast<char>(0xE9), '\0'};
  const struct {
    std::u16string actual;
    std::u16string expected;
  } cases[] = {
      {format(u"plain text"), u"plain text"},
      {format(u"%S", "narrow"), u"narrow"},
      {format(u"%S", latin1), u"caf\u00E9"},
      {format(u"%s", u"wide \u00FC \U0001F600"), u"wide \u00FC \U0001F600"},
      {format(u"[%S|%s]", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
       u"[(null)|(null)]"},
      {format(u"%u %u", 0u, 4294967295u), u"0 4294967295"},
      {format(u"%d %d %d %d", 0, 42, -1, INT_MIN), u"0 42 -1 -2147483648"},
      {format(u"%d", INT_MAX), u"2147483647"},
      {format(u"%llu %llu", 0ULL, 18446744073709551615ULL), u"0 18446744073709551615"},
      {format(u"%p", static_cast<void*>(nullptr)), pointerZero},
      {format(u"%p", reinterpret_cast<void*>(uintptr_t{0xABCDEF})), pointerAbc},
      {format(u"0x%x 0x%x", 0xDEADBEEFu, 0u), u"0xdeadbeef 0x0"},
      {format(u"100%% done"), u"100% done"},
      {format(u"queued task '%S' (id %llu); %u outstanding tasks (tid: %u)", "enable", 7ULL, 3u,
              1234u),
       u"queued task 'enable' (id 7); 3 outstanding tasks (tid: 1234)"},
      {format(u"%S - leave (%u elapsed)", "Blocker::applyRules", 15u),
       u"Blocker::applyRules - leave (15 elapsed)"},
      // Not a conversion of the formatter: printed as it stands, no argument taken.
      {format(u"%q %u", 5u), u"%q 5"},
      {format(u"trailing %"), u"trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TraceFormatTest, PointerIsPointerWideAndUpperCase) {
  // The value is all ones except for the low four bits, so its text must end in F0. A formatter
  // that dropped the upper half of a 64-bit pointer would fail the length check.
  const std::u16string text = format(u"%p", reinterpret_cast<void*>(~uintptr_t{0} - 0x0F));
  EXPECT_EQ(text.size(), 2 * sizeof(void*));
  EXPECT_EQ(text.substr(text.size() - 2), u"F0");
  EXPECT_EQ(text.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
}

// A line holds at most 1023 units plus the NUL. The prefixes are sized to that limit: "ab" leaves
// room for 1021 units of the long text, and 1020 units leave room for only the first three digits
// of 123456.
TEST(TraceFormatTest, LongLinesAreCutAfter1023UnitsAndTerminated) {
  const std::string longNarrow(5000, 'n');
  const std::u16string longWide(5000, u'w');
  const std::u16string fits = repeated(u'f', 1023);
  const struct {
    std::u16string actual;
    std::u16string expected;
  } cases[] = {
      {format(fits.c_str()), fits},
      {format((fits + u"x").c_str()), fits},
      {format(u"%S", longNarrow.c_str()), repeated(u'n', 1023)},
      {format(u"ab%s", longWide.c_str()), u"ab" + repeated(u'w', 1021)},
      // The cut falls inside a converted number.
      {format((repeated(u'a', 1020) + u"%u").c_str(), 123456u), repeated(u'a', 1020) + u"123"},
      {format((repeated(u'a', 1022) + u"%p").c_str(), static_cast<void*>(nullptr)),
       repeated(u'a', 1022) + u"0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual.size(), c.expected.size());
    EXPECT_EQ(c.actual, c.expected);
  }

  // Nothing is written past the buffer's last unit, which holds the NUL.
  struct {
    // The guard follows the line with no gap, as both are arrays of char16_t, so a write one unit
    // too far would change its first G.
    char16_t line[kTraceLineCapacity];
    char16_t guard[4] = {u'G', u'G', u'G', u'G'};
  } guarded;
  // The plain text alone fills all 1023 units, so the number is converted with no room left and
  // none of its digits may be stored.
  EXPECT_EQ(formatInto(guarded.line, (fits + u"%u").c_str(), 12345u), 1023u);
  EXPECT_EQ(guarded.line[1023], u'\0');
  EXPECT_EQ(std::u16string(guarded.guard, 4), u"GGGG");
}

class TraceToTest : public ::testing::Test {
 protected:
  void SetUp() override { TraceCapture::instance().clear(); }
};

// Turns a variable argument list into the va_list that traceTo takes; traceToV is called with the
// arguments directly.
void forward(TraceCallback callback, const char16_t* text, ...) {
  va_list args;
  va_start(args, text);
  traceTo(callback, text, args);
  va_end(args);
}

TEST_F(TraceToTest, CallbackGetsTheFormattedLineOnce) {
  forward(TraceCapture::notice, u"%S has %u entries", "list", 3u);
  traceToV(TraceCapture::notice, u"0x%x", 0xBEEFu);
  EXPECT_THAT(TraceCapture::instance().lines(Level::kNotice),
              ElementsAre("list has 3 entries", "0xbeef"));
}

// The argument would crash a formatter that read it: a null callback formats nothing.
TEST_F(TraceToTest, NullCallbackFormatsNothing) {
  // Address 1 is only passed along, never read by the test itself. Reading it as a string would
  // normally end the process.
  const char* unreadable = reinterpret_cast<const char*>(uintptr_t{1});
  forward(nullptr, u"%S", unreadable);
  traceToV(nullptr, u"%S %s", unreadable, reinterpret_cast<const char16_t*>(unreadable));
  for (int level = 0; level < 5; ++level) {
    EXPECT_THAT(TraceCapture::instance().lines(static_cast<Level>(level)), IsEmpty());
  }
}

// Ticks and a thread id that the test sets.
class ClockKernel : public IKernel {
 public:
  uint32_t _beginthreadex(std::function<void()>, std::unique_ptr<IThread>*, uint32_t*) override {
    return kErrorNotSupported;
  }
  uint32_t GetCurrentThreadId() override {
    // Counted so that a test can prove the id was not even asked for.
    ++threadIdReads;
    return 4711;
  }
  uint64_t GetTickCount64() override { return ticks; }
  uint64_t GetSystemTimeAsFileTime() override { return 0; }
  void Sleep(uint32_t milliseconds) override { ticks += milliseconds; }

  uint64_t ticks = 0;
  int threadIdReads = 0;
};

// A Tracer whose verbose level, the scopes' level, keeps its lines.
std::vector<std::u16string> recordedLines;

// The callback receives nothing but the line, so it has no way to reach a particular recorder and
// appends to the shared vector.
void recordLine(const OstraWideChar* line) {
  recordedLines.emplace_back(reinterpret_cast<const char16_t*>(line));
}

// Construction empties the shared vector, so a test should have one recorder at a time: a second
// one would discard the lines of the first.
struct RecordingTracer {
  RecordingTracer() { recordedLines.clear(); }

  const Tracer tracer{TraceCallbacks{nullptr, nullptr, nullptr, nullptr, &recordLine}};
  // A reference, not a copy, so lines traced after construction show up here.
  const std::vector<std::u16string>& lines = recordedLines;
};

TEST(ScopeTraceTest, TracesEnterAndLeaveWithThreadIdAndElapsedTime) {
  ClockKernel kernel;
  kernel.ticks = 500;
  RecordingTracer recording;
  {
    // The inner block decides when the scope ends. Its destructor writes the leave line with 542 -
    // 500 = 42.
    ScopeTrace scope(&recording.tracer, "Blocker::applyRules", kernel);
    EXPECT_THAT(recording.lines, ElementsAre(u"Blocker::applyRules - enter (tid: 4711)"));
    kernel.ticks += 42;
  }
  EXPECT_THAT(recording.lines, ElementsAre(u"Blocker::applyRules - enter (tid: 4711)",
                                        u"Blocker::applyRules - leave (42 elapsed)"));
}

TEST(ScopeTraceTest, TracesTheLeaveLineWhenLeftByAnException) {
  ClockKernel kernel;
  RecordingTracer recording;
  // The scope is destroyed while the exception unwinds the block, so the leave line is already
  // recorded when the checks below run.
  EXPECT_THROW(
      {
        ScopeTrace scope(&recording.tracer, "TaskThread::schedule", kernel);
        kernel.ticks += 7;
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  EXPECT_THAT(recording.lines, ElementsAre(u"TaskThread::schedule - enter (tid: 4711)",
                                        u"TaskThread::schedule - leave (7 elapsed)"));
}

// The first case is the largest value that fits. A difference of exactly 2^32 shows as 0, and
// 0x100000005 shows as 5. The last case also starts just below 2^32, so the tick count itself
// crosses the 32-bit limit.
TEST(ScopeTraceTest, ElapsedTimeIsTheLow32BitsOfTheDifference) {
  const struct {
    uint64_t start;
    uint64_t elapsed;
    const char16_t* line;
  } cases[] = {
      {0, 0xFFFFFFFFull, u"Scope - leave (4294967295 elapsed)"},
      {10, 0x100000000ull, u"Scope - leave (0 elapsed)"},
      {0xFFFFFFF0ull, 0x100000005ull, u"Scope - leave (5 elapsed)"},
  };
  for (const auto& c : cases) {
    ClockKernel kernel;
    kernel.ticks = c.start;
    RecordingTracer recording;
    {
      ScopeTrace scope(&recording.tracer, "Scope", kernel);
      kernel.ticks += c.elapsed;
    }
    // Stops the test here if the leave line is missing, because the next check reads the second
    // element.
    ASSERT_EQ(recording.lines.size(), 2u);
    EXPECT_EQ(recording.lines[1], c.line);
  }
}

// Without a tracer neither line is built: not even the thread id is read.
TEST(ScopeTraceTest, NullTracerTracesNothing) {
  ClockKernel kernel;
  { ScopeTrace scope(nullptr, "Blocker::applyRules", kernel); }
  // The exit by exception is tried too, since the destructor must cope with a null tracer on both
  // ways out.
  EXPECT_THROW(
      {
        ScopeTrace scope(nullptr, "Blocker::applyRules", kernel);
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  EXPECT_EQ(kernel.threadIdReads, 0);
}

}  // namespace
}  // namespace ostra::testing
