/*
 * Routes the program's operator new and delete through allocate and release, where failures are
 * injected and the live totals kept. A test arms a count for its own thread; allocate asks
 * shouldFail before it turns to the C allocator, and the allocation that reaches the count throws.
 * The arming state is per thread, while the totals are shared by all threads. release finds a
 * block's size and start from the header that allocate put there, so both must be given the same
 * alignment.
 */
#include "support/AllocationFailure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace ostra::testing {
namespace {

thread_local uint64_t failAt = 0;  // 0: disarmed
// Advances only while armed and not paused, since shouldFail tests those first. It goes on past
// failAt, so one arming fails one allocation: with failAt 2 the second throws, and the third makes
// this 3 and is let through.
thread_local uint64_t counted = 0;
thread_local bool paused = false;

// Atomic because threads allocate at the same time, and a block may be freed on another thread
// than the one that made it.
std::atomic<uint64_t> liveCount{0};
std::atomic<uint64_t> liveBytes{0};

// Counts the allocation; true when it is the one to fail.
bool shouldFail() { return failAt != 0 && !paused && ++counted == failAt; }

}  // namespace

void failAllocationNumber(uint64_t number) {
  failAt = number;
  counted = 0;
}

uint64_t allocationsSinceArmed() { return counted; }

// An operation with two allocations fails in runs 1 and 2; run 3 counts only 2, so afterRun gets
// false and the result is 2. The operation has to catch std::bad_alloc itself: when run() is
// called directly, an escaping exception ends the loop before afterRun.
uint64_t failEachAllocationInTurn(const std::function<void()>& operation,
                                  const std::function<void(bool failed)>& afterRun,
                                  const RunOn& runOn) {
  uint64_t failures = 0;
  for (uint64_t number = 1;; ++number) {
    bool failed = false;
    const std::function<void()> run = [&] {
      struct Armed {
        bool& failed;
        uint64_t number;
        ~Armed() {
          // Read before the disarming below, which resets the count to 0. The test is >= because
          // an operation that survives the failure may allocate further. Being in a destructor, it
          // also runs when the operation throws.
          failed = allocationsSinceArmed() >= number;
          failAllocationNumber(0);
        }
      } armed{failed, number};
      failAllocationNumber(number);
      operation();
    };
    if (runOn) {
      // runOn must return only after run has finished: run refers to locals of this iteration, and
      // failed is read next.
      runOn(run);
    } else {
      run();
    }
    afterRun(failed);
    if (!failed) return failures;
    ++failures;
  }
}

// Remembers the former state so that pauses nest: the end of an inner one leaves the outer in
// force.
AllocationFailurePause::AllocationFailurePause() : wasPaused_(paused) { paused = true; }
AllocationFailurePause::~AllocationFailurePause() { paused = wasPaused_; }

LiveAllocations liveAllocations() {
  return LiveAllocations{liveCount.load(std::memory_order_relaxed),
                         liveBytes.load(std::memory_order_relaxed)};
}

}  // namespace ostra::testing

// The program's replacements of the global allocation functions, every
// form, so that a sanitizer's own forms never pair with these. Each block
// carries its asked size just in front of what it hands out, so that the live
// bytes are exact whatever the C allocator rounds to.
namespace {

constexpr std::size_t kPlainAlignment = alignof(std::max_align_t);

// Room in front of the memory handed out: the size, with the alignment kept.
std::size_t headerFor(std::size_t alignment) {
  return alignment > kPlainAlignment ? alignment : kPlainAlignment;
}

// Size 100 at alignment 64 gets a header of 64 and a total of (64 + 100 + 63) / 64 * 64 = 192. The
// live totals change only once a block exists, so a failed request leaves them as they were.
void* allocate(std::size_t size, std::size_t alignment = kPlainAlignment) {
  if (ostra::testing::shouldFail()) throw std::bad_alloc();
  const std::size_t header = headerFor(alignment);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t total = (header + size + alignment - 1) / alignment * alignment;
  void* block = alignment > kPlainAlignment ? std::aligned_alloc(alignment, total)
                                            : std::malloc(header + size);
  if (block == nullptr) throw std::bad_alloc();
  char* memory = static_cast<char*>(block) + header;
  reinterpret_cast<std::size_t*>(memory)[-1] = size;
  ostra::testing::liveCount.fetch_add(1, std::memory_order_relaxed);
  ostra::testing::liveBytes.fetch_add(size, std::memory_order_relaxed);
  return memory;
}

void* allocateOrNull(std::size_t size, std::size_t alignment = kPlainAlignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    // Injected failures take this path too, so nothrow callers see them as null.
    return nullptr;
  }
}

void release(void* memory, std::size_t alignment = kPlainAlignment) noexcept {
  if (memory == nullptr) return;
  ostra::testing::liveCount.fetch_sub(1, std::memory_order_relaxed);
  ostra::testing::liveBytes.fetch_sub(static_cast<std::size_t*>(memory)[-1],
                                      std::memory_order_relaxed);
  std::free(static_cast<char*>(memory) - headerFor(alignment));
}

std::size_t valueOf(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, valueOf(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, valueOf(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, valueOf(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, valueOf(alignment));
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
// The size argument is not needed: release reads the asked size from the header.
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t alignment) noexcept {
  release(memory, valueOf(alignment));
}
void operator delete[](void* memory, std::align_val_t alignment) noexcept {
  release(memory, valueOf(alignment));
}
void operator delete(void* memory, std::size_t, std::align_val_t alignment) noexcept {
  release(memory, valueOf(alignment));
}
void operator delete[](void* memory, std::size_t, std::align_val_t alignment) noexcept {
  release(memory, valueOf(alignment));
}
void operator delete(void* memory, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  release(memory, valueOf(alignment));
}
void operator delete[](void* memory, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  release(memory, valueOf(alignment));
}
