#include "blocker/ManagedRoute.h"

namespace ostra {

namespace {

constexpr uint32_t kManagedRouteMetric = 100;

}  // namespace

RouteRow managedRouteRow(RouteRow row, const IpAddressRecord& address, uint32_t interfaceIndex) {
  IpAddressPrefix destination{};
  toIpAddressPrefix(address, destination);
  row.destinationPrefix = destination;
  // On-link: the next hop is the unspecified address of the destination's
  // family. A next hop without a family is refused as not given.
  row.nextHop = SocketAddressInet{};
  row.nextHop.family = destination.prefix.family;
  // No site prefix: InitializeIpForwardEntry leaves an illegal value there,
  // which CreateIpForwardEntry2 refuses as longer than the destination's.
  row.sitePrefixLength = 0;
  row.interfaceIndex = interfaceIndex;
  row.metric = kManagedRouteMetric;
  row.protocol = kRouteProtocolNetMgmt;
  row.loopback = false;
  row.publish = false;
  row.immortal = false;
  row.origin = kNlroManual;
  return row;
}

}  // namespace ostra
