// Reactions to changes of the routing table: a managed route that goes away is
// blocked around and put back, our own route coming back lifts the block, and
// a route for a managed address over another interface is removed. Addresses
// whose route keeps being removed are left to the other software for a while.
#include <memory>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessRoutes.h"
#include "platform/ErrorCodes.h"
#include "platform/RoutingTableSnapshot.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// Whether the table now holds a route to the address over the interface.
// A removal can be handled after a rule application has already put the
// route back; the route in place is then still ours.
bool routeInTable(IRoutingTable& routes, const std::string& addressText, uint16_t family,
                  uint32_t interfaceIndex) {
  const RoutingTableSnapshot snapshot = RoutingTableSnapshot::read(routes, family);
  if (snapshot.result() != kErrorSuccess) return false;
  for (uint32_t i = 0; i < snapshot.size(); ++i) {
    const RouteRow& row = snapshot[i];
    if (row.interfaceIndex != interfaceIndex) continue;
    std::string text;
    if (entryTextOfRoute(row.destinationPrefix, text) && text == addressText) return true;
  }
  return false;
}

}  // namespace

// The entry's interface is that of its latest route attempt, which stays
// when the family's forwarding interface moves or goes: a route over it is
// the entry's own while the entry is routed (over its tunnel, or over
// another handle's that holds the route), or while it is still the
// forwarding interface. Another program's route over a tunnel that the
// handle has left is not, nor is the handle's removal of its old route a
// removal by other software.
bool Blocker::isOwnRoute(const ManagedAddress& entry, const RouteRow& row) const {
  if (row.interfaceIndex != entry.route.interfaceIndex()) return false;
  uint32_t forwardingIndex;
  return entry.route.inPlace() ||
         (forwardingInterfaces_.of(static_cast<uint16_t>(entry.address.family), forwardingIndex) &&
          row.interfaceIndex == forwardingIndex);
}

void Blocker::reactToRouteRemoved(const RouteRow& row) {
  static constexpr char kScope[] = "Blocker::scheduledHandleRouteRemoved";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope)) return;

  IpAddressRecord record;
  fromIpAddressPrefix(row.destinationPrefix, record);
  std::string text;
  formatAddress(record, text);
  // Taken whatever the route was to this handle, so that each removal by
  // another handle is told once.
  const bool byAnotherHandle =
      ProcessRoutes::instance().takeRemovalByAnotherHandle(text, row.interfaceIndex, this);

  std::shared_ptr<ManagedAddress> shared;
  if (!findFilterEntry(row.destinationPrefix, shared)) {
    tracer_.notice(u"route for %S was removed, but it isn't a route that we manage", text.c_str());
    strayRouteGone(text, row.interfaceIndex);
    return;
  }
  ManagedAddress& entry = *shared;
  if (!isOwnRoute(entry, row)) {
    strayRouteGone(text, row.interfaceIndex);
    tracer_.notice(
        u"somebody removed a route for an ip address we manage (%S), but for a different "
        u"interface (%u), so do nothing.",
        text.c_str(), row.interfaceIndex);
    return;
  }
  loseRoute(entry, text);
  if (!enabled_) {
    tracer_.notice(
        u"route for %S was removed; it's an address we manage, but no action will be taken "
        u"because we aren't enabled.",
        text.c_str());
    return;
  }

  // A window opens with the first removal; reaching the threshold within it
  // hands the address to the other software until the window ends, and one
  // more removal meanwhile ends that at once. A removal by another handle of
  // this process is none of other software's, and is not counted.
  bool managedByOtherSoftware;
  if (byAnotherHandle) {
    managedByOtherSoftware = isManagedByOtherSoftware(text);
  } else {
    const int64_t now = unixNow();
    managedByOtherSoftware = RouteRemovalTracker::isManagedByOtherSoftware(
        removalTracker_.recordRemoval(text, now), now);
  }

  tracer_.notice(
      u"route for %S was removed; it's an address we manage, so create a block rule for it",
      text.c_str());
  if (shouldBlockIfNotForwarded(entry, forwardingInterfaces_) && !managedByOtherSoftware) {
    static_cast<void>(addBlock(entry, TraceSuccess::kYes));
    if (entry.route.wanted()) addRoute(entry, TraceSuccess::kYes);
  } else if (routeInTable(platform_.routes, text, static_cast<uint16_t>(entry.address.family),
                          row.interfaceIndex)) {
    // Left alone, a route of ours put back meanwhile must stay known, so
    // that it is removed with the others.
    takeRoute(entry, text, row.interfaceIndex);
  }
}

void Blocker::reactToRouteAdded(const RouteRow& row) {
  static constexpr char kScope[] = "Blocker::scheduledHandleRouteAdded";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope)) return;
  if (shuttingDown_) return;

  std::shared_ptr<ManagedAddress> shared;
  if (!findFilterEntry(row.destinationPrefix, shared)) return;
  ManagedAddress& entry = *shared;
  std::string text;
  formatAddress(entry.address, text);

  // A route over the family's forwarding interface serves the entry whoever
  // added it, as rule application and validation take it: another handle of
  // this process with the same tunnel, routing the address on demand, must
  // not have its route removed as unexpected.
  uint32_t forwardingIndex;
  if (enabled_ && !entry.route.inPlace() &&
      forwardingInterfaces_.of(static_cast<uint16_t>(entry.address.family), forwardingIndex) &&
      forwardingIndex != kNoInterface) {
    if (row.interfaceIndex == forwardingIndex) {
      takeRoute(entry, text, forwardingIndex);
    } else if (mayUseAnotherHandlesRoute(entry) &&
               isAnotherHandlesRoute(text, row.interfaceIndex)) {
      // Another handle's route over its own tunnel serves the entry too, as
      // the address's one route.
      useAnotherHandlesRoute(entry, text, row.interfaceIndex, TraceSuccess::kYes);
      return;
    }
  }

  if (isOwnRoute(entry, row)) {
    tracer_.event(u"route was added by us, removing block for %S", text.c_str());
    liftBlockOfRoutedEntry(entry, text, TraceSuccess::kYes);
    return;
  }

  // Otherwise another handle's route is that handle's to keep and remove,
  // also when this handle is told of it only after its removal.
  if (ProcessRoutes::instance().addedByAnotherHandle(text, row.interfaceIndex, this)) {
    leaveToAnotherHandle(text, row.interfaceIndex);
    // A route that the entry still wants and lacks is tried again, as at the
    // report of another program's route: that another handle took the route
    // away first does not make this handle's route less wanted.
    if (mayUseAnotherHandlesRoute(entry) && entry.route.wanted() && !entry.route.inPlace() &&
        shouldBlockIfNotForwarded(entry, forwardingInterfaces_)) {
      static_cast<void>(addBlock(entry, TraceSuccess::kYes));
      addRoute(entry, TraceSuccess::kYes);
    }
    return;
  }
  // A route over the tunnel of another enabled handle is that handle's to
  // take up as its own or to remove, whichever of the two hears of it first.
  if (ProcessRoutes::instance().isAnotherHandlesTunnel(static_cast<uint16_t>(entry.address.family),
                                                       row.interfaceIndex, this)) {
    tracer_.event(
        u"route for %S via interface %u is over the tunnel of another handle of this process; "
        u"left to that handle",
        text.c_str(), row.interfaceIndex);
    return;
  }

  tracer_.event(
      u"route was added with unexpected interface index for %S, so add a block rule and remove "
      u"the route...",
      text.c_str());
  // Blocked first, so that nothing leaves by the other interface meanwhile.
  if (!entry.route.inPlace() && shouldBlockIfNotForwarded(entry, forwardingInterfaces_)) {
    static_cast<void>(addBlock(entry, TraceSuccess::kYes));
    if (entry.route.wanted()) addRoute(entry, TraceSuccess::kYes);
  }
  // A route that the entry has just taken up as its own (it was over the
  // forwarding interface) stays.
  if (entry.route.inPlace() && isOwnRoute(entry, row)) return;
  if (!isManagedByOtherSoftware(text)) removeRouteForOtherInterface(entry, row);
}

void Blocker::reactToRouteParamChange(const RouteRow&) {
  static constexpr char kScope[] = "Blocker::scheduledHandleRouteParamChanged";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope)) return;
  tracer_.event(u"somebody change a route");
}

}  // namespace ostra
