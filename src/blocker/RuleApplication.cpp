// Rule application: one pass that brings every managed entry into its state
// against one snapshot of the routing table; enable, disable and the clearing
// of managed routes.
#include <algorithm>
#include <compare>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessRoutes.h"
#include "platform/ErrorCodes.h"
#include "platform/RoutingTableSnapshot.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// A route destination as the pass compares it: the address bytes packed into
// two words, the family and the prefix length. Port, flow information and
// scope play no part.
struct Destination {
  uint64_t high = 0;
  uint64_t low = 0;
  uint16_t family = kAfUnspec;
  uint8_t prefixLength = 0;

  auto operator<=>(const Destination&) const = default;
};

uint64_t wordOf(const uint8_t* bytes, size_t count) {
  uint64_t word = 0;
  for (size_t i = 0; i < count; ++i) word = word << 8 | bytes[i];
  return word;
}

Destination destinationOf(const IpAddressPrefix& prefix) {
  Destination destination;
  destination.family = prefix.prefix.family;
  destination.prefixLength = prefix.prefixLength;
  if (destination.family == kAfInet) {
    destination.high = wordOf(prefix.prefix.ipv4, 4);
  } else if (destination.family == kAfInet6) {
    destination.high = wordOf(prefix.prefix.ipv6, 8);
    destination.low = wordOf(prefix.prefix.ipv6 + 8, 8);
  }
  return destination;
}

// Rows of one snapshot by destination: filled row by row, then sorted once,
// so that every look-up is a binary search. The rows of one destination keep
// their table order. The rows belong to the snapshot, which outlives this.
class RoutesByDestination {
 public:
  using Item = std::pair<Destination, const RouteRow*>;
  using Range = std::pair<std::vector<Item>::const_iterator, std::vector<Item>::const_iterator>;

  // Room for every row; pages that stay unused cost nothing.
  void reserve(size_t rows) { items_.reserve(rows); }

  void add(const Destination& destination, const RouteRow& row) {
    items_.emplace_back(destination, &row);
  }

  // Rows of one destination by their place in the snapshot, that is in table order.
  void sort() {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      if (a.first != b.first) return a.first < b.first;
      return std::less<const RouteRow*>()(a.second, b.second);
    });
  }

  // The rows to exactly `destination`; empty when there are none.
  Range find(const Destination& destination) const {
    return std::equal_range(items_.begin(), items_.end(), Item{destination, nullptr},
                            [](const Item& a, const Item& b) { return a.first < b.first; });
  }

 private:
  std::vector<Item> items_;
};

bool isEmpty(const RoutesByDestination::Range& range) { return range.first == range.second; }

}  // namespace

bool Blocker::takeBlockDecision(ManagedAddress& entry, bool managedByOtherSoftware) {
  if (!shouldBlockIfNotForwarded(entry, forwardingInterfaces_)) {
    removeBlock(entry, TraceSuccess::kNo);
    return false;
  }
  if (managedByOtherSoftware) return false;
  const uint32_t result = addBlock(entry, TraceSuccess::kNo);
  return result == kErrorSuccess || result == kErrorAlreadyExists;
}

uint32_t Blocker::applyRules() {
  if (!enabled_) return kErrorSuccess;

  ScopeTrace scope(&tracer_, "Blocker::applyRules", platform_.kernel);

  try {
    const RoutingTableSnapshot snapshot = RoutingTableSnapshot::read(platform_.routes, kAfUnspec);
    const uint32_t result = snapshot.result();
    const bool tableRead = result == kErrorSuccess;
    if (!tableRead) {
      tracer_.error(u"could not get routing table; can not do route validation.  err: %u", result);
    }

    RoutesByDestination foreignRoutes;
    RoutesByDestination ownRoutes;
    const uint32_t rowCount = snapshot.size();
    foreignRoutes.reserve(rowCount);
    ownRoutes.reserve(rowCount);
    for (uint32_t i = 0; i < rowCount; ++i) {
      if (abortRequested_) return kErrorSuccess;
      const RouteRow& row = snapshot[i];
      uint32_t forwardingIndex;
      if (!forwardingInterfaces_.of(row.destinationPrefix.prefix.family, forwardingIndex)) continue;
      RoutesByDestination& routes =
          row.interfaceIndex == forwardingIndex ? ownRoutes : foreignRoutes;
      routes.add(destinationOf(row.destinationPrefix), row);
    }
    foreignRoutes.sort();
    ownRoutes.sort();

    // Erased after the walk, so that the walk never loses its place.
    RouteLookup heldRoutes(platform_.routes);
    std::vector<CanonicalText> staleKeys;
    staleKeys.reserve(entryTable_.size() / 3 + 10);
    tracer_.notice(u"applying filtering rules for %u entries...",
                   static_cast<uint32_t>(entryTable_.size()));

    for (const auto& [key, shared] : entryTable_.entries()) {
      if (abortRequested_) break;
      ManagedAddress& entry = *shared;
      IpAddressPrefix prefix{};
      toIpAddressPrefix(entry.address, prefix);
      const Destination destination = destinationOf(prefix);
      const RoutesByDestination::Range foreign = foreignRoutes.find(destination);
      const bool ownRouteFound = !isEmpty(ownRoutes.find(destination));
      const bool managedByOtherSoftware =
          !removalTracker_.empty() && isManagedByOtherSoftware(key.text());
      bool blocked = false;

      // Routes that other handles of this process hold over their tunnels are
      // theirs, not unexpected; the first serves the entry too, when it may.
      uint32_t sharedRoute = kNoInterface;
      bool unexpectedRoute = false;
      for (auto it = foreign.first; it != foreign.second; ++it) {
        const uint32_t interfaceIndex = it->second->interfaceIndex;
        if (!isAnotherHandlesRoute(key.text(), interfaceIndex)) {
          unexpectedRoute = true;
        } else if (sharedRoute == kNoInterface) {
          sharedRoute = interfaceIndex;
        }
      }
      const bool sharedRouteServes =
          sharedRoute != kNoInterface && !ownRouteFound && mayUseAnotherHandlesRoute(entry);
      if (sharedRoute != kNoInterface && !sharedRouteServes && !ownRouteFound) {
        leaveToAnotherHandle(key.text(), sharedRoute);
      }
      const bool routeFound = ownRouteFound || sharedRouteServes;

      if (unexpectedRoute) {
        if (!entry.stale && !routeFound) {
          blocked = takeBlockDecision(entry, managedByOtherSoftware);
        }
        for (auto it = foreign.first; it != foreign.second; ++it) {
          const RouteRow& route = *it->second;
          if (isAnotherHandlesRoute(key.text(), route.interfaceIndex)) continue;
          const bool ipv6 = route.destinationPrefix.prefix.family == kAfInet6;
          const uint32_t deleted = deleteRoute(key.text(), route);
          if (deleted == kErrorSuccess) {
            if (ownRouteFound) {
              // The route over the forwarding interface serves the entry,
              // whoever added it; it is recorded with its interface, so that
              // it can be removed again.
              uint32_t forwardingIndex;
              forwardingInterfaces_.of(entry.address.family, forwardingIndex);
              takeRoute(entry, key.text(), forwardingIndex);
            } else if (!sharedRouteServes) {
              loseRoute(entry, key.text());
            }
            tracer_.event(ipv6 ? u"deleted unexpected route for %S over interface %u for IPv6"
                               : u"deleted unexpected route for %S over interface %u for IPv4",
                          key.text().c_str(), route.interfaceIndex);
          } else {
            tracer_.error(
                ipv6 ? u"failed to delete unexpected route for %S over interface %u; err: %u for "
                       u"IPv6"
                     : u"failed to delete unexpected route for %S over interface %u; err: %u for "
                       u"IPv4",
                key.text().c_str(), route.interfaceIndex, deleted);
            keepBlockForStrayRoute(entry, key.text(), route.interfaceIndex, deleted);
          }
        }
      }

      if (sharedRouteServes &&
          (!entry.route.inPlace() || entry.route.interfaceIndex() != sharedRoute)) {
        useAnotherHandlesRoute(entry, key.text(), sharedRoute, TraceSuccess::kNo);
      }

      // Without a snapshot nothing says that a route in place has gone: it
      // stays known, so that it is removed with the others, and its entry
      // stays as it was (the route of an entry that is going is deleted below).
      if (entry.route.inPlace() && !routeFound && tableRead) {
        // The managed route has gone.
        loseRoute(entry, key.text());
        takeBlockDecision(entry, managedByOtherSoftware);
      }

      if (entry.stale) {
        removeRoute(entry, TraceSuccess::kNo, heldRoutes);
        // A route that stays goes with the entry, for the next tries.
        if (entry.route.inPlace()) keepRouteForRetry(shared, key.text());
        removeBlock(entry, TraceSuccess::kNo);
        staleKeys.push_back(key);
      } else if (!entry.route.inPlace()) {
        if (!blocked) takeBlockDecision(entry, managedByOtherSoftware);
        if (entry.route.wanted() && !managedByOtherSoftware) addRoute(entry, TraceSuccess::kNo);
      }
    }

    for (const CanonicalText& key : staleKeys) entryTable_.erase(key);
    retryKeptRoutes(heldRoutes);
  } catch (const std::bad_alloc&) {
    // Unwinding has released the snapshot and the local tables.
    tracer_.error(u"memory allocation failure while trying to apply rules");
    return kErrorOutOfMemory;
  }

  tracer_.notice(u"finished applying filtering rules for %u entries",
                 static_cast<uint32_t>(entryTable_.size()));
  return kErrorSuccess;
}

void Blocker::enableRules(uint32_t ipv4Index, uint32_t ipv6Index) {
  static constexpr char kScope[] = "Blocker::scheduledEnable";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope) || !initialized(kScope, MessageEnd::kFullStop)) return;

  if (ipv4Index != forwardingInterfaces_.ipv4()) {
    tracer_.event(u"forwarding interface index changed from %u to %u for IPv4",
                  forwardingInterfaces_.ipv4(), ipv4Index);
    tracer_.event(u"clearing existing IPv4 routes for interface index %u",
                  forwardingInterfaces_.ipv4());
    clearRoutes(kAfInet);
    forwardingInterfaces_.set(kAfInet, ipv4Index);
  }
  if (ipv6Index != forwardingInterfaces_.ipv6()) {
    tracer_.event(u"forwarding interface index changed from %u to %u for IPv6",
                  forwardingInterfaces_.ipv6(), ipv6Index);
    tracer_.event(u"clearing existing IPv6 routes for interface index %u",
                  forwardingInterfaces_.ipv6());
    clearRoutes(kAfInet6);
    forwardingInterfaces_.set(kAfInet6, ipv6Index);
  }
  if (!enabled_) removalTracker_.clear();
  enabled_ = true;
  ProcessRoutes::instance().setTunnels(this, forwardingInterfaces_.ipv4(),
                                       forwardingInterfaces_.ipv6());
  static_cast<void>(applyRules());
}

void Blocker::disableRules() {
  static constexpr char kScope[] = "Blocker::scheduledDisable";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope) || !initialized(kScope)) return;

  enabled_ = false;
  ProcessRoutes::instance().clearTunnels(this);
  // What still stands is found again by the rule application of the next enable.
  strayRoutes_.clear();
  clearRoutes(kAfUnspec);
  teardownBlocksAndRoutes();
  // Rules whose deletion failed before go now, once the failure has passed:
  // nothing of the handle blocks while it is disabled.
  retryKeptBlockRules();
  abortRequested_ = false;
}

void Blocker::teardownBlocksAndRoutes() {
  ScopeTrace scope(&tracer_, "Blocker::teardownBlocksAndRoutes", platform_.kernel);
  RouteLookup heldRoutes(platform_.routes);
  retryKeptRoutes(heldRoutes);
  if (entryTable_.empty()) return;
  tracer_.notice(u"tearing down routes and blocks");
  for (const auto& [key, entry] : entryTable_.entries()) {
    removeRoute(*entry, TraceSuccess::kNo, heldRoutes);
    removeBlock(*entry, TraceSuccess::kNo);
  }
  tracer_.notice(u"teardown complete");
}

void Blocker::clearRoutes(uint16_t family) {
  ScopeTrace scope(&tracer_, "Blocker::scheduledClearRoutes", platform_.kernel);
  RouteLookup heldRoutes(platform_.routes);
  for (const auto& [key, shared] : entryTable_.entries()) {
    ManagedAddress& entry = *shared;
    if (family != kAfUnspec && entry.address.family != family) continue;
    if (!entry.route.inPlace()) continue;
    // Blocked before the route goes, so that no traffic slips past meanwhile.
    if (enabled_ && shouldBlockIfNotForwarded(entry, forwardingInterfaces_) &&
        (removalTracker_.empty() || !isManagedByOtherSoftware(key.text()))) {
      static_cast<void>(addBlock(entry, TraceSuccess::kYes));
    }
    removeRoute(entry, TraceSuccess::kYes, heldRoutes);
    // A route that stays over a tunnel that the family leaves is no more the
    // entry's own, but still the handle's to remove; one that a disable
    // leaves stays the entry's, for the next disable.
    if (family != kAfUnspec && entry.route.inPlace()) {
      const uint32_t former = entry.route.interfaceIndex();
      keepRouteForRetry(shared, key.text());
      keepBlockForStrayRoute(entry, key.text(), former);
    }
  }
}

}  // namespace ostra
