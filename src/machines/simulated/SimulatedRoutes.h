// The rows of the simulated routing table in table order (the order in which
// they were added), with indexes that find a row by what tells one route from
// another and by the destinations that contain an address, so that adding,
// deleting and looking up a route cost O(log n) however long the table is.
#ifndef OSTRA_MACHINES_SIMULATED_SIMULATEDROUTES_H_
#define OSTRA_MACHINES_SIMULATED_SIMULATEDROUTES_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>

#include "addresses/Network.h"
#include "platform/Records.h"
#include "machines/simulated/NetworkIndex.h"

namespace ostra {

class SimulatedRoutes {
 public:
  // Destination, interface and next hop of a normalized row: what tells one
  // route from another. Bytes past the family's address size are 0.
  struct Identity {
    uint16_t family = kAfUnspec;
    uint8_t length = 0;
    std::array<uint8_t, 16> destination{};
    uint32_t interfaceIndex = 0;
    std::array<uint8_t, 16> nextHop{};
    auto operator<=>(const Identity&) const = default;
  };
  static Identity identityOf(const RouteRow& row);

  // Rows here are normalized: both interface members filled in, the next
  // hop's family that of the destination.

  // The row of the same route; null when there is none.
  const RouteRow* find(const RouteRow& row) const;
  // False when a route to the same destination over the same interface is
  // there already, whatever its next hop: CreateIpForwardEntry2 takes that
  // for the same route.
  bool insert(const RouteRow& row);
  // Removes the same route into `removed`; false when there is none.
  bool erase(const RouteRow& row, RouteRow& removed);
  // The first row in table order with this destination (host bits as given)
  // and interface, whatever its next hop; null when there is none.
  const RouteRow* findByDestination(const Network& destination, uint32_t interfaceIndex) const;
  // The route that traffic to the address takes: longest matching prefix,
  // then lowest metric, then first in table order; null when none matches.
  const RouteRow* bestRouteTo(const Network& address) const;

  // Calls visit(row) for every row, in table order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const auto& [order, row] : rows_) visit(row);
  }
  size_t size() const { return rows_.size(); }
  void clear();

 private:
  static Network destinationOf(const RouteRow& row);

  std::map<uint64_t, RouteRow> rows_;  // by order of addition
  std::map<Identity, uint64_t> identities_;
  NetworkIndex destinations_;  // order of addition under each destination
  uint64_t nextOrder_ = 1;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_SIMULATED_SIMULATEDROUTES_H_
