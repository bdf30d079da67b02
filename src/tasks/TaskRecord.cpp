/*
 * Keeps one copy of each distinct task name and lets tasks refer to it by pointer. A TaskName asks
 * the table first and allocates a copy of its own, marked in the pointer's lowest bit, only when
 * the table is full. Kept copies are freed with the table, so it must outlive the names that point
 * into it.
 */
#include "tasks/TaskRecord.h"

#include <cstring>
#include <utility>

namespace ostra {

namespace {

char* copyOf(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

TaskNames::~TaskNames() {
  for (size_t i = 0; i < count_.load(); ++i) delete[] names_[i];
}

const char* TaskNames::find(const char* name) {
  const size_t seen = count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < seen; ++i) {
    if (std::strcmp(names_[i], name) == 0) return names_[i];
  }
  std::lock_guard<std::mutex> lock(addLock_);
  const size_t count = count_.load(std::memory_order_relaxed);
  // Another thread may have added names between the unlocked scan and the lock. With seen 3 and
  // count 5, only entries 3 and 4 are compared.
  for (size_t i = seen; i < count; ++i) {
    if (std::strcmp(names_[i], name) == 0) return names_[i];
  }
  if (count == kCapacity) return nullptr;
  names_[count] = copyOf(name);
  count_.store(count + 1, std::memory_order_release);
  return names_[count];
}

TaskName::TaskName(const char* text, TaskNames& names) {
  if (text == nullptr) text = "(null)";  // as the formatter prints a null text
  const char* kept = names.find(text);
  bits_ = kept != nullptr ? reinterpret_cast<uintptr_t>(kept)
                          : reinterpret_cast<uintptr_t>(copyOf(text)) | kOwnCopy;
}

TaskName::TaskName(TaskName&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}

TaskName& TaskName::operator=(TaskName&& other) noexcept {
  if (this != &other) {
    this->~TaskName();
    bits_ = std::exchange(other.bits_, 0);
  }
  return *this;
}

TaskName::~TaskName() {
  if ((bits_ & kOwnCopy) != 0) delete[] c_str();
}

}  // namespace ostra
