#include "Wide.h"

#include <cstdint>

namespace ostra::sim {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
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

void appendUtf16(WideText& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<OstraWideChar>(c);
  } else {
    c -= 0x10000;
    out += static_cast<OstraWideChar>(0xD800 | (c >> 10));
    out += static_cast<OstraWideChar>(0xDC00 | (c & 0x3FF));
  }
}

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string toUtf8(const OstraWideChar* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const OstraWideChar* p = text; *p != 0; ++p) {
    const char32_t unit = *p;
    if (isHighSurrogate(unit) && isLowSurrogate(p[1])) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00));
      ++p;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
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
    const bool valid =
        read == length && c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    appendUtf16(out, valid ? c : kReplacement);
    i += read;
  }
  return out;
}

}  // namespace ostra::sim
