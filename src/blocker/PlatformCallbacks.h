// The two callbacks that the platform makes into a Blocker, in the plain
// form it takes them, with the Blocker as their context: the drop events of
// its block rules' subscriptions (FWPM_NET_EVENT_CALLBACK0) and the changes
// of the routing table (NotifyRouteChange2). Each runs on a platform thread,
// passes over what names nothing to act on, and hands the rest to the
// Blocker's report request for it.
#ifndef OSTRA_BLOCKER_PLATFORMCALLBACKS_H_
#define OSTRA_BLOCKER_PLATFORMCALLBACKS_H_

#include <cstdint>

#include "platform/Records.h"

namespace ostra {

class PlatformCallbacks {
 public:
  // A classify drop with its details goes on; any other event, or none, does not.
  static void onNetEvent(void* context, const NetEvent* event) noexcept;
  // A change goes on; no row, or the initial notification, does not.
  static void onRouteChange(void* context, const RouteRow* row, uint32_t notificationType) noexcept;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_PLATFORMCALLBACKS_H_
