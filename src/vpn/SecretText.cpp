/*
 * Overwrites memory with zeros byte by byte; the text wipe and the destructor both end in that one
 * loop.
 */
#include "vpn/SecretText.h"

namespace ostra {

void wipeBytes(void* data, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void wipeText(std::u16string& text) { wipeBytes(text.data(), text.size() * sizeof(char16_t)); }

SecretText::SecretText(const char16_t* text) : text_(text != nullptr ? text : u"") {}

SecretText::~SecretText() { wipeText(text_); }

}  // namespace ostra
