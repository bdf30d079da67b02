// Conversion between the library's UTF-16 texts and the tool's UTF-8.
#ifndef OSTRA_TOOLS_OSTRASIM_WIDE_H_
#define OSTRA_TOOLS_OSTRASIM_WIDE_H_

#include <string>
#include <string_view>

#include "ostra/ostra.h"

namespace ostra::sim {

// The library's wide text: UTF-16 code units in char16_t, or on Windows in
// the 16-bit wchar_t.
using WideText = std::basic_string<OstraWideChar>;

// A NUL-terminated UTF-16 text (null: empty) as UTF-8; a code unit that is
// no part of a valid surrogate pair becomes U+FFFD.
std::string toUtf8(const OstraWideChar* text);

// UTF-8 as UTF-16; a byte that is no part of a valid sequence becomes U+FFFD.
WideText toUtf16(std::string_view text);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_WIDE_H_
