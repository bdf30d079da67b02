// The cost of tracing: a silent level (a null callback) and one formatted
// line handed to a callback.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "trace/Trace.h"

namespace ostra::bench {
namespace {

constexpr char16_t kQueuedLine[] = u"queued task '%S' (id %llu); %u outstanding tasks (tid: %u)";

void OSTRA_CALL consume(const OstraWideChar* line) { benchmark::DoNotOptimize(*line); }

// The callback is read through a volatile, so that the compiler cannot see
// that it is null and drop the call.
void traceQueuedLine(TraceCallback callback, uint64_t id) {
  traceToV(callback, kQueuedLine, "handle route added", static_cast<unsigned long long>(id), 3u,
           4711u);
}

void BM_TraceSilentLevel(benchmark::State& state) {
  volatile TraceCallback silent = nullptr;
  uint64_t id = 0;
  for (auto _ : state) traceQueuedLine(silent, ++id);
}
BENCHMARK(BM_TraceSilentLevel);

void BM_TraceFormattedLine(benchmark::State& state) {
  volatile TraceCallback callback = consume;
  uint64_t id = 0;
  for (auto _ : state) traceQueuedLine(callback, ++id);
}
BENCHMARK(BM_TraceFormattedLine);

void BM_TraceFormattedPointerLine(benchmark::State& state) {
  volatile TraceCallback callback = consume;
  int object = 0;
  for (auto _ : state) {
    traceToV(callback, u"tid %u raising event %p to notify completion of task id %llu", 4711u,
             static_cast<void*>(&object), 12345ULL);
  }
}
BENCHMARK(BM_TraceFormattedPointerLine);

}  // namespace
}  // namespace ostra::bench
