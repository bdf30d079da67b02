// A change of a family's forwarding interface, and the check of the whole
// routing table against the managed entries.
#include <map>
#include <new>
#include <string>
#include <vector>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessRoutes.h"
#include "platform/ErrorCodes.h"
#include "platform/RouteLookup.h"
#include "platform/RoutingTableSnapshot.h"
#include "trace/ScopeTrace.h"

namespace ostra {

void Blocker::changeForwardingInterface(uint32_t family, uint32_t interfaceIndex) {
  static constexpr char kScope[] = "Blocker::scheduledUpdateForwardingInterfaceIndex";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope)) return;
  if (family != kAfInet && family != kAfInet6) {
    tracer_.error(u"%S - unrecognized af_family: %u", kScope, family);
    return;
  }
  if (!initialized(kScope)) return;

  uint32_t current;
  forwardingInterfaces_.of(static_cast<uint16_t>(family), current);
  if (interfaceIndex == current) return;
  tracer_.event(family == kAfInet
                    ? u"forwarding interface index changed from %u to %u for IPv4; will remove "
                      u"forwarded routes"
                    : u"forwarding interface index changed from %u to %u for IPv6; will remove "
                      u"forwarded routes",
                current, interfaceIndex);
  // The routes go while the old index is still in force.
  clearRoutes(static_cast<uint16_t>(family));
  forwardingInterfaces_.set(static_cast<uint16_t>(family), interfaceIndex);
  if (enabled_) {
    ProcessRoutes::instance().setTunnels(this, forwardingInterfaces_.ipv4(),
                                         forwardingInterfaces_.ipv6());
  }
  removalTracker_.clear();
  static_cast<void>(applyRules());
}

void Blocker::validateRoutingTable() {
  static constexpr char kScope[] = "Blocker::scheduledValidateRoutingTable";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope) || !initialized(kScope)) return;
  if (!keptRoutes_.empty()) {
    RouteLookup table(platform_.routes);
    retryKeptRoutes(table);
  }
  if (entryTable_.empty() || !enabled_) return;

  try {
    const RoutingTableSnapshot snapshot = RoutingTableSnapshot::read(platform_.routes, kAfUnspec);
    if (snapshot.result() != kErrorSuccess) {
      tracer_.error(u"failed to get the routing table for validation; err: %u", snapshot.result());
      return;
    }

    // Rows over the family's forwarding interface, by the entry they serve.
    // They point into the snapshot, which outlives this table.
    std::map<std::string, std::vector<const RouteRow*>> forwardedRoutes;
    // The interface of the first route that another handle of this process
    // holds for an entry that it may serve.
    std::map<std::string, uint32_t> sharedRoutes;

    for (uint32_t i = 0; i < snapshot.size(); ++i) {
      const RouteRow& row = snapshot[i];
      std::string text;
      if (!entryTextOfRoute(row.destinationPrefix, text)) continue;
      const std::shared_ptr<ManagedAddress> found = entryTable_.find(CanonicalText(text));
      if (found == nullptr) continue;
      ManagedAddress& entry = *found;

      uint32_t forwardingIndex;
      if (!forwardingInterfaces_.of(row.destinationPrefix.prefix.family, forwardingIndex)) continue;
      if (row.interfaceIndex == forwardingIndex) {
        forwardedRoutes[text].push_back(&row);
        continue;
      }
      if (isAnotherHandlesRoute(text, row.interfaceIndex)) {
        if (mayUseAnotherHandlesRoute(entry)) {
          sharedRoutes.try_emplace(text, row.interfaceIndex);
        } else {
          leaveToAnotherHandle(text, row.interfaceIndex);
        }
        continue;
      }

      // A route for a managed address over another interface.
      if (isManagedByOtherSoftware(text)) continue;
      tracer_.event(
          u"found a route for an address whose routes we should manage: %S via interface "
          u"index %u",
          text.c_str(), row.interfaceIndex);
      const bool blockFirst =
          !entry.route.inPlace() && shouldBlockIfNotForwarded(entry, forwardingInterfaces_);
      if (blockFirst) {
        static_cast<void>(addBlock(entry, TraceSuccess::kYes));
        if (entry.route.wanted()) addRoute(entry, TraceSuccess::kYes);
      } else if (!entry.route.inPlace()) {
        removeBlock(entry, TraceSuccess::kYes);
      }
      const uint32_t deleted = deleteRoute(text, row);
      if (deleted == kErrorSuccess) {
        tracer_.event(u"removed route for %S over interface %u", text.c_str(), row.interfaceIndex);
        // A routed entry's block rule goes once the other route has.
        if (!blockFirst && entry.route.inPlace()) {
          liftBlockOfRoutedEntry(entry, text, TraceSuccess::kYes);
        }
      } else {
        tracer_.error(u"failed to remove route for %S over interface %u; err %u", text.c_str(),
                      row.interfaceIndex, deleted);
        keepBlockForStrayRoute(entry, text, row.interfaceIndex, deleted);
      }
    }

    for (const auto& [key, shared] : entryTable_.entries()) {
      ManagedAddress& entry = *shared;
      auto found = forwardedRoutes.find(key);
      if (found != forwardedRoutes.end()) {
        // A route over the forwarding interface serves the entry, whoever added it.
        if (!entry.route.inPlace()) {
          takeRoute(entry, key.text(), found->second.front()->interfaceIndex);
        }
        // Its block rule is lifted here too: the notification that would have
        // lifted it may never come, and with the entry routed nothing else would.
        liftBlockOfRoutedEntry(entry, key.text(), TraceSuccess::kYes);
        continue;
      }
      const auto sharedRoute = sharedRoutes.find(key.text());
      if (sharedRoute != sharedRoutes.end()) {
        if (entry.route.inPlace() && entry.route.interfaceIndex() == sharedRoute->second) {
          liftBlockOfRoutedEntry(entry, key.text(), TraceSuccess::kYes);
        } else {
          useAnotherHandlesRoute(entry, key.text(), sharedRoute->second, TraceSuccess::kYes);
        }
        continue;
      }
      if (entry.route.inPlace()) {
        loseRoute(entry, key.text());
        entry.route.forget();
      }
      if (shouldBlockIfNotForwarded(entry, forwardingInterfaces_) &&
          (removalTracker_.empty() || !isManagedByOtherSoftware(key.text()))) {
        static_cast<void>(addBlock(entry, TraceSuccess::kYes));
        if (entry.route.wanted()) addRoute(entry, TraceSuccess::kYes);
      }
    }
  } catch (const std::bad_alloc&) {
    // Unwinding has released the snapshot and dropped the local table.
    tracer_.error(u"memory allocation failure; can not validate routing table");
  }
}

}  // namespace ostra
