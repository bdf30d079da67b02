#include "machines/control/ControlText.h"

#include <cstring>

namespace ostra {

std::string_view textOf(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

uint32_t copyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (buffer != nullptr && capacity > 0) {
    const size_t written = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), written);
    buffer[written] = '\0';
  }
  return static_cast<uint32_t>(text.size());
}

}  // namespace ostra
