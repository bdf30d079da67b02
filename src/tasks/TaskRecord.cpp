#include "tasks/TaskRecord.h"

#include <cstring>

namespace ostra {

TaskName::TaskName(const char* text) {
  if (text == nullptr) text = "(null)";  // as the formatter prints a null text
  const size_t length = std::strlen(text);
  char* copy = short_;
  if (length >= kShortCapacity) {
    long_.reset(new char[length + 1]);
    copy = long_.get();
  }
  std::memcpy(copy, text, length + 1);
}

}  // namespace ostra
