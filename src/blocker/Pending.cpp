// Operations not built yet. Each is deleted from here when its real body lands;
// this file goes once it is empty.
#include "blocker/Blocker.h"

namespace ostra {

void Blocker::handleBlockEvent(void*, const NetEvent*) {}
void Blocker::scheduledHandleBlockEvent(uint64_t, uint32_t) {}
void Blocker::scheduledHandleBlockEvent(uint64_t, const Ipv6Bytes&) {}
void Blocker::handleRouteChange(void*, const RouteRow*, uint32_t) {}
void Blocker::scheduledHandleRouteRemoved(const RouteRow&) {}
void Blocker::scheduledHandleRouteAdded(const RouteRow&) {}
void Blocker::scheduledHandleRouteParamChanged(const RouteRow&) {}
void Blocker::scheduledUpdateForwardingInterfaceIndex(uint32_t, uint32_t) {}
void Blocker::scheduledValidateRoutingTable() {}

}  // namespace ostra
