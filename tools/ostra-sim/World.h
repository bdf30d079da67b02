// A world drawn from a seed, and the steps that happen in it: a host that
// makes and ends handles, sets lists, enables, disables, moves tunnels,
// validates, dials and hangs up; other software that adds and deletes
// routes (defaults included), adds block rules, connects, crashes and
// starts again, lets time pass; and platform calls that fail for a while.
// Each step is a few scenario commands. The same seed draws the same world
// and, given the same machine, the same steps.
#ifndef OSTRA_TOOLS_OSTRASIM_WORLD_H_
#define OSTRA_TOOLS_OSTRASIM_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "MachineView.h"

namespace ostra::sim {

using Words = std::vector<std::string>;

struct Step {
  int handle = 0;            // the handle whose exports the step calls; 0: none
  std::vector<Words> lines;  // the scenario commands, in order
};

// Which steps a world holds. Under Wine the library runs against the real
// clock and in ostra-sim.exe's own process, so the portable mix leaves out
// what only the simulated machine does alike: moving the clock (`advance`
// and hang-up delays would wait in real time) and a process that ends and
// another that starts (`end-process`, `start`); and faults of the calls
// that only it answers (kernel32, ws2_32, rpcrt4).
enum class StepMix { kFull, kPortable };

// What the generator may look at before drawing a step.
struct WorldNow {
  std::vector<RouteRow> routes;
  std::vector<bool> live;  // by handle number - 1
};

class World {
 public:
  World(uint64_t seed, int handles, StepMix mix);

  // The machine's own routes, before the first step: its default routes and
  // a few on-link networks.
  Step setup();
  // The next step, drawn against what the machine holds now.
  Step next(const WorldNow& now);

 private:
  uint64_t draw();                       // the next number of the seed's sequence
  uint32_t below(uint32_t bound);        // 0 to bound - 1
  bool chance(uint32_t percent);
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(static_cast<uint32_t>(items.size()))];
  }

  int drawHandle(const WorldNow& now);
  Words drawList(const char* name, int handle);
  // The handle whose lists a prefix belongs to, when handles do not share them.
  int ownerOf(const std::string& destination) const;
  Step drawLists(int handle);
  Step drawRoute(const WorldNow& now);
  Step drawFault(const WorldNow& now);
  std::string drawTunnel();
  // Sets the world's tunnels as a handle's forwarding interfaces.
  void useTunnels(std::vector<Words>& lines) const;
  // A step of a handle that is not live makes it first, with the world's tunnels.
  Step withNewHandle(Step step, const WorldNow& now);

  uint64_t state_;
  const int handles_;
  const StepMix mix_;
  // This world's share of the address forms, drawn once from the seed.
  std::vector<std::string> lines_;         // list lines, odd forms included
  std::vector<std::string> addresses_;     // what other software connects to
  std::vector<std::string> destinations_;  // routes and block rules of other software
  // The tunnel of each family (IPv4, IPv6) that the handles use, or "none".
  std::string tunnels_[2];
  // Faults that last until their steps are up.
  struct Ending {
    std::string call;
    uint32_t steps;
  };
  std::vector<Ending> ending_;
  // Faults of a number of calls that may not have run out yet.
  std::vector<std::string> counted_;
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_WORLD_H_
