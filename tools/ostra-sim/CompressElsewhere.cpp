// ostra-sim.exe drives ostra.dll alone: the compress command, which reads
// lists with the address code itself, is the Linux ostra-sim's.
#include <cstdio>

#include "Compress.h"
#include "Session.h"

namespace ostra::sim {

int runCompress(const char*) {
  std::fputs("ostra-sim: compress is a command of the Linux ostra-sim only\n", stderr);
  return kRunBadInput;
}

}  // namespace ostra::sim
