// Operations not built yet. Each is deleted from here when its real body lands;
// this file goes once it is empty.
#include "blocker/Blocker.h"

namespace ostra {

Blocker::Blocker(AddressCallback blocked, AddressCallback routed, uint32_t reservedValue,
                 const TraceCallbacks& callbacks, Platform& machine)
    : platform(machine),
      instanceId(0),
      taskThread(callbacks, machine.kernel),
      traceCallbacks(callbacks),
      blockedAddressCallback(blocked),
      routedAddressCallback(routed),
      reserved(reservedValue) {}
Blocker::~Blocker() {}
uint32_t Blocker::initialize() { return 0; }
void Blocker::uninitialize() {}
void Blocker::trace(const char16_t*, ...) {}
void Blocker::traceError(const char16_t*, ...) {}
void Blocker::traceEvent(const char16_t*, ...) {}
void Blocker::traceNotice(const char16_t*, ...) {}
bool Blocker::findFilterEntry(const IpAddressPrefix&, std::shared_ptr<IpFilterInfo>&) { return false; }
bool Blocker::findFilterEntry(uint64_t, std::shared_ptr<IpFilterInfo>&) { return false; }
bool Blocker::findFilterEntry(uint32_t, std::shared_ptr<IpFilterInfo>&) { return false; }
bool Blocker::findFilterEntry(const Ipv6Bytes&, std::shared_ptr<IpFilterInfo>&) { return false; }
bool Blocker::shouldBlockIfNotForwarded(const IpFilterInfo&, uint32_t, uint32_t) { return false; }
bool Blocker::isManagedByOtherSoftware(const RouteRemovalRecord&) { return false; }
bool Blocker::isManagedByOtherSoftware(const std::string&) { return false; }
bool Blocker::onWorkerThread(const char*) { return true; }
bool Blocker::checkInitialized(const char*, bool) { return true; }
uint32_t Blocker::addBlock(IpFilterInfo&, bool) { return 0; }
void Blocker::removeBlock(IpFilterInfo&, bool) {}
uint32_t Blocker::unsubscribeFromBlockEvent(IpFilterInfo&, bool) { return 0; }
void Blocker::addRoute(IpFilterInfo&, bool) {}
void Blocker::removeRoute(IpFilterInfo&, bool) {}
void Blocker::removeRouteForOtherInterface(IpFilterInfo&, uint32_t) {}
RouteRow Blocker::managedRouteRow(const IpFilterInfo&, uint32_t) { return RouteRow{}; }
uint32_t Blocker::applyRules() { return 0; }
void Blocker::scheduledEnable(uint32_t, uint32_t) {}
void Blocker::scheduledDisable() {}
void Blocker::teardownBlocksAndRoutes() {}
void Blocker::scheduledClearRoutes(uint16_t) {}
void Blocker::handleBlockEvent(void*, const NetEvent*) {}
void Blocker::scheduledHandleBlockEvent(uint64_t, uint32_t) {}
void Blocker::scheduledHandleBlockEvent(uint64_t, const Ipv6Bytes&) {}
void Blocker::handleRouteChange(void*, const RouteRow*, uint32_t) {}
void Blocker::scheduledHandleRouteRemoved(const RouteRow&) {}
void Blocker::scheduledHandleRouteAdded(const RouteRow&) {}
void Blocker::scheduledHandleRouteParamChanged(const RouteRow&) {}
void Blocker::scheduledUpdateForwardingInterfaceIndex(uint32_t, uint32_t) {}
void Blocker::scheduledValidateRoutingTable() {}
void Blocker::setAddressLists(const char*, const char*, const char*, const char*) {}
void Blocker::scheduledSetAddressLists(const std::string&, const std::string&,
                                       const std::string&, const std::string&) {}
void Blocker::dial(DialStatusCallback, uintptr_t, const char16_t*, const char16_t*,
                   const char16_t*, const char16_t*, const char16_t*) {}
void Blocker::scheduledDial(DialStatusCallback, uintptr_t, const std::u16string&,
                            const std::u16string&, const std::u16string&,
                            const std::u16string&, std::u16string&) {}
void Blocker::scheduledHangup() {}
uint32_t Blocker::forceDisconnectByName(const char16_t*) { return 0; }
uint32_t Blocker::ForceDisconnectByName(const char16_t*, Blocker*, Platform&) { return 0; }

}  // namespace ostra
