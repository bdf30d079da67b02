// The interface over which each family's managed routes go, as the host
// named it (Enable, SetFowardingInterface), and the block decision that
// reads it.
#ifndef OSTRA_BLOCKER_FORWARDINGINTERFACES_H_
#define OSTRA_BLOCKER_FORWARDINGINTERFACES_H_

#include <cstdint>

#include "blocker/ManagedAddress.h"
#include "platform/Records.h"

namespace ostra {

// kNoInterface for a family: none is known (the state at construction;
// disabling keeps what was known).
class ForwardingInterfaces {
 public:
  uint32_t ipv4() const { return ipv4_; }
  uint32_t ipv6() const { return ipv6_; }
  // The family's interface; false for a family other than IPv4 and IPv6.
  bool of(uint16_t family, uint32_t& interfaceIndex) const;
  // A family other than IPv4 and IPv6 has none, and changes nothing.
  void set(uint16_t family, uint32_t interfaceIndex);

 private:
  uint32_t ipv4_ = kNoInterface;
  uint32_t ipv6_ = kNoInterface;
};

// Whether an address without its route is to be blocked: it is blacklisted,
// its family is neither IPv4 nor IPv6, or a forwarding interface is known for
// its family (a greylist address is routed on demand only where a tunnel is).
bool shouldBlockIfNotForwarded(const ManagedAddress& entry, const ForwardingInterfaces& interfaces);

}  // namespace ostra

#endif  // OSTRA_BLOCKER_FORWARDINGINTERFACES_H_
