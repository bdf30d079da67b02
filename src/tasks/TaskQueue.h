// The FIFO of tasks waiting for the worker, without a lock on the way in.
//
// A push claims its place with one atomic increment of a claim word that
// holds the number of records claimed since the worker last took the queue.
// The increments give the queue's one order, and the count that an increment
// finds is the push's position: whether the queue was empty and how many
// tasks it holds are known exactly, as under a lock. The worker takes the
// whole queue at once by exchanging the word for an empty one. Records are
// written into one of two areas, chosen by a bit of the word that flips with
// every take: producers fill one while the worker empties the other. The
// areas keep their memory, so a steady flow of tasks allocates nothing.
#ifndef OSTRA_TASKS_TASKQUEUE_H_
#define OSTRA_TASKS_TASKQUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tasks/TaskRecord.h"

namespace ostra {

class TaskQueue {
 public:
  class Batch;

  // Closed: every push is refused until open().
  TaskQueue() = default;
  ~TaskQueue();

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Moves the record to the back of the queue and wakes the worker when the
  // queue was empty. Returns the number of tasks queued and not yet taken,
  // this one included (and any push before it that failed for lack of room
  // since the worker's last take); 0, with the record untouched, when the
  // queue is closed. Throws std::bad_alloc, with the record untouched, when
  // the queue has no room and none could be allocated.
  uint64_t push(TaskRecord& record);

  // Waits until the queue holds a task, then takes every queued task at once.
  Batch takeAll();

  // Takes every queued task without waiting and closes the queue: a push that
  // comes after it is refused, so the batch is the last of the records.
  Batch close();

  // Accepts pushes again; a queue that is open stays as it is.
  void open();

 private:
  // One place of the queue, on a cache line of its own, so that producers
  // writing neighbouring places do not take each other's lines. The flag
  // sits in the record's tail padding.
  struct alignas(64) Slot : TaskRecord {
    std::atomic<bool> written{false};
  };
  static_assert(sizeof(Slot) == 64, "one cache line per place");

  // The claim word: the count of claimed places, the area bit and the
  // closed bit. The count cannot reach the area bit: every claim but a
  // refused one holds a place of 64 bytes until the worker takes it.
  static constexpr uint64_t kAreaBit = uint64_t{1} << 62;
  static constexpr uint64_t kClosedBit = uint64_t{1} << 63;
  static constexpr uint64_t kCountMask = kAreaBit - 1;

  // An area is cut into levels that double in size, allocated when first
  // needed: level j holds the places from kFirstLevel * (2^j - 1) on. The
  // levels cover every count; the high ones are never to be had.
  static constexpr uint64_t kFirstLevel = 64;
  static constexpr size_t kLevels = 57;
  static constexpr size_t kAreas = 2;

  static size_t areaOf(uint64_t claims) { return (claims & kAreaBit) != 0 ? 1 : 0; }

  // The level of `position` (0 first), and the first position of a level.
  static size_t levelOf(uint64_t position);
  static uint64_t firstOf(size_t level);

  // The slot for a claimed place, allocating its level if need be. Throws
  // std::bad_alloc when the level could not be had; the level then stays
  // without memory for the rest of this batch, and its claims are given up.
  Slot& slotFor(size_t area, uint64_t position);

  // What one take holds: the claims of an area, and those given up.
  struct Taken {
    size_t area = 0;
    uint64_t claims = 0;
    uint64_t givenUp = 0;
    uint64_t skipLevels = 0;  // one bit per level whose claims were given up
  };

  // The take of the claims that the word `claims` counts. Waits for each
  // level's first producer to decide whether the level has memory, and for
  // the given-up claims to be given up; such a level may then be allocated
  // anew for the area's next batch.
  Taken take(uint64_t claims);

  void wake();

  // The level entry of a level that could not be allocated.
  static Slot noRoom_;

  // The claim word first, so that it shares a cache line with the task id
  // counter in front of the queue: a schedule increments both. The level
  // tables follow on the same line, read by every push that has just taken it.
  std::atomic<uint64_t> claims_{kClosedBit};
  std::atomic<Slot*> levels_[kLevels][kAreas] = {};
  // How many claims of a level that could not be allocated have been given
  // up, by level and area: the worker skips them once all have.
  std::atomic<uint64_t> givenUp_[kLevels][kAreas] = {};

  // Guards no field, so none is annotated: the worker tests the claim word
  // under it before it sleeps, and a push that wakes it takes it once, so
  // that the wake-up cannot fall between the test and the sleep.
  std::mutex wakeLock_;
  std::condition_variable wake_;
};

// The records of one take, in queue order, each handed out once its producer
// has written it. The slots are emptied as the batch goes on and when it ends.
class TaskQueue::Batch {
 public:
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();

  // The number of tasks taken.
  uint64_t size() const { return size_; }

  // The next record, waiting for its producer to finish writing it; null
  // after the last. The record returned before is emptied first.
  TaskRecord* next();

 private:
  friend class TaskQueue;
  Batch(TaskQueue& queue, const Taken& taken);

  void emptyCurrent();

  TaskQueue& queue_;
  const Taken taken_;
  const uint64_t size_;
  uint64_t position_ = 0;
  // The level of position_: its slots, its first position, and where it
  // ends in this batch.
  Slot* levelSlots_ = nullptr;
  uint64_t levelFirst_ = 0;
  uint64_t levelEnd_ = 0;
  Slot* current_ = nullptr;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_TASKQUEUE_H_
