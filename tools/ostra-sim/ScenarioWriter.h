// Writes a run that broke the promise as a scenario of ostra-sim: a header
// that says where it came from and what breaks, then each step's commands
// and `expect promise`, so that `ostra-sim run` replays the run and fails
// at the step that broke it. Its header lines are those of tests/scenarios,
// so the file can go there as it is.
#ifndef OSTRA_TOOLS_OSTRASIM_SCENARIOWRITER_H_
#define OSTRA_TOOLS_OSTRASIM_SCENARIOWRITER_H_

#include <string>
#include <vector>

#include "StepRunner.h"

namespace ostra::sim {

struct ScenarioOrigin {
  std::string command;  // the explore command line that found it
  int foundAtStep = 0;  // in the unshrunk run
};

// The scenario's text, and the number of the line that fails (its last
// `expect promise`).
std::string scenarioText(const RunOutcome& run, const ScenarioOrigin& origin, int& failingLine);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_SCENARIOWRITER_H_
