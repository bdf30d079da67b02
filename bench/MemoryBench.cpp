// The library's memory for its address lists, counted by an allocation hook:
// this program replaces the global allocation functions and keeps the bytes
// that the heap holds for live allocations (each block's usable size and
// its header), now and at the peak. A Blocker on a simulated machine, not
// enabled, so that the machine keeps no filters or routes and the counted
// bytes are the library's own.
//   - bytes per managed entry after a 1,000,000-line update: what the table
//     holds once the update is done, over its entries;
//   - peak bytes per input line during an update of 1,000,000 clustered
//     lines, of 1,000,000 empty lines and of 1,000,000 unreadable lines.
// One iteration each: the figures are counts, not times.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "ClusteredAddresses.h"
#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/BlockerInternals.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// What the heap gives up for a block: its usable size and the size word in
// front of it.
int64_t heldBytes(void* memory) {
  return static_cast<int64_t>(malloc_usable_size(memory) + sizeof(size_t));
}

void* counted(void* memory) {
  if (memory == nullptr) throw std::bad_alloc();
  const int64_t now = liveBytes.fetch_add(heldBytes(memory)) + heldBytes(memory);
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return memory;
}

void release(void* memory) {
  if (memory == nullptr) return;
  liveBytes.fetch_sub(heldBytes(memory));
  std::free(memory);
}

void* allocate(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  return counted(
      std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}

void* orNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return orNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return orNull(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }

namespace ostra::bench {
namespace {

constexpr size_t kLines = 1000000;

std::string clusteredText() {
  std::string text;
  for (const std::string& line : clusteredAddresses(kLines)) {
    text += line;
    text += '\n';
  }
  return text;
}

// Runs one greylist update on a fresh Blocker and reports the bytes held
// after it per entry and the peak during it per line.
void measureUpdate(benchmark::State& state, const std::string& greylist) {
  SimulatedMachine machine;
  Blocker blocker(nullptr, nullptr, 0, TraceCallbacks{}, machine.platform());
  if (blocker.initialize() != 0) {
    state.SkipWithError("initialize failed");
    return;
  }
  size_t entries = 0;
  int64_t before = 0;
  int64_t after = 0;
  int64_t peak = 0;
  // An update of empty lists first, so that what any first update makes once
  // (a task name kept, the queue's room) is in place before the count.
  blocker.setAddressLists("", "", "", "");
  static_cast<void>(
      testing::BlockerInternals::schedule(blocker, "wait", Wait::kUntilHandled, [] {}));
  for (auto _ : state) {
    before = liveBytes.load();
    peakBytes.store(before);
    blocker.setAddressLists("", greylist.c_str(), "", "");
    static_cast<void>(
        testing::BlockerInternals::schedule(blocker, "wait", Wait::kUntilHandled, [] {}));
    after = liveBytes.load();
    peak = peakBytes.load();
    static_cast<void>(testing::BlockerInternals::schedule(
        blocker, "count", Wait::kUntilHandled,
        [&] { entries = testing::BlockerInternals::entryTable(blocker).entries().size(); }));
  }
  static_cast<void>(blocker.uninitialize());
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["bytes_per_entry"] =
      entries == 0 ? 0.0 : static_cast<double>(after - before) / static_cast<double>(entries);
  state.counters["peak_bytes_per_line"] =
      static_cast<double>(peak - before) / static_cast<double>(kLines);
}

void BM_ClusteredLines(benchmark::State& state) { measureUpdate(state, clusteredText()); }

void BM_EmptyLines(benchmark::State& state) { measureUpdate(state, std::string(kLines, '\n')); }

void BM_UnreadableLines(benchmark::State& state) {
  std::string text;
  for (size_t k = 0; k < kLines; ++k) text += k % 2 == 0 ? "not an address\n" : "300.1.2.3/8\n";
  measureUpdate(state, text);
}

BENCHMARK(BM_ClusteredLines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyLines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadableLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostra::bench
