#include "tasks/TaskQueue.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace ostra {

namespace {

// A claimed place must be written once its room is found: nothing after that
// may throw.
static_assert(std::is_nothrow_move_assignable_v<TaskRecord>);

void pauseProcessor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// The worker waits here for a producer that has claimed a place and not yet
// finished writing it, which takes a few instructions unless the producer
// was preempted: then the worker gives its processor away.
template <typename Done>
void awaitProducer(Done done) {
  for (int spins = 0; !done(); ++spins) {
    if (spins < 64) {
      pauseProcessor();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

TaskQueue::Slot TaskQueue::noRoom_;

TaskQueue::~TaskQueue() {
  // Records still queued are destroyed with their levels, never run.
  for (auto& level : levels_) {
    for (std::atomic<Slot*>& entry : level) {
      Slot* slots = entry.load();
      if (slots != &noRoom_) delete[] slots;
    }
  }
}

size_t TaskQueue::levelOf(uint64_t position) {
  return static_cast<size_t>(std::bit_width(position / kFirstLevel + 1)) - 1;
}

uint64_t TaskQueue::firstOf(size_t level) { return kFirstLevel * ((uint64_t{1} << level) - 1); }

uint64_t TaskQueue::push(TaskRecord& record) {
  const uint64_t claims = claims_.fetch_add(1, std::memory_order_acq_rel);
  if ((claims & kClosedBit) != 0) return 0;
  const uint64_t position = claims & kCountMask;
  Slot* slot;
  try {
    slot = &slotFor(areaOf(claims), position);
  } catch (const std::bad_alloc&) {
    // The worker must still take the given-up claim, and nobody else wakes it.
    if (position == 0) wake();
    throw;
  }
  static_cast<TaskRecord&>(*slot) = std::move(record);
  slot->written.store(true, std::memory_order_release);
  // The worker sleeps only while nothing is claimed, testing under the wake
  // lock, so waking it on the first claim alone loses no wake-up.
  if (position == 0) wake();
  return position + 1;
}

TaskQueue::Slot& TaskQueue::slotFor(size_t area, uint64_t position) {
  const size_t level = levelOf(position);
  std::atomic<Slot*>& entry = levels_[level][area];
  Slot* slots = entry.load(std::memory_order_acquire);
  if (slots == nullptr) {
    // The first producer to decide sets the entry: to the level, or, when
    // there was no memory for it, to noRoom_ for the rest of the batch.
    const uint64_t size = kFirstLevel << level;
    Slot* fresh = size <= std::numeric_limits<size_t>::max() / sizeof(Slot)
                      ? new (std::nothrow) Slot[static_cast<size_t>(size)]
                      : nullptr;
    Slot* decided = fresh != nullptr ? fresh : &noRoom_;
    if (entry.compare_exchange_strong(slots, decided, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      slots = decided;
    } else {
      delete[] fresh;
    }
  }
  if (slots == &noRoom_) {
    givenUp_[level][area].fetch_add(1, std::memory_order_release);
    throw std::bad_alloc();
  }
  return slots[position - firstOf(level)];
}

void TaskQueue::wake() {
  { std::lock_guard<std::mutex> hold(wakeLock_); }
  wake_.notify_one();
}

TaskQueue::Batch TaskQueue::takeAll() {
  for (;;) {
    uint64_t claims = claims_.load(std::memory_order_acquire);
    if ((claims & kCountMask) == 0) {
      std::unique_lock<std::mutex> hold(wakeLock_);
      wake_.wait(hold, [&] {
        claims = claims_.load(std::memory_order_acquire);
        return (claims & kCountMask) != 0;
      });
    }
    // Only the worker changes the area bit, so the exchange swaps in the
    // other area whatever producers have claimed meanwhile.
    const Taken taken =
        take(claims_.exchange((claims & kAreaBit) ^ kAreaBit, std::memory_order_acq_rel));
    // Claims that were all given up are no tasks: the worker waits on.
    if (taken.claims != taken.givenUp) return Batch(*this, taken);
  }
}

TaskQueue::Batch TaskQueue::close() {
  const uint64_t current = claims_.load(std::memory_order_acquire);
  const uint64_t claims =
      claims_.exchange(kClosedBit | ((current & kAreaBit) ^ kAreaBit), std::memory_order_acq_rel);
  // A closed word counts only refused pushes, which hold no place.
  return Batch(*this, take((claims & kClosedBit) != 0 ? 0 : claims));
}

void TaskQueue::open() {
  uint64_t claims = claims_.load(std::memory_order_acquire);
  // The refused pushes that the closed word counted go with its closed bit.
  while ((claims & kClosedBit) != 0 &&
         !claims_.compare_exchange_weak(claims, claims & kAreaBit, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
  }
}

TaskQueue::Taken TaskQueue::take(uint64_t claims) {
  Taken taken;
  taken.area = areaOf(claims);
  taken.claims = claims & kCountMask;
  for (size_t level = 0; level < kLevels && taken.claims > firstOf(level); ++level) {
    std::atomic<Slot*>& entry = levels_[level][taken.area];
    awaitProducer([&] { return entry.load(std::memory_order_acquire) != nullptr; });
    if (entry.load(std::memory_order_relaxed) != &noRoom_) continue;
    const uint64_t end =
        level + 1 < kLevels ? std::min(taken.claims, firstOf(level + 1)) : taken.claims;
    const uint64_t claimed = end - firstOf(level);
    std::atomic<uint64_t>& gaveUp = givenUp_[level][taken.area];
    awaitProducer([&] { return gaveUp.load(std::memory_order_acquire) == claimed; });
    // No claim of this batch touches the level again.
    gaveUp.store(0, std::memory_order_relaxed);
    entry.store(nullptr, std::memory_order_relaxed);
    taken.givenUp += claimed;
    taken.skipLevels |= uint64_t{1} << level;
  }
  return taken;
}

TaskQueue::Batch::Batch(TaskQueue& queue, const Taken& taken)
    : queue_(queue), taken_(taken), size_(taken.claims - taken.givenUp) {}

TaskQueue::Batch::~Batch() {
  // The area's next batch finds every slot empty.
  while (next() != nullptr) {
  }
}

TaskRecord* TaskQueue::Batch::next() {
  emptyCurrent();
  while (position_ < taken_.claims) {
    if (position_ == levelEnd_) {
      // The level table is read once per level: it shares a line with the
      // claim word, which producers keep writing.
      const size_t level = levelOf(position_);
      levelEnd_ = level + 1 < kLevels ? std::min(taken_.claims, firstOf(level + 1)) : taken_.claims;
      if ((taken_.skipLevels & (uint64_t{1} << level)) != 0) {
        position_ = levelEnd_;
        continue;
      }
      levelSlots_ = queue_.levels_[level][taken_.area].load(std::memory_order_acquire);
      levelFirst_ = firstOf(level);
    }
    Slot& slot = levelSlots_[position_++ - levelFirst_];
    awaitProducer([&] { return slot.written.load(std::memory_order_acquire); });
    current_ = &slot;
    return &slot;
  }
  return nullptr;
}

void TaskQueue::Batch::emptyCurrent() {
  if (current_ == nullptr) return;
  static_cast<TaskRecord&>(*current_) = TaskRecord();
  current_->written.store(false, std::memory_order_relaxed);
  current_ = nullptr;
}

}  // namespace ostra
