// The routes of one reading of the routing table by destination and
// interface, read at the first look-up: for finding a route whose next hop
// the caller does not know (a route that somebody else put there through a
// gateway) in order to remove it with its own row. A pass over many entries
// reads the table at most once however many it looks up.
#ifndef OSTRA_PLATFORM_ROUTELOOKUP_H_
#define OSTRA_PLATFORM_ROUTELOOKUP_H_

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/RoutingTable.h"
#include "platform/RoutingTableSnapshot.h"

namespace ostra {

class RouteLookup {
 public:
  explicit RouteLookup(IRoutingTable& routes) : routes_(routes) {}

  RouteLookup(const RouteLookup&) = delete;
  RouteLookup& operator=(const RouteLookup&) = delete;

  // The table's row of the first route, in table order, to exactly
  // `destination` (family, length and address) over the interface; null when
  // there is none, or the table cannot be read or indexed (memory).
  const RouteRow* find(const IpAddressPrefix& destination, uint32_t interfaceIndex);

 private:
  struct Key {
    uint16_t family = kAfUnspec;
    uint8_t length = 0;
    std::array<uint8_t, 16> address{};
    uint32_t interfaceIndex = 0;
    auto operator<=>(const Key&) const = default;
  };
  static Key keyOf(const IpAddressPrefix& destination, uint32_t interfaceIndex);

  IRoutingTable& routes_;
  std::unique_ptr<RoutingTableSnapshot> snapshot_;
  std::map<Key, const RouteRow*> rows_;  // into the snapshot
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_ROUTELOOKUP_H_
