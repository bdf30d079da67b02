/*
 * Replaces the global operator new and delete with forms over malloc and free, and keeps a flag
 * per thread that failNextAllocationOnThisThread sets and the next operator new on that thread
 * consumes by failing.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool failNext = false;

// Clears the flag while reporting it, so one request fails one allocation and the next goes
// through.
bool takeFailure() {
  if (!failNext) return false;
  failNext = false;
  return true;
}

// malloc(0) may return null, which the throwing form would take for a failure, so an empty request
// asks for one byte.
void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

namespace ostra::testing {

void failNextAllocationOnThisThread() { failNext = true; }

}  // namespace ostra::testing

// Every unaligned form is replaced, so that a sanitizer's own forms never
// free what these allocated (over-aligned objects keep the run-time's pair).
void* operator new(std::size_t size) {
  if (takeFailure()) throw std::bad_alloc();
  void* memory = allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (takeFailure()) return nullptr;
  return allocate(size);
}

// Reaches the flag through the scalar form, so an array counts as one allocation.
void* operator new[](std::size_t size) { return operator new(size); }

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
