// Initialize on a simulated machine that holds 100,000 block rules left by
// processes that ended, in 1 sublayer of 100,000 rules, 1,000 of 100 and
// 10,000 of 10: the leftover sweep removes them all. It reads the filters
// in one enumeration per layer, so the time should hardly depend on how
// the rules are spread over sublayers (it took the ended sublayers times
// every filter on the machine: some 18 s for 1,000 x 100).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra {
namespace {

constexpr uint32_t kRules = 100000;

// A machine with `subLayers` ended processes' sublayers of kRules /
// subLayers host rules each, every rule for an address of its own.
std::unique_ptr<SimulatedMachine> machineWithLeftovers(uint32_t subLayers) {
  auto machine = std::make_unique<SimulatedMachine>();
  const uint32_t perSubLayer = kRules / subLayers;
  uint32_t address = 0x0A000000;  // 10.0.0.0
  std::string networks;
  for (uint32_t subLayer = 0; subLayer < subLayers; ++subLayer) {
    networks.clear();
    for (uint32_t rule = 0; rule < perSubLayer; ++rule, ++address) {
      networks += std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) +
                  "." + std::to_string((address >> 8) & 0xFF) + "." +
                  std::to_string(address & 0xFF) + " ";
    }
    machine->addEndedProcessRules(networks);
  }
  return machine;
}

void BM_InitializeSweepingLeftovers(benchmark::State& state) {
  const auto subLayers = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SimulatedMachine> machine = machineWithLeftovers(subLayers);
    auto blocker =
        std::make_unique<Blocker>(nullptr, nullptr, 0, TraceCallbacks{}, machine->platform());
    const auto start = std::chrono::steady_clock::now();
    const uint32_t result = blocker->initialize();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0 || machine->count("filters") != 0) {
      state.SkipWithError("the sweep left rules behind");
      return;
    }
    state.SetIterationTime(seconds);
    blocker.reset();
    machine.reset();
    state.ResumeTiming();
  }
  state.counters["subLayers"] = subLayers;
  state.counters["rulesPerSubLayer"] = kRules / subLayers;
}

BENCHMARK(BM_InitializeSweepingLeftovers)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace ostra
