// UTF-8 of the wide texts that the system keeps as UTF-16.
#ifndef OSTRA_TRACE_UTF8_H_
#define OSTRA_TRACE_UTF8_H_

#include <string>
#include <string_view>

namespace ostra {

// `text` as UTF-8; a code unit that is no part of a valid surrogate pair
// becomes U+FFFD, so that the result is always valid UTF-8.
std::string utf8FromUtf16(std::u16string_view text);

}  // namespace ostra

#endif  // OSTRA_TRACE_UTF8_H_
