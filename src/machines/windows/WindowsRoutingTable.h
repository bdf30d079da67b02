// The IP Helper routing calls on Windows (iphlpapi): converts neutral route
// rows and tables to MIB_IPFORWARD_ROW2 / MIB_IPFORWARD_TABLE2 and back.
#ifndef OSTRA_MACHINES_WINDOWS_WINDOWSROUTINGTABLE_H_
#define OSTRA_MACHINES_WINDOWS_WINDOWSROUTINGTABLE_H_

#include <map>
#include <memory>
#include <mutex>

#include "platform/RoutingTable.h"

namespace ostra {

// What the platform's route-change callback needs to reach the neutral one.
struct RouteChangeTarget {
  RouteChangeCallback callback = nullptr;
  void* context = nullptr;
};

class WindowsRoutingTable final : public IRoutingTable {
 public:
  void InitializeIpForwardEntry(RouteRow* row) override;
  uint32_t CreateIpForwardEntry2(const RouteRow& row) override;
  uint32_t DeleteIpForwardEntry2(const RouteRow& row) override;
  uint32_t GetIpForwardEntry2(RouteRow* row) override;
  // The table is the layer's own copy; the platform's is released at once.
  uint32_t GetIpForwardTable2(uint16_t family, RouteTable** table) override;
  void FreeMibTable(RouteTable* table) override;
  uint32_t NotifyRouteChange2(uint16_t family, RouteChangeCallback callback, void* context,
                              bool initialNotification, Handle* notificationHandle) override;
  uint32_t CancelMibChangeNotify2(Handle notificationHandle) override;

 private:
  // Each target lives until the cancel of its registration has succeeded.
  std::mutex mutex_;
  std::map<Handle, std::unique_ptr<RouteChangeTarget>> targets_;  // by notification handle
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_WINDOWSROUTINGTABLE_H_
