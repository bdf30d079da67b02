#include "machines/windows/WindowsRoutingTable.h"

#include <cstring>

#include "platform/ErrorCodes.h"
#include "platform/UniqueResource.h"
#include "machines/windows/LateBoundProcedure.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

namespace {

static_assert(kAfUnspec == AF_UNSPEC && kAfInet == AF_INET && kAfInet6 == AF_INET6);
static_assert(kRouteProtocolNetMgmt == MIB_IPPROTO_NETMGMT && kNlroManual == NlroManual);
static_assert(kMibParameterNotification == MibParameterNotification &&
              kMibAddInstance == MibAddInstance && kMibDeleteInstance == MibDeleteInstance &&
              kMibInitialNotification == MibInitialNotification);

constexpr wchar_t kIpHelperModule[] = L"iphlpapi.dll";

void toPlatformAddress(const SocketAddressInet& address, SOCKADDR_INET* result) {
  std::memset(result, 0, sizeof *result);
  result->si_family = address.family;
  if (address.family == AF_INET) {
    std::memcpy(&result->Ipv4.sin_addr, address.ipv4, sizeof address.ipv4);
  } else if (address.family == AF_INET6) {
    std::memcpy(&result->Ipv6.sin6_addr, address.ipv6, sizeof address.ipv6);
  }
}

SocketAddressInet fromPlatformAddress(const SOCKADDR_INET& address) {
  SocketAddressInet result;
  result.family = address.si_family;
  if (address.si_family == AF_INET) {
    std::memcpy(result.ipv4, &address.Ipv4.sin_addr, sizeof result.ipv4);
  } else if (address.si_family == AF_INET6) {
    std::memcpy(result.ipv6, &address.Ipv6.sin6_addr, sizeof result.ipv6);
  }
  return result;
}

void toPlatformRow(const RouteRow& row, MIB_IPFORWARD_ROW2* result) {
  std::memset(result, 0, sizeof *result);
  result->InterfaceLuid.Value = row.interfaceLuid;
  result->InterfaceIndex = row.interfaceIndex;
  toPlatformAddress(row.destinationPrefix.prefix, &result->DestinationPrefix.Prefix);
  result->DestinationPrefix.PrefixLength = row.destinationPrefix.prefixLength;
  toPlatformAddress(row.nextHop, &result->NextHop);
  result->SitePrefixLength = row.sitePrefixLength;
  result->ValidLifetime = row.validLifetime;
  result->PreferredLifetime = row.preferredLifetime;
  result->Metric = row.metric;
  result->Protocol = static_cast<NL_ROUTE_PROTOCOL>(row.protocol);
  result->Loopback = row.loopback;
  result->AutoconfigureAddress = row.autoconfigureAddress;
  result->Publish = row.publish;
  result->Immortal = row.immortal;
  result->Age = row.age;
  result->Origin = static_cast<NL_ROUTE_ORIGIN>(row.origin);
}

RouteRow fromPlatformRow(const MIB_IPFORWARD_ROW2& row) {
  RouteRow result;
  result.interfaceLuid = row.InterfaceLuid.Value;
  result.interfaceIndex = row.InterfaceIndex;
  result.destinationPrefix.prefix = fromPlatformAddress(row.DestinationPrefix.Prefix);
  result.destinationPrefix.prefixLength = row.DestinationPrefix.PrefixLength;
  result.nextHop = fromPlatformAddress(row.NextHop);
  result.sitePrefixLength = row.SitePrefixLength;
  result.validLifetime = row.ValidLifetime;
  result.preferredLifetime = row.PreferredLifetime;
  result.metric = row.Metric;
  result.protocol = row.Protocol;
  result.loopback = row.Loopback != FALSE;
  result.autoconfigureAddress = row.AutoconfigureAddress != FALSE;
  result.publish = row.Publish != FALSE;
  result.immortal = row.Immortal != FALSE;
  result.age = row.Age;
  result.origin = row.Origin;
  return result;
}

// A neutral table together with the rows it points at.
struct OwnedRouteTable final : RouteTable {
  std::unique_ptr<RouteRow[]> rows;
};

void NETIOAPI_API_ forwardRouteChange(void* context, MIB_IPFORWARD_ROW2* row,
                                      MIB_NOTIFICATION_TYPE notificationType) noexcept {
  const auto* target = static_cast<const RouteChangeTarget*>(context);
  if (row == nullptr) {
    target->callback(target->context, nullptr, notificationType);
    return;
  }
  RouteRow neutral = fromPlatformRow(*row);
  target->callback(target->context, &neutral, notificationType);
}

// A call on one row, found at first use (see LateBoundProcedure.h).
using RowFunction = NETIO_STATUS(NETIOAPI_API_*)(const MIB_IPFORWARD_ROW2*);

uint32_t callOnRow(RowFunction function, const RouteRow& row) {
  if (function == nullptr) return kErrorProcNotFound;
  MIB_IPFORWARD_ROW2 platformRow;
  toPlatformRow(row, &platformRow);
  return function(&platformRow);
}

}  // namespace

void WindowsRoutingTable::InitializeIpForwardEntry(RouteRow* row) {
  static const auto initialize = findProcedure<decltype(&::InitializeIpForwardEntry)>(
      kIpHelperModule, "InitializeIpForwardEntry");
  // Without the call there are no platform defaults to fill in; the row stays
  // as it is, and creating a route is refused there all the same.
  if (initialize == nullptr) return;
  MIB_IPFORWARD_ROW2 platformRow;
  toPlatformRow(*row, &platformRow);
  initialize(&platformRow);
  *row = fromPlatformRow(platformRow);
}

uint32_t WindowsRoutingTable::CreateIpForwardEntry2(const RouteRow& row) {
  static const auto create = findProcedure<RowFunction>(kIpHelperModule, "CreateIpForwardEntry2");
  return callOnRow(create, row);
}

uint32_t WindowsRoutingTable::DeleteIpForwardEntry2(const RouteRow& row) {
  static const auto remove = findProcedure<RowFunction>(kIpHelperModule, "DeleteIpForwardEntry2");
  return callOnRow(remove, row);
}

uint32_t WindowsRoutingTable::GetIpForwardEntry2(RouteRow* row) {
  static const auto get =
      findProcedure<decltype(&::GetIpForwardEntry2)>(kIpHelperModule, "GetIpForwardEntry2");
  if (get == nullptr) return kErrorProcNotFound;
  MIB_IPFORWARD_ROW2 platformRow;
  toPlatformRow(*row, &platformRow);
  NETIO_STATUS result = get(&platformRow);
  if (result == NO_ERROR) *row = fromPlatformRow(platformRow);
  return result;
}

uint32_t WindowsRoutingTable::GetIpForwardTable2(uint16_t family, RouteTable** table) {
  *table = nullptr;
  PMIB_IPFORWARD_TABLE2 platformTable = nullptr;
  NETIO_STATUS result = ::GetIpForwardTable2(family, &platformTable);
  if (result != NO_ERROR) return result;
  UniqueResource<PMIB_IPFORWARD_TABLE2, decltype(&::FreeMibTable)> platformOwner(platformTable,
                                                                                 &::FreeMibTable);
  auto copy = std::make_unique<OwnedRouteTable>();
  copy->rows = std::make_unique<RouteRow[]>(platformTable->NumEntries);
  for (ULONG i = 0; i < platformTable->NumEntries; ++i) {
    copy->rows[i] = fromPlatformRow(platformTable->Table[i]);
  }
  copy->numEntries = platformTable->NumEntries;
  copy->table = copy->rows.get();
  *table = copy.release();
  return NO_ERROR;
}

void WindowsRoutingTable::FreeMibTable(RouteTable* table) {
  delete static_cast<OwnedRouteTable*>(table);
}

uint32_t WindowsRoutingTable::NotifyRouteChange2(uint16_t family, RouteChangeCallback callback,
                                                 void* context, bool initialNotification,
                                                 Handle* notificationHandle) {
  auto target = std::make_unique<RouteChangeTarget>();
  target->callback = callback;
  target->context = context;
  HANDLE handle = nullptr;
  NETIO_STATUS result =
      ::NotifyRouteChange2(family, &forwardRouteChange, target.get(), initialNotification, &handle);
  if (result != NO_ERROR) return result;  // the target goes with `target`

  // Should keeping the target fail, the registration must not outlive it.
  auto cancel = [](HANDLE registration) { ::CancelMibChangeNotify2(registration); };
  UniqueResource<HANDLE, decltype(cancel)> registered(handle, cancel);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_[handle] = std::move(target);
  }
  *notificationHandle = registered.release();
  return result;
}

uint32_t WindowsRoutingTable::CancelMibChangeNotify2(Handle notificationHandle) {
  // Not under the lock: the cancel waits for a running callback.
  NETIO_STATUS result = ::CancelMibChangeNotify2(notificationHandle);
  // A failed cancel may leave the registration alive, so its target stays.
  if (result == NO_ERROR) {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.erase(notificationHandle);
  }
  return result;
}

}  // namespace ostra
