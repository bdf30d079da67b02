// Runs steps against the library on a freshly reset machine, as a scenario
// would: each step's commands through the interpreter, then `expect
// promise`, which settles the library and checks the promise. Keeps the
// commands it ran, so that a run can be written down as a scenario that
// replays it.
#ifndef OSTRA_TOOLS_OSTRASIM_STEPRUNNER_H_
#define OSTRA_TOOLS_OSTRASIM_STEPRUNNER_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Host.h"
#include "Promise.h"
#include "World.h"

namespace ostra::sim {

struct RunOutcome {
  std::vector<Step> steps;  // the steps that ran, the breaking one last
  // The commands run, step by step: each step's own commands, a `handle N`
  // before them where the handle changes, and `expect promise`.
  std::vector<std::vector<Words>> commands;
  std::optional<Violation> violation;
  int brokenAt = 0;  // the step (from 1) that broke the promise; 0: none
  // The machine after the last step and after every handle's Uninitialize,
  // in a form that is the same on both machines; empty when broken.
  std::string endState;
  std::string afterUninitialize;
  // The scenario itself was wrong (a step that no command takes): a fault
  // of the explorer, not of the library.
  std::string badStep;
};

class StepRunner {
 public:
  StepRunner(Host& host, Console& console);

  // Draws and runs `count` steps of the world, then Uninitialize of every
  // live handle as a last step. Stops at the first step that breaks the promise.
  RunOutcome explore(World& world, uint32_t count);
  // Runs the given steps only, as a shrinker tries them.
  RunOutcome replay(const std::vector<Step>& steps);

  // The step under way (from 1), for a watchdog on another thread; 0 between runs.
  const std::atomic<int>& stepUnderWay() const { return stepUnderWay_; }
  // The commands that the current run has sent so far, one a line, as a
  // scenario holds them: what a crash leaves to repeat it.
  const std::string& transcript() const { return transcript_; }

 private:
  // Runs one step in `outcome`; false when it broke the promise or was wrong.
  bool runStep(class Interpreter& interpreter, const Step& step, RunOutcome& outcome);

  Host& host_;
  Console& console_;
  std::atomic<int> stepUnderWay_{0};
  std::string transcript_;
};

// The machine's routes, filters and counts as a 16-digit digest, with how
// many routes and filters it holds: the same text on both machines for the
// same state. Filter ids and the order of the table play no part.
std::string stateDigest(const MachineState& state);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_STEPRUNNER_H_
