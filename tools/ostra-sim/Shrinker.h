// Makes a run that breaks the promise short: drops steps, and lines of the
// lists that steps set, for as long as what is left still breaks the same
// invariant. Every try replays the steps on a freshly reset machine.
#ifndef OSTRA_TOOLS_OSTRASIM_SHRINKER_H_
#define OSTRA_TOOLS_OSTRASIM_SHRINKER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "StepRunner.h"
#include "World.h"

namespace ostra::sim {

struct ShrinkBudget {
  size_t replays = 4000;
  std::chrono::seconds time{180};
};

struct ShrinkOutcome {
  RunOutcome run;  // the replay of the shortest steps found, which breaks the invariant
  size_t replays = 0;
};

// `broken` is a run that broke `broken.violation->invariant`. The replays
// run through `replay`.
ShrinkOutcome shrink(const RunOutcome& broken, const std::function<RunOutcome(const std::vector<Step>&)>& replay,
                     const ShrinkBudget& budget);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_SHRINKER_H_
