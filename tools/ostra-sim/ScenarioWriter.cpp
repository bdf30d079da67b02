/*
 * Builds the scenario as a list of lines, so that the list's size gives the failing line's number
 * before the text is joined.
 */
#include "ScenarioWriter.h"

#include "Words.h"

namespace ostra::sim {

std::string scenarioText(const RunOutcome& run, const ScenarioOrigin& origin, int& failingLine) {
  // The run must hold a violation; it is dereferenced unchecked.
  const Violation& violation = *run.violation;
  std::vector<std::string> lines = {
      "# exit: 1",
      "# stderr: the promise is broken: " + violation.invariant + ":",
      "# Found by " + origin.command + " at step " + std::to_string(origin.foundAtStep) +
          ", shrunk to " + std::to_string(run.steps.size()) + " steps.",
      "# At step " + std::to_string(run.brokenAt) + ": " + violation.invariant + ": " +
          violation.detail,
  };
  for (size_t step = 0; step < run.commands.size(); ++step) {
    lines.push_back("# step " + std::to_string(step + 1));
    for (const Words& words : run.commands[step]) lines.push_back(joinWords(words));
  }
  // Counted from 1, as each entry is one line: 4 header lines, a step comment and 2 commands give
  // 7. Nothing here adds `expect promise`, so it must come last in run.commands.
  failingLine = static_cast<int>(lines.size());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace ostra::sim
