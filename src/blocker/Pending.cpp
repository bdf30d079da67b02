// Operations not built yet. Each is deleted from here when its real body lands;
// this file goes once it is empty.
#include "blocker/Blocker.h"
#include "vpn/DialRegistry.h"

namespace ostra {

DialRegistry& DialRegistry::instance() {
  static DialRegistry registry;
  return registry;
}
void DialRegistry::set(uint32_t, Blocker*) {}
void DialRegistry::remove(uint32_t) {}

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
