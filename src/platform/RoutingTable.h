// The eight IP Helper calls (iphlpapi) through which the system reaches the
// routing table. Results are Win32 error codes, 0 on success.
#ifndef OSTRA_PLATFORM_ROUTINGTABLE_H_
#define OSTRA_PLATFORM_ROUTINGTABLE_H_

#include <cstdint>

#include "platform/Records.h"

namespace ostra {

class IRoutingTable {
 public:
  virtual ~IRoutingTable() = default;

  // Fills the platform's defaults into a zero-filled row.
  virtual void InitializeIpForwardEntry(RouteRow* row) = 0;

  // 0 or kErrorObjectAlreadyExists: the route is in place.
  virtual uint32_t CreateIpForwardEntry2(const RouteRow& row) = 0;
  virtual uint32_t DeleteIpForwardEntry2(const RouteRow& row) = 0;

  // Completes the row (found by destination, interface and next hop) with
  // the route's current values.
  virtual uint32_t GetIpForwardEntry2(RouteRow* row) = 0;

  // Every route of the family (kAfUnspec: both); release with FreeMibTable.
  virtual uint32_t GetIpForwardTable2(uint16_t family, RouteTable** table) = 0;
  virtual void FreeMibTable(RouteTable* table) = 0;

  // The callback runs on a platform thread for every change of any route of
  // the family until the registration is cancelled.
  virtual uint32_t NotifyRouteChange2(uint16_t family, RouteChangeCallback callback,
                                      void* context, bool initialNotification,
                                      Handle* notificationHandle) = 0;
  // No callback runs once this has returned.
  virtual uint32_t CancelMibChangeNotify2(Handle notificationHandle) = 0;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_ROUTINGTABLE_H_
