/*
 * Reads the routes of one family into an object that frees the platform's table when it is
 * destroyed.
 */
#include "platform/RoutingTableSnapshot.h"

#include "platform/ErrorCodes.h"

namespace ostra {

RoutingTableSnapshot RoutingTableSnapshot::read(IRoutingTable& routes, uint16_t family) {
  RouteTable* table = nullptr;
  const uint32_t result = routes.GetIpForwardTable2(family, &table);
  // The null table makes size() 0 and leaves the destructor nothing to free.
  if (result == kErrorNotFound) return RoutingTableSnapshot(routes, nullptr, kErrorSuccess);
  if (result != kErrorSuccess) return RoutingTableSnapshot(routes, nullptr, result);
  return RoutingTableSnapshot(routes, table, kErrorSuccess);
}

RoutingTableSnapshot::~RoutingTableSnapshot() {
  if (table_ != nullptr) routes_.FreeMibTable(table_);
}

}  // namespace ostra
