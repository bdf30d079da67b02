// compressCidrList on clustered lists of 10,000 to 1,000,000 lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ClusteredAddresses.h"
#include "addresses/CidrCompression.h"

namespace ostra::bench {
namespace {

void BM_CompressCidrList(benchmark::State& state) {
  // Built outside the timed loop from the default seed, so each run of a size compresses the same
  // lines.
  const std::vector<std::string> input = clusteredAddresses(static_cast<size_t>(state.range(0)));
  size_t blocks = 0;
  for (auto _ : state) {
    // Fresh in each iteration, so its growth and destruction are timed too.
    std::vector<std::string> output;
    benchmark::DoNotOptimize(compressCidrList(input, output));
    blocks = output.size();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["blocks"] = static_cast<double>(blocks);
  // Lines over elapsed seconds, inverted to seconds per line: 1,000,000 lines in 2 s give 500,000
  // per second, shown as 2 microseconds.
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompressCidrList)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostra::bench
