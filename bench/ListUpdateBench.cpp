// A whole SetAddressLists on an enabled Blocker on a simulated machine: the
// greylist split, compressed and filed, and a block rule with its drop-event
// subscription for every entry. 10,000, 100,000 and 1,000,000 lines, so that
// the time per line shows the n log n of the table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ClusteredAddresses.h"
#include "blocker/Blocker.h"
#include "platform/simulated/SimulatedMachine.h"
#include "support/BlockerInternals.h"

namespace ostra::bench {
namespace {

constexpr uint32_t kForwardingInterface = 5;

std::string listText(size_t lines) {
  std::string text;
  for (const std::string& line : clusteredAddresses(lines)) {
    text += line;
    text += '\n';
  }
  return text;
}

void BM_SetAddressLists(benchmark::State& state) {
  const size_t lines = static_cast<size_t>(state.range(0));
  const std::string greylist = listText(lines);
  SimulatedMachine machine;
  Blocker blocker(nullptr, nullptr, 0, TraceCallbacks{}, machine.platform());
  if (blocker.initialize() != 0) {
    state.SkipWithError("initialize failed");
    return;
  }
  auto waitForWorker = [&] {
    static_cast<void>(blocker.schedule("wait", Wait::kUntilHandled, [] {}));
  };
  static_cast<void>(blocker.schedule("enable", Wait::kUntilHandled, [&] {
    blocker.scheduledEnable(kForwardingInterface, kNoInterface);
  }));
  // One untimed update and its undoing first, so that every size is timed
  // with the heap grown already: the largest list runs a single iteration,
  // which would pay alone for the page faults of a process's first update.
  blocker.setAddressLists("", greylist.c_str(), "", "");
  blocker.setAddressLists("", "", "", "");
  waitForWorker();
  size_t entries = 0;
  for (auto _ : state) {
    blocker.setAddressLists("", greylist.c_str(), "", "");
    waitForWorker();
    state.PauseTiming();
    static_cast<void>(blocker.schedule("count", Wait::kUntilHandled, [&] {
      entries = testing::BlockerInternals::filterEntries(blocker).size();
    }));
    // Empty lists take every entry and its block rule away again.
    blocker.setAddressLists("", "", "", "");
    waitForWorker();
    state.ResumeTiming();
  }
  blocker.uninitialize();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetAddressLists)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ostra::bench
