// Blocker::applyRules against a routing table of 100,000 rows on a simulated
// machine, for 10,000, 100,000 and 1,000,000 managed entries. The pass reads the table
// once and indexes it by destination, so the time per entry should hardly
// depend on the number of entries.
//
// FirstPass: every entry is new and gets its block rule and drop-event
// subscription. SteadyPass: every entry is in its state already, so the pass
// is the snapshot, its index and two look-ups per entry; with 10,000 entries
// the part that does not depend on the entries (FixedPart) is most of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/BlockerInternals.h"

namespace ostra {
namespace {

constexpr uint32_t kRoutingTableRows = 100000;
constexpr uint32_t kForwardingInterface = 5;

std::string hostText(uint32_t firstOctet, uint32_t index) {
  return std::to_string(firstOctet) + "." + std::to_string((index >> 16) & 0xFF) + "." +
         std::to_string((index >> 8) & 0xFF) + "." + std::to_string(index & 0xFF) + "/32";
}

// One machine for every run, since filling its table takes long: its table
// holds kRoutingTableRows host routes of other software in 172.0.0.0/8. The
// routes are added while no Blocker listens to the table's changes.
SimulatedMachine& machineWithRoutingTable() {
  static SimulatedMachine* machine = [] {
    auto* made = new SimulatedMachine();
    for (uint32_t i = 0; i < kRoutingTableRows; ++i) made->addRoute(hostText(172, i), 1 + i % 8);
    return made;
  }();
  return *machine;
}

// An enabled Blocker on that machine managing `entries` greylist hosts in
// 10.0.0.0/8, none of which has a route.
class Setup {
 public:
  explicit Setup(uint32_t entries) : machine_(machineWithRoutingTable()) {
    blocker_ =
        std::make_unique<Blocker>(nullptr, nullptr, 0, TraceCallbacks{}, machine_.platform());
    if (blocker_->initialize() != 0) return;
    onWorker([&] {
      for (uint32_t i = 0; i < entries; ++i) {
        IpAddressRecord record;
        parseAddress(hostText(10, i), record);
        std::string key;
        formatAddress(record, key);
        PlannedLine line{CanonicalText(key), record, false};
        testing::BlockerInternals::entryTable(*blocker_).file(line, ListKind::kGreylist);
      }
      testing::BlockerInternals::forwardingInterfaces(*blocker_).set(kAfInet, kForwardingInterface);
      testing::BlockerInternals::setEnabled(*blocker_, true);
    });
    ready_ = true;
  }

  ~Setup() {
    if (blocker_) static_cast<void>(blocker_->uninitialize());
  }

  bool ready() const { return ready_; }

  // One pass, timed on the worker.
  double timedPass() {
    double seconds = 0;
    onWorker([&] {
      const auto start = std::chrono::steady_clock::now();
      static_cast<void>(testing::BlockerInternals::applyRules(*blocker_));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    return seconds;
  }

  // Every entry back to having no rule, rules still in force.
  void removeRules() {
    onWorker([&] {
      testing::BlockerInternals::teardownBlocksAndRoutes(*blocker_);
      testing::BlockerInternals::setEnabled(*blocker_, true);
    });
  }

 private:
  void onWorker(std::function<void()> body) {
    static_cast<void>(testing::BlockerInternals::schedule(*blocker_, "bench", Wait::kUntilHandled,
                                                          std::move(body)));
  }

  SimulatedMachine& machine_;
  std::unique_ptr<Blocker> blocker_;
  bool ready_ = false;
};

void setPerEntryCounter(benchmark::State& state, uint32_t entries) {
  state.counters["per_entry"] = benchmark::Counter(
      entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ApplyRulesFirstPass(benchmark::State& state) {
  const auto entries = static_cast<uint32_t>(state.range(0));
  Setup setup(entries);
  if (!setup.ready()) {
    state.SkipWithError("initialize failed");
    return;
  }
  for (auto _ : state) {
    state.SetIterationTime(setup.timedPass());
    setup.removeRules();
  }
  setPerEntryCounter(state, entries);
}

// The part of a pass that does not depend on the entries: the snapshot of the
// table and its index, with a single entry.
void BM_ApplyRulesFixedPart(benchmark::State& state) {
  Setup setup(1);
  if (!setup.ready()) {
    state.SkipWithError("initialize failed");
    return;
  }
  setup.timedPass();
  for (auto _ : state) state.SetIterationTime(setup.timedPass());
}

void BM_ApplyRulesSteadyPass(benchmark::State& state) {
  const auto entries = static_cast<uint32_t>(state.range(0));
  Setup setup(entries);
  if (!setup.ready()) {
    state.SkipWithError("initialize failed");
    return;
  }
  setup.timedPass();
  for (auto _ : state) state.SetIterationTime(setup.timedPass());
  setPerEntryCounter(state, entries);
}

BENCHMARK(BM_ApplyRulesFirstPass)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_ApplyRulesFixedPart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ApplyRulesSteadyPass)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace ostra
