// One reading of the routing table, released once on every path out of its
// scope. A family without any route reads as an empty table: the platform
// answers ERROR_NOT_FOUND instead of handing out a table with no rows.
#ifndef OSTRA_BLOCKER_ROUTINGTABLESNAPSHOT_H_
#define OSTRA_BLOCKER_ROUTINGTABLESNAPSHOT_H_

#include <cstdint>

#include "platform/RoutingTable.h"

namespace ostra {

class RoutingTableSnapshot {
 public:
  explicit RoutingTableSnapshot(IRoutingTable& routes) : routes_(routes) {}
  RoutingTableSnapshot(const RoutingTableSnapshot&) = delete;
  RoutingTableSnapshot& operator=(const RoutingTableSnapshot&) = delete;
  ~RoutingTableSnapshot();

  // GetIpForwardTable2 of the family, once: 0 with the rows (none when the
  // table has no route of the family), or the platform's error and no rows.
  uint32_t read(uint16_t family);

  uint32_t size() const { return table_ != nullptr ? table_->numEntries : 0; }
  const RouteRow& operator[](uint32_t index) const { return table_->table[index]; }

 private:
  IRoutingTable& routes_;
  RouteTable* table_ = nullptr;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_ROUTINGTABLESNAPSHOT_H_
