// formatTraceLine against a plain rendering of its conventions. The input is
// a small program that writes a format: literal units, and directives that
// each take the next argument of a fixed list, so that the formatter is never
// asked for an argument that was not passed. Every '%' of the format comes
// from a token that knows what follows it: a directive of the next
// argument's type, "%%", or a '%' that no conversion follows.
//
// Input: byte 0 chooses the argument list; then, byte by byte:
//   '%'          the next argument's directive (%S %s %u %d %llu %p)
//   0xF0         the same with its other form (%x for a 32-bit number)
//   0xF1         "%%"
//   0xF2 c       '%' and the unit c, which starts no conversion
//   0xF3 c       "%l" and c;  0xF4 c  "%ll" and c
//   0xF5 n c     the unit c, 8 * (n + 1) times
//   0xF6 hi lo   the unit hi * 256 + lo
//   0xFF         a lone '%' that ends the format
//   0x00         nothing
//   other        the byte as a unit
// The line must come out as rendered here, cut after 1,023 units and
// terminated, with its length returned; the buffers are exactly as large as
// they must be, so reading or writing past them is caught.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "trace/TraceFormat.h"

namespace {

using ostra::kTraceLineCapacity;

size_t formatLine(char16_t (&buffer)[kTraceLineCapacity], const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = ostra::formatTraceLine(buffer, format, args);
  va_end(args);
  return length;
}

// Texts in allocations of exactly their size, NUL included.
template <typename Unit>
const Unit* exactCopy(const std::basic_string<Unit>& text) {
  Unit* copy = new Unit[text.size() + 1];
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(Unit));
  return copy;
}

std::string longNarrow() {
  std::string text;
  for (int i = 0; i < 1100; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

std::u16string longWide() {
  std::u16string text;
  for (int i = 0; i < 1100; ++i) text += static_cast<char16_t>(0x3041 + i % 80);
  return text;
}

struct Texts {
  const char* narrowLong = exactCopy(longNarrow());
  const char* narrowShort = exactCopy(std::string("192.0.2.0/24"));
  const char* narrowEmpty = exactCopy(std::string());
  const char* narrowHigh = exactCopy(std::string("\x80\xA0\xFF-\x7F"));
  const char16_t* wideLong = exactCopy(longWide());
  const char16_t* wideShort = exactCopy(std::u16string(u"office"));
  const char16_t* wideEmpty = exactCopy(std::u16string());
  const char16_t* wideOdd = exactCopy(std::u16string(u"\xD83D\xDE00|\xDC00|\xFFFF"));
};

const Texts& texts() {
  static const Texts* const all = new Texts;
  return *all;
}

void* pointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

// The argument lists that byte 0 chooses from.
auto mixedArguments() {
  const Texts& t = texts();
  return std::make_tuple(
      t.narrowShort, t.wideShort, 7u, -1, 18446744073709551615ull, pointer(0x1234), t.narrowLong,
      t.wideLong, 4294967295u, static_cast<int>(0x80000000u), 0ull, pointer(0),
      static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr), 0u, 0, 65536ull,
      pointer(UINTPTR_MAX), t.narrowEmpty, t.wideEmpty, 0xC000020Au, 2147483647, 1ull,
      pointer(0xABCDEF), t.narrowHigh, t.wideOdd, 16u, -100, 4294967296ull, pointer(1));
}

auto narrowArguments() {
  const Texts& t = texts();
  return std::make_tuple(t.narrowLong, t.narrowShort, static_cast<const char*>(nullptr),
                         t.narrowEmpty, t.narrowHigh, t.narrowLong, t.narrowShort, t.narrowLong,
                         t.narrowHigh, t.narrowEmpty, t.narrowShort, t.narrowLong);
}

auto wideArguments() {
  const Texts& t = texts();
  return std::make_tuple(t.wideLong, t.wideShort, static_cast<const char16_t*>(nullptr),
                         t.wideEmpty, t.wideOdd, t.wideLong, t.wideShort, t.wideLong, t.wideOdd,
                         t.wideEmpty, t.wideShort, t.wideLong);
}

auto numberArguments() {
  return std::make_tuple(0u, 1, 2ull, pointer(3), 4294967295u, -2147483647 - 1,
                         18446744073709551615ull, pointer(UINTPTR_MAX), 10u, -10, 10ull,
                         pointer(0x10), 123456789u, 987654321, 1000000000000ull, pointer(0xFF),
                         0x7FFFFFFFu, 0, 42ull, pointer(0), 3000u, -3000, 65537ull,
                         pointer(0xDEADBEEF));
}

enum class Kind { kNarrow, kWide, kUnsigned, kSigned, kUnsigned64, kPointer };

struct Argument {
  Kind kind;
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;
  uint64_t number = 0;
  int64_t signedNumber = 0;
};

Argument argumentOf(const char* text) { return {Kind::kNarrow, text}; }
Argument argumentOf(const char16_t* text) { return {Kind::kWide, nullptr, text}; }
Argument argumentOf(unsigned int value) { return {Kind::kUnsigned, nullptr, nullptr, value}; }
Argument argumentOf(int value) { return {Kind::kSigned, nullptr, nullptr, 0, value}; }
Argument argumentOf(unsigned long long value) {
  return {Kind::kUnsigned64, nullptr, nullptr, value};
}
Argument argumentOf(void* value) {
  return {Kind::kPointer, nullptr, nullptr, reinterpret_cast<uintptr_t>(value)};
}

void appendAscii(std::u16string& out, const std::string& text) {
  for (const char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

std::string hex(uint64_t value, bool upper, int width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, upper ? "%0*llX" : "%0*llx", width,
                static_cast<unsigned long long>(value));
  return digits;
}

// The directive for an argument, and its rendering.
void render(const Argument& argument, bool otherForm, std::u16string& format,
            std::u16string& expected) {
  switch (argument.kind) {
    case Kind::kNarrow:
      format += u"%S";
      if (argument.narrow == nullptr) {
        expected += u"(null)";
      } else {
        appendAscii(expected, argument.narrow);
      }
      break;
    case Kind::kWide:
      format += u"%s";
      expected += argument.wide == nullptr ? u"(null)" : argument.wide;
      break;
    case Kind::kUnsigned:
      format += otherForm ? u"%x" : u"%u";
      appendAscii(expected,
                  otherForm ? hex(argument.number, false, 0) : std::to_string(argument.number));
      break;
    case Kind::kSigned:
      format += u"%d";
      appendAscii(expected, std::to_string(argument.signedNumber));
      break;
    case Kind::kUnsigned64:
      format += u"%llu";
      appendAscii(expected, std::to_string(argument.number));
      break;
    case Kind::kPointer:
      format += u"%p";
      appendAscii(expected, hex(argument.number, true, static_cast<int>(2 * sizeof(void*))));
      break;
  }
}

// A unit that, after a '%', starts no conversion (nor "llu").
char16_t inert(uint8_t byte) {
  switch (byte) {
    case 0:
    case '%':
    case 'S':
    case 's':
    case 'u':
    case 'd':
    case 'p':
    case 'x':
    case 'l':
      return u'q';
    default:
      return byte;
  }
}

// A literal unit: anything but the NUL and '%'.
char16_t literal(char16_t unit) { return unit == 0 || unit == u'%' ? u'Z' : unit; }

template <typename Arguments>
void check(const Arguments& arguments, const uint8_t* data, size_t size) {
  std::vector<Argument> list;
  std::apply([&](auto... each) { (list.push_back(argumentOf(each)), ...); }, arguments);

  std::u16string format;
  std::u16string expected;
  size_t next = 0;
  const auto plain = [&](char16_t unit) {
    format += unit;
    expected += unit;
  };
  // Text far beyond the cut changes nothing but the time a run takes.
  for (size_t i = 0; i < size && expected.size() < 2 * kTraceLineCapacity; ++i) {
    const uint8_t byte = data[i];
    const auto operand = [&]() -> uint8_t { return i + 1 < size ? data[++i] : 0; };
    if (byte == '%' || byte == 0xF0) {
      if (next < list.size()) {
        render(list[next++], byte == 0xF0, format, expected);
      } else {
        format += u"%%";
        expected += u'%';
      }
    } else if (byte == 0xF1) {
      format += u"%%";
      expected += u'%';
    } else if (byte == 0xF2 || byte == 0xF3 || byte == 0xF4) {
      const char16_t* lead = byte == 0xF2 ? u"%" : byte == 0xF3 ? u"%l" : u"%ll";
      format += lead;
      expected += lead;
      plain(inert(operand()));
    } else if (byte == 0xF5) {
      const size_t times = 8 * (static_cast<size_t>(operand()) + 1);
      const char16_t unit = inert(operand());
      for (size_t k = 0; k < times; ++k) plain(unit);
    } else if (byte == 0xF6) {
      const uint8_t high = operand();
      const uint8_t low = operand();
      plain(literal(static_cast<char16_t>(high << 8 | low)));
    } else if (byte == 0xFF) {
      format += u'%';
      expected += u'%';
      break;
    } else if (byte != 0) {
      plain(byte);
    }
  }

  const std::unique_ptr<char16_t[]> exactFormat(new char16_t[format.size() + 1]);
  std::memcpy(exactFormat.get(), format.c_str(), (format.size() + 1) * sizeof(char16_t));
  const std::unique_ptr<char16_t[][kTraceLineCapacity]> line(new char16_t[1][kTraceLineCapacity]);
  std::memset(line.get(), 0xA5, sizeof(char16_t) * kTraceLineCapacity);
  const size_t length = std::apply(
      [&](auto... each) { return formatLine(line[0], exactFormat.get(), each...); }, arguments);

  const size_t wanted =
      expected.size() < kTraceLineCapacity - 1 ? expected.size() : kTraceLineCapacity - 1;
  if (length != wanted || line[0][length] != 0 ||
      std::memcmp(line[0], expected.data(), wanted * sizeof(char16_t)) != 0) {
    std::fprintf(stderr, "line of %zu units differs from the %zu expected (format of %zu units)\n",
                 length, wanted, format.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* program = data + 1;
  const size_t programSize = size - 1;
  switch (data[0] % 4) {
    case 0:
      check(mixedArguments(), program, programSize);
      break;
    case 1:
      check(narrowArguments(), program, programSize);
      break;
    case 2:
      check(wideArguments(), program, programSize);
      break;
    default:
      check(numberArguments(), program, programSize);
      break;
  }
  return 0;
}
