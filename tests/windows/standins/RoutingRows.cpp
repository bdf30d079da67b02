#include "RoutingRows.h"

#include <cstring>

namespace standin {

namespace {

// NET_LUID's interface type of an Ethernet interface (IF_TYPE_ETHERNET_CSMACD).
constexpr ULONG64 kEthernetType = 6;

const void* addressBytes(const SOCKADDR_INET& address) {
  return address.si_family == AF_INET ? static_cast<const void*>(&address.Ipv4.sin_addr)
                                      : static_cast<const void*>(&address.Ipv6.sin6_addr);
}

size_t addressSize(ADDRESS_FAMILY family) { return family == AF_INET ? 4 : 16; }

bool sameAddress(const SOCKADDR_INET& a, const SOCKADDR_INET& b) {
  return a.si_family == b.si_family &&
         std::memcmp(addressBytes(a), addressBytes(b), addressSize(a.si_family)) == 0;
}

bool sameDestination(const MIB_IPFORWARD_ROW2& a, const MIB_IPFORWARD_ROW2& b) {
  return a.DestinationPrefix.PrefixLength == b.DestinationPrefix.PrefixLength &&
         sameAddress(a.DestinationPrefix.Prefix, b.DestinationPrefix.Prefix);
}

// DestinationPrefix must be specified: an IPv4 or IPv6 address and a prefix
// length that its family allows.
bool destinationSpecified(const MIB_IPFORWARD_ROW2& row) {
  const ADDRESS_FAMILY family = row.DestinationPrefix.Prefix.si_family;
  if (family != AF_INET && family != AF_INET6) return false;
  return row.DestinationPrefix.PrefixLength <= (family == AF_INET ? 32 : 128);
}

// NextHop must be specified: an address of the destination's family (the
// unspecified address of that family for an on-link route).
bool nextHopSpecified(const MIB_IPFORWARD_ROW2& row) {
  return row.NextHop.si_family == row.DestinationPrefix.Prefix.si_family;
}

// InterfaceLuid and InterfaceIndex must not both be unspecified; the LUID,
// when given, decides.
bool interfaceSpecified(const MIB_IPFORWARD_ROW2& row) { return interfaceOf(row) != 0; }

// The interface must exist; every index but kNoInterface names one here.
bool interfaceExists(const MIB_IPFORWARD_ROW2& row) { return interfaceOf(row) != kNoInterface; }

// CreateIpForwardEntry2: PreferredLifetime must not exceed ValidLifetime.
bool lifetimesInOrder(const MIB_IPFORWARD_ROW2& row) {
  return row.PreferredLifetime <= row.ValidLifetime;
}

// CreateIpForwardEntry2: SitePrefixLength must not exceed the destination's
// prefix length, which the illegal value that InitializeIpForwardEntry
// leaves there does.
bool sitePrefixWithinDestination(const MIB_IPFORWARD_ROW2& row) {
  return row.SitePrefixLength <= row.DestinationPrefix.PrefixLength;
}

}  // namespace

NET_IFINDEX interfaceOf(const MIB_IPFORWARD_ROW2& row) {
  if (row.InterfaceLuid.Value != 0)
    return static_cast<NET_IFINDEX>(row.InterfaceLuid.Info.NetLuidIndex);
  return row.InterfaceIndex;
}

NET_LUID luidOf(NET_IFINDEX interfaceIndex) {
  NET_LUID luid;
  luid.Value = kEthernetType << 48 | static_cast<ULONG64>(interfaceIndex & 0xFFFFFF) << 24;
  return luid;
}

DWORD rowNamingARoute(const char* call, const MIB_IPFORWARD_ROW2& row, MIB_IPFORWARD_ROW2& kept) {
  if (!destinationSpecified(row)) {
    contractBroken(call, "DestinationPrefix is not specified (ERROR_INVALID_PARAMETER)");
    return ERROR_INVALID_PARAMETER;
  }
  if (!nextHopSpecified(row)) {
    contractBroken(call, "NextHop is not specified (ERROR_INVALID_PARAMETER)");
    return ERROR_INVALID_PARAMETER;
  }
  if (!interfaceSpecified(row)) {
    contractBroken(call,
                   "InterfaceLuid and InterfaceIndex are unspecified (ERROR_INVALID_PARAMETER)");
    return ERROR_INVALID_PARAMETER;
  }
  if (!interfaceExists(row)) return ERROR_NOT_FOUND;
  kept = row;
  kept.InterfaceIndex = interfaceOf(row);
  kept.InterfaceLuid = luidOf(kept.InterfaceIndex);
  return NO_ERROR;
}

DWORD creatableRoute(const char* call, const MIB_IPFORWARD_ROW2& row) {
  if (!lifetimesInOrder(row)) {
    contractBroken(call,
                   "PreferredLifetime is greater than ValidLifetime (ERROR_INVALID_PARAMETER)");
    return ERROR_INVALID_PARAMETER;
  }
  if (!sitePrefixWithinDestination(row)) {
    contractBroken(call,
                   "SitePrefixLength is greater than the prefix length (ERROR_INVALID_PARAMETER)");
    return ERROR_INVALID_PARAMETER;
  }
  return NO_ERROR;
}

bool sameRoute(const MIB_IPFORWARD_ROW2& a, const MIB_IPFORWARD_ROW2& b) {
  return sameDestinationAndInterface(a, b) && sameAddress(a.NextHop, b.NextHop);
}

bool sameDestinationAndInterface(const MIB_IPFORWARD_ROW2& a, const MIB_IPFORWARD_ROW2& b) {
  return sameDestination(a, b) && interfaceOf(a) == interfaceOf(b);
}

MIB_IPFORWARD_ROW2 notifiedRow(const MIB_IPFORWARD_ROW2& row) {
  MIB_IPFORWARD_ROW2 key;
  std::memset(&key, 0, sizeof key);
  key.InterfaceLuid = row.InterfaceLuid;
  key.InterfaceIndex = row.InterfaceIndex;
  key.DestinationPrefix = row.DestinationPrefix;
  key.NextHop = row.NextHop;
  return key;
}

Network destinationOf(const MIB_IPFORWARD_ROW2& row) {
  Network network;
  network.family =
      row.DestinationPrefix.Prefix.si_family == AF_INET6 ? ostra::kAfInet6 : ostra::kAfInet;
  std::memcpy(network.bytes, addressBytes(row.DestinationPrefix.Prefix),
              addressSize(row.DestinationPrefix.Prefix.si_family));
  network.length = row.DestinationPrefix.PrefixLength;
  return network;
}

Network nextHopOf(const MIB_IPFORWARD_ROW2& row) {
  Network network;
  network.family = row.NextHop.si_family == AF_INET6 ? ostra::kAfInet6 : ostra::kAfInet;
  std::memcpy(network.bytes, addressBytes(row.NextHop), addressSize(row.NextHop.si_family));
  network.length = isV6(network) ? 128 : 32;
  return network;
}

}  // namespace standin
