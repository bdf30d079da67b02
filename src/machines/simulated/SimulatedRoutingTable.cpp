// The simulated routing table: rows in table order, change notifications to
// every registration of the family, and lookups that still answer for a
// removed route while its removal is being notified.
#include <algorithm>
#include <cstring>

#include "platform/ErrorCodes.h"
#include "machines/simulated/MachineState.h"

namespace ostra {

namespace {

constexpr uint32_t kInfiniteLifetime = 0xFFFFFFFF;
// What InitializeIpForwardEntry leaves in the members that a caller must set.
constexpr uint8_t kIllegalSitePrefixLength = 0xFF;
constexpr uint32_t kIllegalMetric = 0xFFFFFFFF;
constexpr uint32_t kIllegalProtocol = 0xFFFFFFFF;
// The metric of a route that other software adds without naming one.
constexpr uint32_t kDefaultMetric = 256;
// NET_LUID of an interface: the index in bits 24..47, the type above.
constexpr uint64_t kEthernetLuidType = 6;

// The LUID wins when both members are given. For 0x0006000005000000, shifting right by 24 and
// keeping 24 bits gives index 5; the type above is ignored.
uint32_t interfaceOf(const RouteRow& row) {
  if (row.interfaceLuid != 0) return static_cast<uint32_t>((row.interfaceLuid >> 24) & 0xFFFFFF);
  return row.interfaceIndex;
}

// The reverse of interfaceOf for indexes that fit in 24 bits: index 5 becomes 0x0006000005000000.
// Higher bits are masked off so that they cannot spill into the type.
uint64_t luidOf(uint32_t interfaceIndex) {
  return kEthernetLuidType << 48 | static_cast<uint64_t>(interfaceIndex & 0xFFFFFF) << 24;
}

const uint8_t* addressBytes(const SocketAddressInet& address, uint16_t family) {
  return family == kAfInet ? address.ipv4 : address.ipv6;
}

size_t addressSize(uint16_t family) { return family == kAfInet ? 4 : 16; }

// The row as the table keeps it, both interface members filled in, or the
// refusal that CreateIpForwardEntry2, DeleteIpForwardEntry2 and
// GetIpForwardEntry2 document for a row that does not name a route.
uint32_t normalized(const RouteRow& row, RouteRow& kept) {
  // DestinationPrefix must be given: a family of IPv4 or IPv6 and a length
  // that fits it.
  const uint16_t family = row.destinationPrefix.prefix.family;
  if (family != kAfInet && family != kAfInet6) return kErrorInvalidParameter;
  // A length equal to the address size is a host route and is accepted: 32 passes for IPv4, 33
  // does not.
  if (row.destinationPrefix.prefixLength > (family == kAfInet ? 32 : 128)) {
    return kErrorInvalidParameter;
  }
  // NextHop must be given: an address of the destination's family (the
  // unspecified one for an on-link route).
  if (row.nextHop.family != family) return kErrorInvalidParameter;
  // InterfaceLuid or InterfaceIndex must be given; one that names no
  // interface is not found.
  const uint32_t interfaceIndex = interfaceOf(row);
  if (interfaceIndex == 0) return kErrorInvalidParameter;
  if (interfaceIndex == kNoInterface) return kErrorNotFound;
  // The output is written only once every check has passed. Route identities compare the index, so
  // filling in both members lets a row given by LUID match the same route given by index.
  kept = row;
  kept.interfaceIndex = interfaceIndex;
  kept.interfaceLuid = luidOf(interfaceIndex);
  return kErrorSuccess;
}

// What CreateIpForwardEntry2 also refuses: a preferred lifetime beyond the
// valid one, and a site prefix longer than the destination's prefix, as the
// illegal value that InitializeIpForwardEntry leaves there is.
uint32_t creatable(const RouteRow& row) {
  if (row.preferredLifetime > row.validLifetime) return kErrorInvalidParameter;
  // A caller that never sets the site prefix after InitializeIpForwardEntry is refused here,
  // because 255 exceeds even the longest IPv6 prefix of 128.
  if (row.sitePrefixLength > row.destinationPrefix.prefixLength) return kErrorInvalidParameter;
  return kErrorSuccess;
}

}  // namespace

// Queues one notification for each registration of the row's family or of both families. The
// caller holds the mutex and has already changed the table. For a deletion all these notifications
// share one copy of the row, which GetIpForwardEntry2 can find through removedRoutes while any of
// them still holds it. When no registration matches, no copy is made and the route is gone at
// once.
void SimulatedMachine::State::notifyRouteChange(const RouteRow& row, uint32_t type) {
  std::shared_ptr<const RouteRow> removed;
  const uint16_t family = row.destinationPrefix.prefix.family;
  for (const auto& [handle, registration] : registrations) {
    if (registration.family != kAfUnspec && registration.family != family) continue;
    // Kept for lookups only while a notification holds it.
    if (type == kMibDeleteInstance && removed == nullptr) {
      removed = std::make_shared<const RouteRow>(row);
      removedRoutes.emplace(SimulatedRoutes::identityOf(row), removed);
    }
    Notification notification;
    notification.kind = Notification::Kind::kRouteChange;
    notification.owner = handle;
    notification.row = row;
    notification.notificationType = type;
    // Null for anything but a deletion.
    notification.removedRow = removed;
    queue(std::move(notification));
  }
}

// The row is validated, stored and only then announced, so a refused or duplicate route notifies
// nobody. The caller must hold the mutex; administrator rights are the concern of the public
// calls, not of this one.
uint32_t SimulatedMachine::State::addRoute(const RouteRow& row) {
  RouteRow kept;
  uint32_t valid = normalized(row, kept);
  if (valid == kErrorSuccess) valid = creatable(row);
  if (valid != kErrorSuccess) return valid;
  if (!routes.insert(kept)) return kErrorObjectAlreadyExists;
  notifyRouteChange(kept, kMibAddInstance);
  return kErrorSuccess;
}

// Only the route's identity has to match. The notification carries the row as the table kept it,
// with its own metric and protocol, not the caller's version.
bool SimulatedMachine::State::eraseRoute(const RouteRow& route) {
  RouteRow removed;
  if (!routes.erase(route, removed)) return false;
  notifyRouteChange(removed, kMibDeleteInstance);
  return true;
}

// Gives up one notification's hold on a removed row, and drops the lookup entry along with the
// last hold. With two registrations, the first release sees a count of 2 and only resets its
// pointer; the second sees 1 and erases the entry as well.
void SimulatedMachine::State::releaseRemovedRow(std::shared_ptr<const RouteRow>& row) {
  if (row == nullptr) return;
  if (row.use_count() == 1) {
    const auto [first, last] = removedRoutes.equal_range(SimulatedRoutes::identityOf(*row));
    for (auto it = first; it != last; ++it) {
      // A route removed, added and removed again can have two removed rows of the same identity.
      // Neither pointer ordering before the other means that they share ownership, which picks out
      // this row's entry.
      if (!it->second.owner_before(row) && !row.owner_before(it->second)) {
        removedRoutes.erase(it);
        break;
      }
    }
  }
  // The reset comes last because the search above still reads the row and compares its ownership.
  row.reset();
}

void SimulatedMachine::InitializeIpForwardEntry(RouteRow* row) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("InitializeIpForwardEntry");
  *row = RouteRow();
  row->validLifetime = kInfiniteLifetime;
  row->preferredLifetime = kInfiniteLifetime;
  row->loopback = true;
  row->autoconfigureAddress = true;
  row->publish = true;
  row->immortal = true;
  row->sitePrefixLength = kIllegalSitePrefixLength;
  row->metric = kIllegalMetric;
  row->protocol = kIllegalProtocol;
}

uint32_t SimulatedMachine::CreateIpForwardEntry2(const RouteRow& row) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  // An injected failure comes first, then the check of rights, then the row itself, so a caller
  // without rights gets kErrorAccessDenied even for a malformed row.
  if (state_->callFaults.failing("CreateIpForwardEntry2", &code)) return code;
  // Creating a route needs administrator rights.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  return state_->addRoute(row);
}

uint32_t SimulatedMachine::DeleteIpForwardEntry2(const RouteRow& row) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("DeleteIpForwardEntry2", &code)) return code;
  // Deleting one too.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  RouteRow key;
  // The row only has to name a route. The rules of creatable are not applied, so lifetimes and the
  // site prefix do not matter for a deletion.
  const uint32_t valid = normalized(row, key);
  if (valid != kErrorSuccess) return valid;
  return state_->eraseRoute(key) ? kErrorSuccess : kErrorNotFound;
}

// The row is both input and output: its destination, interface and next hop name the route, and on
// success the whole row is replaced. On failure it is left as given.
uint32_t SimulatedMachine::GetIpForwardEntry2(RouteRow* row) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("GetIpForwardEntry2", &code)) return code;
  RouteRow key;
  const uint32_t valid = normalized(*row, key);
  if (valid != kErrorSuccess) return valid;
  // The table is asked first, so a route that was removed and added again is answered with its
  // present row rather than the removed one.
  if (const RouteRow* existing = state_->routes.find(key)) {
    *row = *existing;
    return kErrorSuccess;
  }
  auto& removed = state_->removedRoutes;
  const auto [first, last] = removed.equal_range(SimulatedRoutes::identityOf(key));
  for (auto it = first; it != last; ++it) {
    // The entry does not keep the row alive, so lock returns null once the last holder has let go,
    // and such an entry is passed over.
    if (const std::shared_ptr<const RouteRow> held = it->second.lock()) {
      *row = *held;
      return kErrorSuccess;
    }
  }
  return kErrorNotFound;
}

uint32_t SimulatedMachine::GetIpForwardTable2(uint16_t family, RouteTable** table) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *table = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("GetIpForwardTable2", &code)) return code;
  if (family != kAfUnspec && family != kAfInet && family != kAfInet6) {
    return kErrorInvalidParameter;
  }
  // The caller gets a copy that later route changes do not touch, and must hand it back to
  // FreeMibTable. Until release the record is owned here, so the early return for an empty result
  // frees it.
  auto made = std::make_unique<RouteTable>();
  std::vector<RouteRow> rows;
  state_->routes.forEach([&](const RouteRow& route) {
    if (family == kAfUnspec || route.destinationPrefix.prefix.family == family) {
      rows.push_back(route);
    }
  });
  // A family without routes has no table, as GetIpForwardTable2 documents.
  if (rows.empty()) return kErrorNotFound;
  made->numEntries = static_cast<uint32_t>(rows.size());
  made->table = new RouteRow[rows.size() + 1];
  std::copy(rows.begin(), rows.end(), made->table);
  // Counted only once the table is sure to be handed out; FreeMibTable takes it off again.
  ++state_->outstandingTables;
  *table = made.release();
  return kErrorSuccess;
}

void SimulatedMachine::FreeMibTable(RouteTable* table) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("FreeMibTable");
  if (table == nullptr) return;
  // The rows are a separate allocation reached through the record, so they are freed before it.
  delete[] table->table;
  delete table;
  if (state_->outstandingTables > 0) --state_->outstandingTables;
}

uint32_t SimulatedMachine::NotifyRouteChange2(uint16_t family, RouteChangeCallback callback,
                                              void* context, bool initialNotification,
                                              Handle* notificationHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *notificationHandle = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("NotifyRouteChange2", &code)) return code;
  if (family != kAfUnspec && family != kAfInet && family != kAfInet6) {
    return kErrorInvalidParameter;
  }
  if (callback == nullptr) return kErrorInvalidParameter;
  const uintptr_t handle = state_->newHandle();
  // Registered under the same lock that queues the initial notification, so every route change
  // after this call returns finds the registration.
  state_->registrations[handle] = SimulatedRegistration{family, callback, context};
  if (initialNotification) {
    // The initial notification tells of no particular route, hence withoutRow. It is queued for
    // this handle alone, whatever other registrations exist.
    Notification initial;
    initial.kind = Notification::Kind::kRouteChange;
    initial.owner = handle;
    initial.notificationType = kMibInitialNotification;
    initial.withoutRow = true;
    state_->queue(std::move(initial));
  }
  *notificationHandle = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

// Ends a registration and returns only after waiting for the callbacks that belong to it.
uint32_t SimulatedMachine::CancelMibChangeNotify2(Handle notificationHandle) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("CancelMibChangeNotify2", &code)) return code;
  const uintptr_t handle = reinterpret_cast<uintptr_t>(notificationHandle);
  // Called from the registration's own running callback, the cancel would
  // wait for itself: the platform documents a deadlock, this machine refuses.
  if (state_->onNotificationThread() && state_->running == handle) return kErrorPossibleDeadlock;
  // Erasing before the wait keeps notifyRouteChange from queueing more for this handle in the
  // meantime. Cancelling the same handle twice finds nothing the second time and returns
  // kErrorInvalidHandle.
  if (state_->registrations.erase(handle) == 0) return kErrorInvalidHandle;
  state_->waitForCallbacks(lock, [handle](uintptr_t owner) { return owner == handle; });
  return kErrorSuccess;
}

// ---- Control ----

uint32_t SimulatedMachine::addRoute(std::string_view destination, uint32_t interfaceIndex,
                                    std::string_view nextHop) {
  // This way of adding a route needs no administrator rights and counts as no platform call, but
  // its notifications go out as for any other. The text is read and the row built before the mutex
  // is taken.
  Network network;
  if (!readNetwork(destination, network)) return kErrorInvalidParameter;
  Network gateway;
  if (!readNextHop(nextHop, network.family, gateway)) return kErrorInvalidParameter;
  // Interface 0 and kNoInterface are both refused as invalid parameters here, while normalized
  // would report kNoInterface as not found.
  if (interfaceIndex == 0 || interfaceIndex == kNoInterface) return kErrorInvalidParameter;
  RouteRow row;
  row.destinationPrefix.prefix.family = network.family;
  std::memcpy(network.family == kAfInet ? row.destinationPrefix.prefix.ipv4
                                        : row.destinationPrefix.prefix.ipv6,
              network.bytes, addressSize(network.family));
  row.destinationPrefix.prefixLength = static_cast<uint8_t>(network.length);
  row.nextHop.family = network.family;
  std::memcpy(network.family == kAfInet ? row.nextHop.ipv4 : row.nextHop.ipv6, gateway.bytes,
              addressSize(network.family));
  // The index alone is enough, since normalized fills in the matching LUID.
  row.interfaceIndex = interfaceIndex;
  row.validLifetime = kInfiniteLifetime;
  row.preferredLifetime = kInfiniteLifetime;
  row.metric = kDefaultMetric;
  row.protocol = kRouteProtocolNetMgmt;
  row.origin = kNlroManual;
  row.immortal = true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->addRoute(row);
}

uint32_t SimulatedMachine::deleteRoute(std::string_view destination, uint32_t interfaceIndex) {
  Network network;
  if (!readNetwork(destination, network)) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The next hop plays no part in the search. A missing route gives kErrorFileNotFound, unlike
  // DeleteIpForwardEntry2, which returns kErrorNotFound.
  const RouteRow* route = state_->routes.findByDestination(network, interfaceIndex);
  if (route == nullptr) return kErrorFileNotFound;
  // The pointer leads into the table, and the row behind it is destroyed by the erasure, so the
  // key is a copy.
  const RouteRow key = *route;
  state_->eraseRoute(key);
  return kErrorSuccess;
}

std::string SimulatedMachine::listRoutes() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::string text;
  // Each route becomes one line in table order: destination, interface, metric, protocol and next
  // hop, separated by spaces. An empty table gives an empty text.
  state_->routes.forEach([&](const RouteRow& route) {
    Network destination;
    destination.family = route.destinationPrefix.prefix.family;
    std::memcpy(destination.bytes, addressBytes(route.destinationPrefix.prefix, destination.family),
                addressSize(destination.family));
    destination.length = route.destinationPrefix.prefixLength;
    text += formatNetwork(destination);
    text += " " + std::to_string(route.interfaceIndex);
    text += " " + std::to_string(route.metric);
    text += " " + std::to_string(route.protocol);
    Network nextHop;
    nextHop.family = destination.family;
    std::memcpy(nextHop.bytes, addressBytes(route.nextHop, nextHop.family),
                addressSize(nextHop.family));
    text += " " + formatAddressOf(nextHop);
    text += "\n";
  });
  return text;
}

uint32_t SimulatedMachine::routeInterface(std::string_view address) {
  Network target;
  if (!readNetwork(address, target)) return kNoInterface;
  // The target is always looked up as a single address, so whatever prefix length was read from
  // the text is replaced by the full one.
  target.length = target.family == kAfInet ? 32 : 128;
  std::lock_guard<std::mutex> lock(state_->mutex);
  const RouteRow* best = state_->routes.bestRouteTo(target);
  // kNoInterface stands both for a text that cannot be read and for an address that no route
  // contains.
  return best == nullptr ? kNoInterface : best->interfaceIndex;
}

}  // namespace ostra
