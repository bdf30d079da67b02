#include "support/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace ostra::testing {
namespace {

thread_local uint64_t failAt = 0;  // 0: disarmed
thread_local uint64_t counted = 0;
thread_local bool paused = false;

// Counts the allocation; true when it is the one to fail.
bool shouldFail() { return failAt != 0 && !paused && ++counted == failAt; }

}  // namespace

void failAllocationNumber(uint64_t number) {
  failAt = number;
  counted = 0;
}

uint64_t allocationsSinceArmed() { return counted; }

AllocationFailurePause::AllocationFailurePause() : wasPaused_(paused) { paused = true; }
AllocationFailurePause::~AllocationFailurePause() { paused = wasPaused_; }

}  // namespace ostra::testing

// The program's replacements of the global allocation functions, every
// form, so that a sanitizer's own forms never pair with these.
namespace {

void* allocate(std::size_t size) {
  if (ostra::testing::shouldFail()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
