/*
 * Converts text between UTF-8 and UTF-16. One direction wraps the trace code's converter; the
 * other decodes UTF-8 by hand, replacing malformed input instead of failing.
 */
#include "Wide.h"

#include <cstdint>

#include "trace/Utf8.h"

namespace ostra::sim {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate, which toUtf16 ensures. U+1F600 leaves
// 0xF600 after the subtraction and becomes the pair D83D DE00.
void appendUtf16(WideText& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<OstraWideChar>(c);
  } else {
    c -= 0x10000;
    out += static_cast<OstraWideChar>(0xD800 | (c >> 10));
    out += static_cast<OstraWideChar>(0xDC00 | (c & 0x3FF));
  }
}

}  // namespace

std::string toUtf8(const OstraWideChar* text) {
  if (text == nullptr) return {};
  return utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

WideText toUtf16(std::string_view text) {
  WideText out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    char32_t c;
    char32_t smallest;
    if (lead < 0x80) {
      length = 1, c = lead, smallest = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
      appendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    size_t read = 1;
    while (read < length && i + read < text.size() &&
           (static_cast<uint8_t>(text[i + read]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<uint8_t>(text[i + read]) & 0x3F);
      ++read;
    }
    // `smallest` refuses overlong forms: C1 81 decodes to 0x41, below 0x80, and is replaced.
    const bool valid =
        read == length && c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    appendUtf16(out, valid ? c : kReplacement);
    // The byte that broke a sequence is not skipped: E2 82 41 gives one U+FFFD, then 'A'.
    i += read;
  }
  return out;
}

}  // namespace ostra::sim
