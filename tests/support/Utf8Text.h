// The tests' UTF-8 of a host's wide (UTF-16) text, for captures and
// assertions: the trace library's conversion, so a lone surrogate becomes
// U+FFFD as it does in the library's own texts.
#ifndef OSTRA_TESTS_SUPPORT_UTF8TEXT_H_
#define OSTRA_TESTS_SUPPORT_UTF8TEXT_H_

#include <string>
#include <string_view>

#include "ostra/ostra.h"
#include "trace/Utf8.h"

namespace ostra::testing {

inline std::string utf8Of(std::u16string_view text) { return utf8FromUtf16(text); }

// A NUL-terminated host text; null gives the empty text.
inline std::string utf8Of(const OstraWideChar* text) {
  if (text == nullptr) return {};
  return utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_UTF8TEXT_H_
