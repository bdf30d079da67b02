/*
 * Expands a format and its arguments into a fixed buffer of 16-bit units. The loop copies plain
 * text and, at each percent sign, picks the conversion, reads one argument of the matching type
 * and lets the LineWriter append it. The writer alone tracks the length and drops what does not
 * fit, so the conversions need no bounds checks of their own.
 */
#include "trace/TraceFormat.h"

#include <cstdint>

namespace ostra {

namespace {

constexpr size_t kLastUnit = kTraceLineCapacity - 1;

// Appends to the line until it is full; what does not fit is dropped.
class LineWriter {
 public:
  explicit LineWriter(char16_t* buffer) : buffer_(buffer) {}

  bool full() const { return length_ == kLastUnit; }
  size_t finish() {
    buffer_[length_] = u'\0';
    return length_;
  }

  void put(char16_t unit) {
    if (!full()) buffer_[length_++] = unit;
  }

  void putNarrow(const char* text) {
    if (text == nullptr) text = "(null)";
    // Widened unit by unit: the narrow texts traced are plain ASCII.
    for (; *text != '\0' && !full(); ++text) put(static_cast<unsigned char>(*text));
  }

  void putWide(const char16_t* text) {
    if (text == nullptr) {
      putNarrow(nullptr);
      return;
    }
    for (; *text != u'\0' && !full(); ++text) put(*text);
  }

  enum class Sign { kNone, kMinus };

  void putDecimal(uint64_t value, Sign sign = Sign::kNone) {
    // Twenty digits hold the largest 64-bit value. They are produced lowest first, so 305 is
    // stored as 5, 0, 3 and then written backwards.
    char16_t digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char16_t>(u'0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (sign == Sign::kMinus) put(u'-');
    while (count > 0) put(digits[--count]);
  }

  // `width` digits, zero-padded; 0 prints as many as the value needs.
  void putHex(uint64_t value, int width, const char16_t* alphabet) {
    // Sixteen digits hold any 64-bit value, and `width` must not exceed that either. For 0x1F and
    // width 8, F and 1 are stored, then six zeros, which reads 0000001F once reversed.
    char16_t digits[16];
    int count = 0;
    do {
      digits[count++] = alphabet[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (count < width) digits[count++] = u'0';
    while (count > 0) put(digits[--count]);
  }

 private:
  char16_t* buffer_;
  // Never exceeds kLastUnit, because only put advances it and tests full first. That leaves finish
  // room for the NUL.
  size_t length_ = 0;
};

constexpr char16_t kLowerHex[] = u"0123456789abcdef";
constexpr char16_t kUpperHex[] = u"0123456789ABCDEF";

bool startsWith(const char16_t* text, const char16_t* prefix) {
  // A text that ends early differs from the prefix at its NUL, so nothing behind it is read.
  for (; *prefix != u'\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

}  // namespace

size_t formatTraceLine(char16_t (&buffer)[kTraceLineCapacity], const char16_t* format,
                       va_list args) {
  LineWriter line(buffer);
  const char16_t* p = format;
  while (*p != u'\0' && !line.full()) {
    if (*p != u'%') {
      line.put(*p++);
      continue;
    }
    const char16_t* conversion = p + 1;
    if (*conversion == u'S') {
      line.putNarrow(va_arg(args, const char*));
    } else if (*conversion == u's') {
      line.putWide(va_arg(args, const char16_t*));
    } else if (*conversion == u'u') {
      line.putDecimal(va_arg(args, unsigned int));
    } else if (*conversion == u'd') {
      const int value = va_arg(args, int);
      // Negated in 64 bits, so that INT32_MIN prints too.
      const int64_t wide = value;
      line.putDecimal(static_cast<uint64_t>(wide < 0 ? -wide : wide),
                      wide < 0 ? LineWriter::Sign::kMinus : LineWriter::Sign::kNone);
    } else if (startsWith(conversion, u"llu")) {
      line.putDecimal(va_arg(args, unsigned long long));
      p = conversion + 3;
      continue;
    } else if (*conversion == u'p') {
      const auto value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
      line.putHex(value, static_cast<int>(2 * sizeof(void*)), kUpperHex);
    } else if (*conversion == u'x') {
      line.putHex(va_arg(args, unsigned int), 0, kLowerHex);
    } else if (*conversion == u'%') {
      line.put(u'%');
    } else {
      // Not a conversion of this formatter: printed as it stands, taking no argument.
      line.put(u'%');
      // Steps over the percent sign only, so the next unit is copied as plain text. A percent sign
      // at the end of the format is printed, and the loop then stops at the NUL.
      ++p;
      continue;
    }
    p = conversion + 1;
  }
  return line.finish();
}

}  // namespace ostra
