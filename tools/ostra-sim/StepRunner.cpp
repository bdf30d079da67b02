/*
 * Drives the library through a list of steps and records what happened. A run clears the
 * transcript, starts the host, passes steps to runStep until one returns false, and then stops the
 * host and releases its ended handles. explore draws each step from the world after looking at the
 * machine as the previous step left it, while replay takes its steps from the caller. The
 * transcript belongs to the latest run only, so it has to be read before the next one starts.
 */
#include "StepRunner.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Interpreter.h"
#include "IpNetwork.h"
#include "Words.h"

namespace ostra::sim {

namespace {

// The step that uninitializes every live handle, as a host that ends does.
Step teardownStep() {
  Step step;
  step.lines.push_back({"stop"});
  return step;
}

// `live` is indexed from 0 and handles are numbered from 1, so live[0] tells of handle 1.
WorldNow nowOf(const Host& host) {
  WorldNow now;
  now.routes = readRoutes();
  for (int number = 1; number <= Host::kHandles; ++number) now.live.push_back(host.live(number));
  return now;
}

// Text that does not read as a network passes through unchanged.
std::string portable(const std::string& text) {
  IpNetwork network;
  return readIpNetwork(text, network) ? network.portableText() : text;
}

}  // namespace

StepRunner::StepRunner(Host& host, Console& console) : host_(host), console_(console) {}

// The step is added to `outcome` before it runs, so the step that ends a run is always the last
// one listed. Its number is its place in that list, counted from 1.
bool StepRunner::runStep(Interpreter& interpreter, const Step& step, RunOutcome& outcome) {
  const int number = static_cast<int>(outcome.steps.size()) + 1;
  stepUnderWay_ = number;
  outcome.steps.push_back(step);
  std::vector<Words>& commands = outcome.commands.emplace_back();
  transcript_ += "# step " + std::to_string(number) + "\n";
  auto execute = [&](const Words& words) {
    // Written down before the command runs, so that one which crashes or hangs is on record too.
    commands.push_back(words);
    transcript_ += joinWords(words) + "\n";
    const Status status = interpreter.execute(words, 0);
    if (status.kind() == Status::Kind::kBadInput) {
      outcome.badStep = "step " + std::to_string(number) + ": " + status.message();
    }
    return status;
  };
  // A step of a handle that is not live makes it first; one whose handle
  // cannot be made (a fault fails Initialize) calls nothing.
  bool callable = true;
  if (step.handle != 0 && (host_.inUse() != step.handle || !host_.live(step.handle))) {
    if (!execute({"handle", std::to_string(step.handle)}).isOk()) return false;
    callable = host_.live(step.handle);
  }
  if (callable) {
    for (const Words& words : step.lines) {
      if (!execute(words).isOk()) return false;
      // A host whose Initialize failed has no handle to call on with.
      if ((words[0] == "start" || words[0] == "handle") && !host_.live(host_.inUse())) break;
    }
  }
  // Reached even when a handle that could not be made left the step's own lines uncalled: the
  // promise must hold then as well.
  const Status checked = execute({"expect", "promise"});
  // The checker has read the messages of the step; nothing asks for them again.
  host_.forgetMessagesBefore(interpreter.promise().messagesRead());
  if (checked.isOk()) return true;
  // Bad input is already told in `badStep` and counts as no violation. A failed check for which
  // the interpreter names no broken promise is filed under kNoHang, with the text of the check.
  if (outcome.badStep.empty()) {
    outcome.violation = interpreter.brokenPromise();
    if (!outcome.violation) outcome.violation = Violation{invariant::kNoHang, checked.message()};
    outcome.brokenAt = number;
  }
  return false;
}

// The setup and the teardown come on top of `count`: with a count of 10, an unbroken run has 12
// steps, the setup as step 1 and the teardown as step 12.
RunOutcome StepRunner::explore(World& world, uint32_t count) {
  RunOutcome outcome;
  transcript_.clear();
  host_.start(console_, Channel::kVerbose);
  {
    // The inner scope ends the interpreter, which works on the host, before the host is stopped.
    Interpreter interpreter(host_, console_, "");
    bool going = runStep(interpreter, world.setup(), outcome);
    for (uint32_t i = 0; going && i < count; ++i) {
      going = runStep(interpreter, world.next(nowOf(host_)), outcome);
    }
    if (going) {
      // Has to be read before the teardown changes the machine; it is cleared again below if the
      // teardown breaks the promise.
      outcome.endState = stateDigest(readMachineState());
      going = runStep(interpreter, teardownStep(), outcome);
      if (going) outcome.afterUninitialize = stateDigest(readMachineState());
    }
    if (!going) outcome.endState.clear();
  }
  host_.stop();
  host_.releaseEndedHandles();
  // Reset only after the stop, so that a stop which hangs still shows a step under way to the
  // watchdog.
  stepUnderWay_ = 0;
  return outcome;
}

// Adds no teardown of its own, since a run of explore that got that far lists it among its steps.
// Both digests stay empty here.
RunOutcome StepRunner::replay(const std::vector<Step>& steps) {
  RunOutcome outcome;
  transcript_.clear();
  host_.start(console_, Channel::kVerbose);
  {
    Interpreter interpreter(host_, console_, "");
    for (const Step& step : steps) {
      if (!runStep(interpreter, step, outcome)) break;
    }
  }
  host_.stop();
  host_.releaseEndedHandles();
  stepUnderWay_ = 0;
  return outcome;
}

std::string stateDigest(const MachineState& state) {
  std::vector<std::string> lines;
  for (const RouteRow& route : state.routes) {
    lines.push_back("route " + portable(route.destination) + " " +
                    std::to_string(route.interfaceIndex) + " " + std::to_string(route.metric) +
                    " " + std::to_string(route.protocol) + " " + portable(route.nextHop));
  }
  for (const FilterRow& filter : state.filters) {
    lines.push_back("filter " + filter.layer + " " + filter.action + " " +
                    portable(filter.condition) + " " + filter.name);
  }
  // Sorting takes the table order out of the digest. The counts are added afterwards and keep the
  // order in which the state lists them.
  std::sort(lines.begin(), lines.end());
  for (const CountRow& count : state.counts) {
    lines.push_back(std::string("count ") + count.name + " " + std::to_string(count.value));
  }
  // FNV-1a, 64 bits.
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (const std::string& line : lines) {
    // The newline marks where a line ends, so "ab", "c" and "a", "bc" feed different bytes to the
    // hash.
    for (unsigned char c : line + "\n") {
      hash ^= c;
      hash *= 0x100000001B3ULL;
    }
  }
  // The longest text has 76 characters, with two counts of 20 digits each, so it fits with its
  // terminator.
  char text[80];
  std::snprintf(text, sizeof text, "%016" PRIx64 " (%zu routes, %zu filters)", hash,
                state.routes.size(), state.filters.size());
  return text;
}

}  // namespace ostra::sim
