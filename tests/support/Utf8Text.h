// The tests' one conversion of a host's wide (UTF-16) text to UTF-8, for
// captures and assertions; a lone surrogate becomes U+FFFD. Header-only, so
// that the programs that reach the library only through its C interface use
// it too.
#ifndef OSTRA_TESTS_SUPPORT_UTF8TEXT_H_
#define OSTRA_TESTS_SUPPORT_UTF8TEXT_H_

#include <string>
#include <string_view>

#include "ostra/ostra.h"

namespace ostra::testing {

inline std::string utf8Of(std::u16string_view text) {
  const auto append = [](std::string& out, char32_t c) {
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
  };
  const auto high = [](char32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  const auto low = [](char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (high(unit) && i + 1 < text.size() && low(text[i + 1])) {
      append(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      append(out, high(unit) || low(unit) ? 0xFFFD : unit);
    }
  }
  return out;
}

// A NUL-terminated host text; null gives the empty text.
inline std::string utf8Of(const OstraWideChar* text) {
  if (text == nullptr) return {};
  return utf8Of(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_UTF8TEXT_H_
