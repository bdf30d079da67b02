// ostra-sim: runs libostra.so on the simulated machine, as a host would,
// with the commands of a scenario file or typed at a prompt.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include "Compress.h"
#include "Explore.h"
#include "Session.h"
#include "Values.h"

namespace {

constexpr char kUsage[] =
    "usage: ostra-sim [--trace LEVEL] [--json] [run SCENARIO]\n"
    "       ostra-sim compress FILE|-\n"
    "       ostra-sim explore [--seed N] [--steps N] [--handles N] [--time S] ...\n"
    "\n"
    "  run SCENARIO     run the commands of a scenario file; without it, read them\n"
    "                   from standard input (with a prompt at a terminal)\n"
    "  compress FILE    print a list as the library files it: compressed, one\n"
    "                   canonical text per line (- reads standard input)\n"
    "  explore          run worlds drawn from seeds and check the library's promise\n"
    "                   after every step ('ostra-sim explore --help')\n"
    "  --trace LEVEL    print trace lines up to LEVEL: error, event, notice (the\n"
    "                   default), debug or verbose\n"
    "  --json           print the final routes, filters and counts, and those that\n"
    "                   Uninitialize left, as JSON on standard output; command\n"
    "                   output goes to standard error\n";

// Returns the exit code for bad input, so that main can report and leave in one statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "ostra-sim: %s\n%s", message.c_str(), kUsage);
  return ostra::sim::kRunBadInput;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Line ends as they are written, so that a run prints the same on both machines.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Only the exact form, compress and one argument, runs here. Anything else with that word, such
  // as a missing file or an option before it, reaches the loop below and gets its own message
  // there.
  if (argc == 3 && std::strcmp(argv[1], "compress") == 0) return ostra::sim::runCompress(argv[2]);
  // Everything after the word goes on unread, so explore handles its own options, --help included.
  if (argc >= 2 && std::strcmp(argv[1], "explore") == 0) {
    return ostra::sim::runExplore(argc - 2, argv + 2);
  }

  ostra::sim::SessionOptions options;
  std::string scenario;
  bool run = false;
  // Arguments are read from left to right and the first error ends the run, so --help after a bad
  // argument is not reached. Options may stand before or after run SCENARIO.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--json") {
      options.json = true;
    } else if (argument == "--trace") {
      if (i + 1 == argc) return usageError("--trace needs a level");
      // The increment consumes the level, so that the loop does not read it as an argument of its
      // own.
      if (!ostra::sim::readTraceLevel(argv[++i], options.traceLevel)) {
        return usageError(std::string("'") + argv[i] + "' is not a trace level");
      }
    } else if (argument == "run" && !run) {
      if (i + 1 == argc) return usageError("run needs a scenario file");
      run = true;
      // Whatever follows run is taken as the file name, even if it looks like an option.
      scenario = argv[++i];
    } else if (argument == "compress") {
      return usageError("compress takes one file and no options");
    } else {
      return usageError("unexpected '" + argument + "'");
    }
  }
  // Without run the scenario name is still empty here, which stands for reading the commands from
  // standard input.
  return ostra::sim::runSession(scenario, options);
}
