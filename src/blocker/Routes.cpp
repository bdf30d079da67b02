// Managed routes: a route to exactly an entry's prefix over its family's
// forwarding interface, and the removal of such routes over any interface.
#include <new>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessRoutes.h"
#include "platform/ErrorCodes.h"
#include "platform/RouteLookup.h"
#include "trace/HostCall.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// A route that is not there: either code, by the platform's version.
bool isRouteGone(uint32_t result) {
  return result == kErrorFileNotFound || result == kErrorNotFound;
}

}  // namespace

RouteRow Blocker::managedRouteRow(const ManagedAddress& entry, uint32_t interfaceIndex) {
  RouteRow defaults{};
  platform_.routes.InitializeIpForwardEntry(&defaults);
  return ostra::managedRouteRow(defaults, entry.address, interfaceIndex);
}

void Blocker::addRoute(ManagedAddress& entry, TraceSuccess traceSuccess) {
  if (!enabled_ || entry.route.inPlace()) return;

  ScopeTrace scope(&tracer_, "Blocker::addRoute", platform_.kernel);

  std::string text;
  formatAddress(entry.address, text);
  uint32_t interfaceIndex;
  const char16_t* addedMessage;
  const char16_t* failedMessage;
  if (entry.address.family == kAfInet) {
    interfaceIndex = forwardingInterfaces_.ipv4();
    addedMessage = u"added IPv4 route for %S via interface %d";
    failedMessage = u"failed to add IPv4 route for %S via interface %d";
  } else if (entry.address.family == kAfInet6) {
    interfaceIndex = forwardingInterfaces_.ipv6();
    addedMessage = u"added IPv6 route for %S via interface %d";
    failedMessage = u"failed to add IPv6 route for %S via interface %d";
  } else {
    tracer_.error(u"unsupported protocol family: %u", entry.address.family);
    return;
  }
  if (interfaceIndex == kNoInterface) {
    tracer_.notice(u"forwarding interface not available; can not add route for %S", text.c_str());
    return;
  }

  // Recorded before the attempt, so that it also holds when the attempt is
  // refused or fails.
  entry.route.attempt(interfaceIndex);
  if (isManagedByOtherSoftware(text)) {
    tracer_.notice(
        u"attempting to add a route for address that is being managed by other software: %S",
        text.c_str());
    return;
  }

  // The route that another handle of this process holds over its own tunnel
  // stays the address's one route and serves this entry too.
  const uint32_t processRoute = ProcessRoutes::instance().claim(text, interfaceIndex, this);
  if (processRoute != interfaceIndex) {
    entry.route.want();
    useAnotherHandlesRoute(entry, text, processRoute, traceSuccess);
    if (routedAddressCallback_ != nullptr) callHost(routedAddressCallback_, text.c_str());
    return;
  }

  const uint32_t result =
      platform_.routes.CreateIpForwardEntry2(managedRouteRow(entry, interfaceIndex));
  if (result == kErrorSuccess || result == kErrorObjectAlreadyExists) {
    entry.route.added();
    if (traceSuccess == TraceSuccess::kYes)
      tracer_.event(addedMessage, text.c_str(), static_cast<int>(interfaceIndex));
    if (routedAddressCallback_ != nullptr) callHost(routedAddressCallback_, text.c_str());
    // A route that was in place already brings no notification that would
    // lift the block rule, so it is lifted here.
    if (result == kErrorObjectAlreadyExists) liftBlockOfRoutedEntry(entry, text, traceSuccess);
  } else {
    entry.route.failed();
    ProcessRoutes::instance().release(text, interfaceIndex, this);
    tracer_.error(failedMessage, text.c_str(), static_cast<int>(interfaceIndex));
  }
}

void Blocker::removeRoute(ManagedAddress& entry, TraceSuccess traceSuccess, RouteLookup& table) {
  if (!entry.route.inPlace()) return;

  ScopeTrace scope(&tracer_, "Blocker::removeRoute", platform_.kernel);

  std::string text;
  formatAddress(entry.address, text);
  // A route that another handle of this process holds too, or whose tunnel
  // is another handle's, stays for that handle.
  if (isAnotherHandlesRoute(text, entry.route.interfaceIndex())) {
    loseRoute(entry, text);
    if (traceSuccess == TraceSuccess::kYes) {
      tracer_.event(u"route for %S via interface %u stays for another handle of this process",
                    text.c_str(), entry.route.interfaceIndex());
    }
    return;
  }
  // Let go before it goes: another handle that wants the address meanwhile
  // routes it itself instead of using a route that is going.
  loseRoute(entry, text);
  uint32_t result = deleteRoute(text, managedRouteRow(entry, entry.route.interfaceIndex()));
  // The route that the entry holds may be one that somebody else put over
  // the interface through a gateway, which the on-link row does not name: it
  // goes with the table's row.
  if (isRouteGone(result)) {
    IpAddressPrefix destination{};
    toIpAddressPrefix(entry.address, destination);
    if (const RouteRow* held = table.find(destination, entry.route.interfaceIndex())) {
      result = deleteRoute(text, *held);
    }
  }
  if (result == kErrorSuccess || isRouteGone(result)) {
    // The route stays wanted, so that a lost route is put back.
    if (result == kErrorSuccess && traceSuccess == TraceSuccess::kYes) {
      tracer_.event(u"removed route for %S", text.c_str());
    }
  } else {
    takeRoute(entry, text, entry.route.interfaceIndex());
    tracer_.error(u"failed to remove route for %S; err: %u", text.c_str(), result);
  }
}

void Blocker::keepRouteForRetry(const std::shared_ptr<ManagedAddress>& entry,
                                std::string_view text) {
  const uint32_t interfaceIndex = entry->route.interfaceIndex();
  loseRoute(*entry, text);
  // Without memory for it the route stays behind, as it would without the try.
  try {
    keptRoutes_.push_back({entry, interfaceIndex});
  } catch (const std::bad_alloc&) {
  }
}

void Blocker::retryKeptRoutes(RouteLookup& table) {
  // Each failure was traced when it happened; one that fails again is kept
  // for the next try. Compacted by hand, not by erase_if: to the analysis its
  // predicate would be a function of its own, off the worker.
  auto kept = keptRoutes_.begin();
  for (KeptRoute& route : keptRoutes_) {
    const ManagedAddress& entry = *route.entry;
    std::string text;
    formatAddress(entry.address, text);
    // The route that serves its entry again, or another handle now, stays.
    const bool servesAgain =
        entry.route.inPlace() && entry.route.interfaceIndex() == route.interfaceIndex;
    if (servesAgain || isAnotherHandlesRoute(text, route.interfaceIndex)) continue;
    // Over the family's tunnel it serves the entry that lists the address
    // now, also one filed since it was kept: deleted and added again, its
    // removal would be reported after the addition, as somebody else's.
    const std::shared_ptr<ManagedAddress> listed = entryTable_.find(CanonicalText(text));
    uint32_t tunnel;
    if (enabled_ && listed != nullptr && !listed->stale &&
        forwardingInterfaces_.of(entry.address.family, tunnel) && tunnel == route.interfaceIndex) {
      if (!listed->route.inPlace()) takeRoute(*listed, text, route.interfaceIndex);
      if (listed->route.interfaceIndex() == route.interfaceIndex) continue;
    }
    uint32_t result = deleteRoute(text, managedRouteRow(entry, route.interfaceIndex));
    if (isRouteGone(result)) {
      IpAddressPrefix destination{};
      toIpAddressPrefix(entry.address, destination);
      if (const RouteRow* held = table.find(destination, route.interfaceIndex)) {
        result = deleteRoute(text, *held);
      }
    }
    if (result != kErrorSuccess && !isRouteGone(result)) {
      // Never moved onto itself, which would leave it empty.
      if (&*kept != &route) *kept = std::move(route);
      ++kept;
    } else {
      strayRouteGone(text, route.interfaceIndex);
    }
  }
  keptRoutes_.erase(kept, keptRoutes_.end());
}

bool Blocker::hasStrayRoute(const ManagedAddress& entry, std::string_view text) const {
  for (const StrayRoute& stray : strayRoutes_) {
    if (stray.text != text) continue;
    // Over the interface of its route it serves the entry.
    if (entry.route.inPlace() && entry.route.interfaceIndex() == stray.interfaceIndex) continue;
    return true;
  }
  return false;
}

void Blocker::keepBlockForStrayRoute(ManagedAddress& entry, std::string_view text,
                                     uint32_t interfaceIndex, uint32_t failure) {
  if (isRouteGone(failure)) return;
  bool known = false;
  for (const StrayRoute& stray : strayRoutes_) {
    known = known || (stray.text == text && stray.interfaceIndex == interfaceIndex);
  }
  if (!known) {
    // Without memory for it the block rule goes with the route's coming, as before.
    try {
      strayRoutes_.push_back({std::string(text), interfaceIndex});
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (shouldBlockIfNotForwarded(entry, forwardingInterfaces_) && !isManagedByOtherSoftware(text)) {
    static_cast<void>(addBlock(entry, TraceSuccess::kYes));
  }
}

void Blocker::strayRouteGone(std::string_view text, uint32_t interfaceIndex) {
  bool gone = false;
  auto kept = strayRoutes_.begin();
  for (StrayRoute& stray : strayRoutes_) {
    if (stray.text == text && stray.interfaceIndex == interfaceIndex) {
      gone = true;
    } else {
      if (&*kept != &stray) *kept = std::move(stray);
      ++kept;
    }
  }
  strayRoutes_.erase(kept, strayRoutes_.end());
  if (!gone) return;
  const std::shared_ptr<ManagedAddress> entry = entryTable_.find(CanonicalText(text));
  if (entry != nullptr && entry->route.inPlace()) liftBlockOfRoutedEntry(*entry, text, TraceSuccess::kYes);
}

void Blocker::liftBlockOfRoutedEntry(ManagedAddress& entry, std::string_view text,
                                     TraceSuccess traceSuccess) {
  if (hasStrayRoute(entry, text)) {
    if (traceSuccess == TraceSuccess::kYes && entry.blockRule.filterId() != 0) {
      const std::string shown(text);
      tracer_.event(
          u"the block rule for %S stays while a route to it over another interface that could "
          u"not be removed remains",
          shown.c_str());
    }
    return;
  }
  removeBlock(entry, traceSuccess);
}

void Blocker::removeRouteForOtherInterface(ManagedAddress& entry, const RouteRow& route) {
  ScopeTrace scope(&tracer_, "Blocker::removeRouteForOtherInterface", platform_.kernel);

  std::string text;
  formatAddress(entry.address, text);
  // With its own row: a route of somebody else's may lead through a gateway,
  // and only its next hop names it.
  const uint32_t interfaceIndex = route.interfaceIndex;
  const uint32_t result = deleteRoute(text, route);
  if (result == kErrorSuccess) {
    tracer_.event(u"removed route for %S over interface %u", text.c_str(), interfaceIndex);
  } else {
    tracer_.error(u"failed to remove route for %S over interface %u; err %u", text.c_str(),
                  interfaceIndex, result);
    keepBlockForStrayRoute(entry, text, interfaceIndex, result);
  }
}

void Blocker::takeRoute(ManagedAddress& entry, std::string_view text, uint32_t interfaceIndex) {
  if (entry.route.inPlace() && entry.route.interfaceIndex() != interfaceIndex) {
    loseRoute(entry, text);
  }
  entry.route.taken(interfaceIndex);
  uint32_t forwardingIndex;
  if (forwardingInterfaces_.of(static_cast<uint16_t>(entry.address.family), forwardingIndex) &&
      interfaceIndex == forwardingIndex) {
    static_cast<void>(ProcessRoutes::instance().claim(text, interfaceIndex, this));
  }
}

void Blocker::loseRoute(ManagedAddress& entry, std::string_view text) {
  if (entry.route.inPlace()) {
    ProcessRoutes::instance().release(text, entry.route.interfaceIndex(), this);
  }
  entry.route.lost();
}

bool Blocker::isAnotherHandlesRoute(std::string_view text, uint32_t interfaceIndex) {
  return ProcessRoutes::instance().heldByAnotherHandle(text, interfaceIndex, this);
}

bool Blocker::mayUseAnotherHandlesRoute(const ManagedAddress& entry) const {
  uint32_t forwardingIndex;
  return enabled_ && !entry.stale &&
         forwardingInterfaces_.of(static_cast<uint16_t>(entry.address.family), forwardingIndex) &&
         forwardingIndex != kNoInterface;
}

void Blocker::useAnotherHandlesRoute(ManagedAddress& entry, std::string_view text,
                                     uint32_t interfaceIndex, TraceSuccess traceSuccess) {
  takeRoute(entry, text, interfaceIndex);
  if (traceSuccess == TraceSuccess::kYes) {
    const std::string shown(text);
    tracer_.event(
        u"using the route for %S via interface %u that another handle of this process holds",
        shown.c_str(), interfaceIndex);
  }
  liftBlockOfRoutedEntry(entry, text, traceSuccess);
}

void Blocker::leaveToAnotherHandle(std::string_view text, uint32_t interfaceIndex) {
  const std::string shown(text);
  tracer_.event(
      u"route for %S via interface %u is held by another handle of this process; left to its owner",
      shown.c_str(), interfaceIndex);
}

uint32_t Blocker::deleteRoute(std::string_view text, const RouteRow& row) {
  ProcessRoutes& routes = ProcessRoutes::instance();
  routes.removed(text, row.interfaceIndex, this);
  const uint32_t result = platform_.routes.DeleteIpForwardEntry2(row);
  if (result != kErrorSuccess) routes.withdrawRemoval(text, row.interfaceIndex, this);
  return result;
}

}  // namespace ostra
