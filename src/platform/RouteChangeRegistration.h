// A registration for route-change notifications. A cancel that fails keeps
// the registration, so that a later cancel tries again: one left behind
// would go on calling its context.
#ifndef OSTRA_PLATFORM_ROUTECHANGEREGISTRATION_H_
#define OSTRA_PLATFORM_ROUTECHANGEREGISTRATION_H_

#include <cstdint>

#include "platform/RoutingTable.h"

namespace ostra {

class RouteChangeRegistration {
 public:
  explicit RouteChangeRegistration(IRoutingTable& routes) : routes_(routes) {}
  RouteChangeRegistration(const RouteChangeRegistration&) = delete;
  RouteChangeRegistration& operator=(const RouteChangeRegistration&) = delete;
  ~RouteChangeRegistration() { static_cast<void>(cancel()); }

  // NotifyRouteChange2 without an initial notification.
  [[nodiscard]] uint32_t start(uint16_t family, RouteChangeCallback callback, void* context);
  // 0 (also when nothing is registered), or the cancel's code.
  uint32_t cancel();

  bool isActive() const { return handle_ != nullptr; }

 private:
  IRoutingTable& routes_;
  Handle handle_ = nullptr;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_ROUTECHANGEREGISTRATION_H_
