// A whole SetAddressLists on an enabled Blocker on a simulated machine: the
// greylist split, compressed and filed, and a block rule with its drop-event
// subscription for every entry. 10,000, 100,000 and 1,000,000 lines, so that
// the time per line shows the n log n of the table. The same update is also
// timed stage by stage on the worker: its plan (the lists split, the
// greylist compressed and its lines read to canonical texts), the filing
// into the table with the stale marks, and the rule application, the part
// in which the engine's calls are.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "addresses/AddressListPlan.h"
#include "ClusteredAddresses.h"
#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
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
    static_cast<void>(
        testing::BlockerInternals::schedule(blocker, "wait", Wait::kUntilHandled, [] {}));
  };
  static_cast<void>(
      testing::BlockerInternals::schedule(blocker, "enable", Wait::kUntilHandled, [&] {
        testing::BlockerInternals::enableRules(blocker, kForwardingInterface, kNoInterface);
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
    static_cast<void>(testing::BlockerInternals::schedule(
        blocker, "count", Wait::kUntilHandled,
        [&] { entries = testing::BlockerInternals::entryTable(blocker).entries().size(); }));
    // Empty lists take every entry and its block rule away again.
    blocker.setAddressLists("", "", "", "");
    waitForWorker();
    state.ResumeTiming();
  }
  static_cast<void>(blocker.uninitialize());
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

// Time per line of each stage: plan, file, apply.
void BM_SetAddressListsStages(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const size_t lines = static_cast<size_t>(state.range(0));
  const std::string greylist = listText(lines);
  SimulatedMachine machine;
  Blocker blocker(nullptr, nullptr, 0, TraceCallbacks{}, machine.platform());
  if (blocker.initialize() != 0) {
    state.SkipWithError("initialize failed");
    return;
  }
  auto onWorker = [&](auto work) {
    static_cast<void>(
        testing::BlockerInternals::schedule(blocker, "stage", Wait::kUntilHandled, work));
  };
  onWorker(
      [&] { testing::BlockerInternals::enableRules(blocker, kForwardingInterface, kNoInterface); });
  // Warmed as the whole update is.
  blocker.setAddressLists("", greylist.c_str(), "", "");
  blocker.setAddressLists("", "", "", "");
  onWorker([] {});
  double plan = 0;
  double file = 0;
  double apply = 0;
  size_t entries = 0;
  for (auto _ : state) {
    onWorker([&] {
      const auto start = Clock::now();
      testing::BlockerInternals::entryTable(blocker).beginUpdate();
      AddressListPlanner planner("", "");
      PlannedList list = planner.compressGreylist(greylist);
      planner.readLines(list);
      const auto planned = Clock::now();
      testing::BlockerInternals::fileList(blocker, list);
      testing::BlockerInternals::entryTable(blocker).markUnlisted();
      const auto filed = Clock::now();
      static_cast<void>(testing::BlockerInternals::applyRules(blocker));
      const auto applied = Clock::now();
      plan += std::chrono::duration<double>(planned - start).count();
      file += std::chrono::duration<double>(filed - planned).count();
      apply += std::chrono::duration<double>(applied - filed).count();
      entries = testing::BlockerInternals::entryTable(blocker).entries().size();
    });
    state.PauseTiming();
    blocker.setAddressLists("", "", "", "");
    onWorker([] {});
    state.ResumeTiming();
  }
  static_cast<void>(blocker.uninitialize());
  const double perLine = 1.0 / static_cast<double>(state.iterations() * lines);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["plan_ns_per_line"] = plan * perLine * 1e9;
  state.counters["file_ns_per_line"] = file * perLine * 1e9;
  state.counters["apply_ns_per_line"] = apply * perLine * 1e9;
}
BENCHMARK(BM_SetAddressListsStages)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ostra::bench
