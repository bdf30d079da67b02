// The IP Helper routing calls (iphlpapi.dll) as the platform documents them:
// route rows in table order, a change notification to every registration of
// the route's family on a thread of its own, and the refusals of rows that
// do not name a route.
#include <cstring>

#include "Machine.h"
#include "RoutingRows.h"

using standin::Machine;

namespace standin {

namespace {

constexpr BOOLEAN kTrue = TRUE;

// A route-change notification of `type` for `row` to every registration of
// its family.
void notifyChange(Machine& machine, const MIB_IPFORWARD_ROW2& row, MIB_NOTIFICATION_TYPE type) {
  const MIB_IPFORWARD_ROW2 key = notifiedRow(row);
  for (const auto& [handle, registration] : machine.registrations) {
    if (registration.family != AF_UNSPEC &&
        registration.family != row.DestinationPrefix.Prefix.si_family) {
      continue;
    }
    const uintptr_t owner = handle;
    machine.routeNotifier.queue(owner, [&machine, owner, key, type]() -> Notifier::Call {
      auto found = machine.registrations.find(owner);
      if (found == machine.registrations.end()) return {};
      const Registration registration = found->second;
      return [registration, key, type] {
        // The row is the callback's only during the call.
        MIB_IPFORWARD_ROW2 delivered = key;
        registration.callback(registration.context, &delivered, type);
        std::memset(&delivered, 0xCC, sizeof delivered);
      };
    });
  }
}

}  // namespace

DWORD addRoute(Machine& machine, const MIB_IPFORWARD_ROW2& row) {
  for (const Route& route : machine.routes) {
    if (sameDestinationAndInterface(route.row, row)) return ERROR_OBJECT_ALREADY_EXISTS;
  }
  machine.routes.push_back(Route{row});
  notifyChange(machine, row, MibAddInstance);
  return NO_ERROR;
}

bool eraseRoute(Machine& machine, const MIB_IPFORWARD_ROW2& key,
                bool (*same)(const MIB_IPFORWARD_ROW2&, const MIB_IPFORWARD_ROW2&)) {
  for (auto it = machine.routes.begin(); it != machine.routes.end(); ++it) {
    if (!same(it->row, key)) continue;
    const MIB_IPFORWARD_ROW2 removed = it->row;
    machine.routes.erase(it);
    notifyChange(machine, removed, MibDeleteInstance);
    return true;
  }
  return false;
}

}  // namespace standin

using namespace standin;

extern "C" {

// InitializeIpForwardEntry: lifetimes infinite; Loopback, AutoconfigureAddress,
// Publish and Immortal TRUE; SitePrefixLength, Metric and Protocol an illegal
// value; every other member zero.
__declspec(dllexport) VOID NETIOAPI_API_ InitializeIpForwardEntry(PMIB_IPFORWARD_ROW2 Row) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.callFaults.countCall("InitializeIpForwardEntry");
  if (Row == nullptr) return;
  std::memset(Row, 0, sizeof *Row);
  Row->ValidLifetime = kInfiniteLifetime;
  Row->PreferredLifetime = kInfiniteLifetime;
  Row->Loopback = kTrue;
  Row->AutoconfigureAddress = kTrue;
  Row->Publish = kTrue;
  Row->Immortal = kTrue;
  Row->SitePrefixLength = kIllegalSitePrefixLength;
  Row->Metric = kIllegalMetric;
  Row->Protocol = kIllegalProtocol;
}

__declspec(dllexport) NETIO_STATUS NETIOAPI_API_
    CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* Row) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("CreateIpForwardEntry2", &code)) return code;
  // Creating a route needs administrator rights.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (Row == nullptr) return ERROR_INVALID_PARAMETER;
  MIB_IPFORWARD_ROW2 kept;
  code = rowNamingARoute("CreateIpForwardEntry2", *Row, kept);
  if (code == NO_ERROR) code = creatableRoute("CreateIpForwardEntry2", *Row);
  if (code != NO_ERROR) return code;
  return addRoute(machine, kept);
}

__declspec(dllexport) NETIO_STATUS NETIOAPI_API_
    DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* Row) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("DeleteIpForwardEntry2", &code)) return code;
  // Deleting one too.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (Row == nullptr) return ERROR_INVALID_PARAMETER;
  MIB_IPFORWARD_ROW2 key;
  code = rowNamingARoute("DeleteIpForwardEntry2", *Row, key);
  if (code != NO_ERROR) return code;
  // A route that is not there (destination, next hop and interface) is not found.
  return eraseRoute(machine, key, &sameRoute) ? NO_ERROR : ERROR_NOT_FOUND;
}

__declspec(dllexport) NETIO_STATUS NETIOAPI_API_ GetIpForwardEntry2(PMIB_IPFORWARD_ROW2 Row) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("GetIpForwardEntry2", &code)) return code;
  if (Row == nullptr) return ERROR_INVALID_PARAMETER;
  MIB_IPFORWARD_ROW2 key;
  code = rowNamingARoute("GetIpForwardEntry2", *Row, key);
  if (code != NO_ERROR) return code;
  // Only a route in the table is found: a removed one, even while its
  // removal is being notified, is not.
  for (const Route& route : machine.routes) {
    if (!sameRoute(route.row, key)) continue;
    *Row = route.row;
    return NO_ERROR;
  }
  return ERROR_NOT_FOUND;
}

__declspec(dllexport) NETIO_STATUS NETIOAPI_API_
    GetIpForwardTable2(ADDRESS_FAMILY Family, PMIB_IPFORWARD_TABLE2* Table) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("GetIpForwardTable2", &code)) return code;
  // Table must point somewhere, and Family be AF_INET, AF_INET6 or AF_UNSPEC.
  if (Table == nullptr) return ERROR_INVALID_PARAMETER;
  *Table = nullptr;
  if (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<const MIB_IPFORWARD_ROW2*> rows;
  for (const Route& route : machine.routes) {
    if (Family == AF_UNSPEC || route.row.DestinationPrefix.Prefix.si_family == Family) {
      rows.push_back(&route.row);
    }
  }
  // No route entries of the family: ERROR_NOT_FOUND, and no table.
  if (rows.empty()) return ERROR_NOT_FOUND;
  const size_t bytes =
      offsetof(MIB_IPFORWARD_TABLE2, Table) + rows.size() * sizeof(MIB_IPFORWARD_ROW2);
  auto* table = static_cast<PMIB_IPFORWARD_TABLE2>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (table == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  table->NumEntries = static_cast<ULONG>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) table->Table[i] = *rows[i];
  machine.routeTables.insert(table);
  *Table = table;
  return NO_ERROR;
}

// FreeMibTable frees a buffer that an IP Helper call handed out, once.
__declspec(dllexport) VOID NETIOAPI_API_ FreeMibTable(PVOID Memory) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.callFaults.countCall("FreeMibTable");
  if (Memory == nullptr) return;
  if (machine.routeTables.erase(Memory) == 0) {
    contractBroken("FreeMibTable", "the buffer was not handed out by GetIpForwardTable2, or freed");
    return;
  }
  // Overwritten first, so that a reader of a freed table reads nonsense.
  std::memset(static_cast<PMIB_IPFORWARD_TABLE2>(Memory)->Table, 0xCC,
              static_cast<PMIB_IPFORWARD_TABLE2>(Memory)->NumEntries * sizeof(MIB_IPFORWARD_ROW2));
  HeapFree(GetProcessHeap(), 0, Memory);
}

__declspec(dllexport) NETIO_STATUS NETIOAPI_API_
    NotifyRouteChange2(ADDRESS_FAMILY AddressFamily, PIPFORWARD_CHANGE_CALLBACK Callback,
                       PVOID CallerContext, BOOLEAN InitialNotification,
                       HANDLE* NotificationHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("NotifyRouteChange2", &code)) {
    if (NotificationHandle != nullptr) *NotificationHandle = nullptr;
    return code;
  }
  // The family must be AF_INET, AF_INET6 or AF_UNSPEC; there must be a
  // callback and a place for the handle, which is NULL after an error.
  if (NotificationHandle == nullptr || Callback == nullptr) return ERROR_INVALID_PARAMETER;
  *NotificationHandle = nullptr;
  if (AddressFamily != AF_UNSPEC && AddressFamily != AF_INET && AddressFamily != AF_INET6) {
    return ERROR_INVALID_PARAMETER;
  }
  const uintptr_t handle = machine.newHandle();
  machine.registrations[handle] = Registration{AddressFamily, Callback, CallerContext};
  // The initial notification, when asked for, carries no row.
  if (InitialNotification) {
    machine.routeNotifier.queue(handle, [&machine, handle]() -> Notifier::Call {
      auto found = machine.registrations.find(handle);
      if (found == machine.registrations.end()) return {};
      const Registration registration = found->second;
      return [registration] {
        registration.callback(registration.context, nullptr, MibInitialNotification);
      };
    });
  }
  *NotificationHandle = reinterpret_cast<HANDLE>(handle);
  return NO_ERROR;
}

__declspec(dllexport) NETIO_STATUS NETIOAPI_API_ CancelMibChangeNotify2(HANDLE NotificationHandle) {
  Machine& machine = Machine::instance();
  std::unique_lock<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("CancelMibChangeNotify2", &code)) return code;
  // A NULL handle is an invalid parameter.
  if (NotificationHandle == nullptr) return ERROR_INVALID_PARAMETER;
  const uintptr_t handle = reinterpret_cast<uintptr_t>(NotificationHandle);
  // It must not be called from the thread that runs a callback of the same
  // registration: that callback would wait for itself (a deadlock).
  if (machine.routeNotifier.deliveringFor(handle)) {
    contractBroken("CancelMibChangeNotify2",
                   "called from inside a callback of its own registration");
    return ERROR_POSSIBLE_DEADLOCK;
  }
  if (machine.registrations.erase(handle) == 0) return ERROR_INVALID_HANDLE;
  // No callback of the registration runs once this has returned.
  machine.routeNotifier.waitUntilIdle(held, handle);
  return NO_ERROR;
}

}  // extern "C"
