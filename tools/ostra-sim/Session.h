// One run of the simulator host: a handle opened on a fresh simulated
// machine, the commands of a scenario file or of standard input, and the
// handle uninitialized at the end, however the run ended.
#ifndef OSTRA_TOOLS_OSTRASIM_SESSION_H_
#define OSTRA_TOOLS_OSTRASIM_SESSION_H_

#include <string>

#include "Message.h"

namespace ostra::sim {

struct SessionOptions {
  Channel traceLevel = Channel::kNotice;  // trace lines printed: this level and the ones before
  bool json = false;                      // the final state as JSON on standard output
};

// Exit codes of a run.
constexpr int kRunPassed = 0;
constexpr int kRunFailed = 1;    // an expectation did not hold, or the library did not start
constexpr int kRunBadInput = 2;  // the scenario or the command line is wrong

// Runs the scenario file at `path`; an empty path reads standard input. A
// file, or standard input that is no terminal, ends at its first bad line
// or failed expectation; at a terminal each line is prompted for, and a bad
// line is reported and the session goes on. The exit code is the worst
// outcome seen.
int runSession(const std::string& path, const SessionOptions& options);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_SESSION_H_
