// The rules that MIB_IPFORWARD_ROW2 rows must keep, one named check each,
// and how routes are told apart. Shared by the routing calls and the control
// functions.
#ifndef OSTRA_TESTS_WINDOWS_STANDINS_ROUTINGROWS_H_
#define OSTRA_TESTS_WINDOWS_STANDINS_ROUTINGROWS_H_

#include "Machine.h"

namespace standin {

constexpr ULONG kInfiniteLifetime = 0xFFFFFFFF;
// What InitializeIpForwardEntry leaves in the members that a caller must set.
constexpr UCHAR kIllegalSitePrefixLength = 0xFF;
constexpr ULONG kIllegalMetric = 0xFFFFFFFF;
constexpr NL_ROUTE_PROTOCOL kIllegalProtocol = static_cast<NL_ROUTE_PROTOCOL>(-1);
// An interface index that names no interface.
constexpr NET_IFINDEX kNoInterface = 0xFFFFFFFF;

// The interface that the row names: InterfaceLuid when set, else
// InterfaceIndex; 0 when neither is.
NET_IFINDEX interfaceOf(const MIB_IPFORWARD_ROW2& row);
// The LUID of an interface: its index in NetLuidIndex, type Ethernet.
NET_LUID luidOf(NET_IFINDEX interfaceIndex);

// CreateIpForwardEntry2, DeleteIpForwardEntry2 and GetIpForwardEntry2: 0,
// and in `kept` the row with both interface members filled in; or
// ERROR_INVALID_PARAMETER for a row that leaves DestinationPrefix, NextHop or
// both interface members unspecified, ERROR_NOT_FOUND for an interface that
// does not exist. A refusal is reported as a broken contract of `call`.
DWORD rowNamingARoute(const char* call, const MIB_IPFORWARD_ROW2& row, MIB_IPFORWARD_ROW2& kept);
// What CreateIpForwardEntry2 also refuses (ERROR_INVALID_PARAMETER).
DWORD creatableRoute(const char* call, const MIB_IPFORWARD_ROW2& row);

// Destination, next hop and interface: what DeleteIpForwardEntry2 and
// GetIpForwardEntry2 match.
bool sameRoute(const MIB_IPFORWARD_ROW2& a, const MIB_IPFORWARD_ROW2& b);
// Destination and interface: what CreateIpForwardEntry2 takes as a duplicate.
bool sameDestinationAndInterface(const MIB_IPFORWARD_ROW2& a, const MIB_IPFORWARD_ROW2& b);

// What a change notification carries: the members that name the route
// (InterfaceLuid, InterfaceIndex, DestinationPrefix, NextHop), enough for
// GetIpForwardEntry2; every other member zero.
MIB_IPFORWARD_ROW2 notifiedRow(const MIB_IPFORWARD_ROW2& row);

// The destination as a network, and the next hop as a single address.
Network destinationOf(const MIB_IPFORWARD_ROW2& row);
Network nextHopOf(const MIB_IPFORWARD_ROW2& row);

// Files a route (0 or ERROR_OBJECT_ALREADY_EXISTS) and notifies its addition.
DWORD addRoute(Machine& machine, const MIB_IPFORWARD_ROW2& row);
// Removes the first route that `same` matches with `key`, and notifies its
// removal; false when there is none.
bool eraseRoute(Machine& machine, const MIB_IPFORWARD_ROW2& key,
                bool (*same)(const MIB_IPFORWARD_ROW2&, const MIB_IPFORWARD_ROW2&));

}  // namespace standin

#endif  // OSTRA_TESTS_WINDOWS_STANDINS_ROUTINGROWS_H_
