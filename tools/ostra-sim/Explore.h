// ostra-sim explore: runs worlds drawn from seeds against the library and
// checks its promise after every step. For each seed it prints the digest
// of the state the machine ends in; on the first broken promise it prints
// the seed, the step and the invariant, shrinks the run, writes it as a
// scenario that `ostra-sim run` replays to the same failure, and exits 1.
#ifndef OSTRA_TOOLS_OSTRASIM_EXPLORE_H_
#define OSTRA_TOOLS_OSTRASIM_EXPLORE_H_

namespace ostra::sim {

// The arguments after "explore". Exit codes: 0 every seed kept the promise,
// 1 one broke it, 2 the command line is wrong.
int runExplore(int argc, char** argv);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_EXPLORE_H_
