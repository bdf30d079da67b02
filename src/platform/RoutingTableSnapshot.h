// One reading of the routing table, released once on every path out of its
// scope. A family without any route reads as an empty table: the platform
// answers ERROR_NOT_FOUND instead of handing out a table with no rows.
#ifndef OSTRA_PLATFORM_ROUTINGTABLESNAPSHOT_H_
#define OSTRA_PLATFORM_ROUTINGTABLESNAPSHOT_H_

#include <cstdint>

#include "platform/RoutingTable.h"

namespace ostra {

class RoutingTableSnapshot {
 public:
  // GetIpForwardTable2 of the family, once: result() 0 with the rows (none
  // when the table has no route of the family), or the platform's error and
  // no rows.
  static RoutingTableSnapshot read(IRoutingTable& routes, uint16_t family);

  RoutingTableSnapshot(const RoutingTableSnapshot&) = delete;
  RoutingTableSnapshot& operator=(const RoutingTableSnapshot&) = delete;
  ~RoutingTableSnapshot();

  uint32_t result() const { return result_; }
  uint32_t size() const { return table_ != nullptr ? table_->numEntries : 0; }
  const RouteRow& operator[](uint32_t index) const { return table_->table[index]; }

 private:
  RoutingTableSnapshot(IRoutingTable& routes, RouteTable* table, uint32_t result)
      : routes_(routes), table_(table), result_(result) {}

  IRoutingTable& routes_;
  RouteTable* const table_;
  const uint32_t result_;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_ROUTINGTABLESNAPSHOT_H_
