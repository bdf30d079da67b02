// The routes that the handles of this process hold over their own tunnels,
// each with the handles that hold it, and the removals of routes by these
// handles that the other handles are still to be told of. One handle's route
// is not foreign to another: it is neither removed as unexpected nor, once
// removed, taken for a removal by other software.
//
// One route per destination: the first handle to claim a destination routes
// it over its tunnel, and a handle that claims it later over another tunnel
// uses that route instead of adding its own. Handles on the same tunnel hold
// the route together, and it is deleted only by the last of them.
//
// It knows the tunnels of the enabled handles too: a route that other
// software adds over one is that handle's to take up or remove, not another
// handle's to remove as unexpected, whichever hears of it first.
#ifndef OSTRA_BLOCKER_PROCESSROUTES_H_
#define OSTRA_BLOCKER_PROCESSROUTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Mutex.h"

namespace ostra {

class Blocker;

class ProcessRoutes {
 public:
  // Never destroyed, so that a worker that ends while the process ends
  // finds the table still there.
  static ProcessRoutes& instance();

  // The handle's route-change reports are on, or off: while they are on, it
  // is told which removals are other handles'.
  // `processId` is the handle's process: under a machine whose processes end
  // and begin while this one lives on (the simulated one), what the handles
  // of an ended process held is nobody's, and goes when the first handle of
  // the next one listens.
  void listen(const Blocker* handle, uint32_t processId);
  void stopListening(const Blocker* handle);

  // `holder` is to route `destination` (an address's canonical text) over
  // `interfaceIndex`, its tunnel. Returns the interface of the route that
  // the destination has from this process: `interfaceIndex`, which `holder`
  // now holds, alone or with other handles on that tunnel; or the tunnel of
  // another handle that holds a route for it already, and `holder` holds
  // nothing.
  uint32_t claim(std::string_view destination, uint32_t interfaceIndex, const Blocker* holder);
  // `holder` holds the route no longer (it has gone, or is not wanted).
  void release(std::string_view destination, uint32_t interfaceIndex, const Blocker* holder);

  // Whether a handle other than `asker` holds the route.
  bool heldByAnotherHandle(std::string_view destination, uint32_t interfaceIndex,
                           const Blocker* asker);
  // The same, for a report of the route's addition: also true when `asker`
  // is still to be told of the route's removal by another handle, since the
  // report of an addition comes before that of a later removal.
  bool addedByAnotherHandle(std::string_view destination, uint32_t interfaceIndex,
                            const Blocker* asker);

  // `remover` deletes the route: each other handle that listens gets one
  // report of a removal that is not other software's. Told before the
  // deletion, since the reports may be handled before it returns; withdrawn
  // when it fails.
  void removed(std::string_view destination, uint32_t interfaceIndex, const Blocker* remover);
  void withdrawRemoval(std::string_view destination, uint32_t interfaceIndex,
                       const Blocker* remover);
  // For `asker`'s report of the route's removal: true, once for each such
  // removal, when another handle of this process made it.
  bool takeRemovalByAnotherHandle(std::string_view destination, uint32_t interfaceIndex,
                                  const Blocker* asker);

  // The handle is enabled with these tunnels (kNoInterface: none for the
  // family), or not enabled.
  void setTunnels(const Blocker* handle, uint32_t ipv4Index, uint32_t ipv6Index);
  void clearTunnels(const Blocker* handle);
  // Whether a handle other than `asker` is enabled with `interfaceIndex` as
  // its tunnel for the family.
  bool isAnotherHandlesTunnel(uint16_t family, uint32_t interfaceIndex, const Blocker* asker);

  // Everything of a handle that goes.
  void removeAll(const Blocker* handle);

 private:
  ProcessRoutes() = default;

  // Found by any text, without making a string of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  template <typename Value>
  using ByText = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  struct HeldRoute {
    uint32_t interfaceIndex;
    std::vector<const Blocker*> holders;  // never empty
  };
  struct UntoldRemoval {
    const Blocker* listener;
    uint32_t interfaceIndex;
    uint32_t count;
  };

  struct Tunnels {
    const Blocker* handle;
    uint32_t ipv4Index;
    uint32_t ipv6Index;
  };

  bool heldByAnother(std::string_view destination, uint32_t interfaceIndex, const Blocker* asker)
      REQUIRES(lock_);

  Mutex lock_;
  ByText<HeldRoute> routes_ GUARDED_BY(lock_);
  std::vector<const Blocker*> listeners_ GUARDED_BY(lock_);
  ByText<std::vector<UntoldRemoval>> untold_ GUARDED_BY(lock_);
  std::vector<Tunnels> tunnels_ GUARDED_BY(lock_);  // of the enabled handles
  uint32_t processId_ GUARDED_BY(lock_) = 0;  // of the latest handle to listen
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_PROCESSROUTES_H_
