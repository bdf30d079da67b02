#include "blocker/ForwardingInterfaces.h"

namespace ostra {

bool ForwardingInterfaces::of(uint16_t family, uint32_t& interfaceIndex) const {
  if (family == kAfInet) {
    interfaceIndex = ipv4_;
  } else if (family == kAfInet6) {
    interfaceIndex = ipv6_;
  } else {
    return false;
  }
  return true;
}

void ForwardingInterfaces::set(uint16_t family, uint32_t interfaceIndex) {
  if (family == kAfInet) {
    ipv4_ = interfaceIndex;
  } else if (family == kAfInet6) {
    ipv6_ = interfaceIndex;
  }
}

bool shouldBlockIfNotForwarded(const ManagedAddress& entry,
                               const ForwardingInterfaces& interfaces) {
  if (entry.blacklisted) return true;
  uint32_t interfaceIndex;
  if (!interfaces.of(static_cast<uint16_t>(entry.address.family), interfaceIndex)) return true;
  return interfaceIndex != kNoInterface;
}

}  // namespace ostra
