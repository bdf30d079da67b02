// What the Blockers of processes that have ended left in the filtering
// engine: their sublayers, known by the owner mark, with every filter in
// them. A process that dies without Uninitialize leaves them (the session is
// not dynamic), and since each handle makes a sublayer key of its own, no
// later handle would ever find them otherwise.
//
// The sweep removes the filters, then the sublayer, of each marked sublayer
// whose owner no longer runs: no process has its id, or the one that has it
// was created at another time. A sublayer whose owner runs, or whose owner
// cannot be told, and a sublayer without our mark are never touched. Every
// failure is traced and the sweep goes on with the rest; it never fails as a
// whole.
//
// The filters of every ended sublayer are found in one enumeration per layer,
// so that the sweep's cost grows with the filters on the machine, not with
// them times the ended sublayers. Another host that sweeps the same
// leftovers at the same time is no failure: a filter or sublayer that is
// gone already counts as removed.
#ifndef OSTRA_LEFTOVERS_LEFTOVERSWEEP_H_
#define OSTRA_LEFTOVERS_LEFTOVERSWEEP_H_

#include <cstdint>
#include <vector>

#include "platform/OwnerMark.h"
#include "platform/Platform.h"
#include "trace/Tracer.h"

namespace ostra {

class LeftoverSweep {
 public:
  // `session` is an open engine session.
  LeftoverSweep(Platform& platform, Handle session, const Tracer& tracer);

  void run();

 private:
  struct MarkedSubLayer {
    Guid key;
    OwnerMark owner;
  };
  enum class Owner { kRunning, kEnded, kUnknown };

  // An ended sublayer and the ids of the filters found in it.
  struct Leftover {
    MarkedSubLayer subLayer;
    std::vector<uint64_t> filters;
  };

  // The marked sublayers that the enumeration found before it ended or failed.
  std::vector<MarkedSubLayer> markedSubLayers();
  Owner ownerOf(const OwnerMark& mark);
  // Appends to each leftover the ids of its filters at one layer; false,
  // after an error trace, when they cannot all be read.
  bool collectFilters(const Guid& layer, std::vector<Leftover>& leftovers);
  void remove(const Leftover& leftover);

  Platform& platform_;
  Handle session_;
  const Tracer& tracer_;
};

}  // namespace ostra

#endif  // OSTRA_LEFTOVERS_LEFTOVERSWEEP_H_
