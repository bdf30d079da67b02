/*
 * Fetches a family's routes through the routing interface and keeps the platform's table until the
 * destructor frees it.
 */
#include "blocker/RoutingTableSnapshot.h"

#include "platform/ErrorCodes.h"

namespace ostra {

RoutingTableSnapshot::~RoutingTableSnapshot() {
  if (table_ != nullptr) routes_.FreeMibTable(table_);
}

uint32_t RoutingTableSnapshot::read(uint16_t family) {
  RouteTable* table = nullptr;
  const uint32_t result = routes_.GetIpForwardTable2(family, &table);
  // No table is stored here, so after a first read size() gives 0.
  if (result == kErrorNotFound) return kErrorSuccess;
  if (result != kErrorSuccess) return result;
  table_ = table;
  return kErrorSuccess;
}

}  // namespace ostra
