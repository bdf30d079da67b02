// The control functions of ostra/simulation.h for the stand-in machine: the
// same names, arguments, texts and codes as the simulated machine's, so that
// one scenario runs on both. Where this machine must differ (its clock is
// the system's), Machine.h says so.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Filtering.h"
#include "Machine.h"
#include "RoutingRows.h"
#include "ostra/simulation.h"
#include "machines/control/ControlText.h"
#include "platform/OwnerMark.h"

using namespace standin;
using ostra::copyOut;
using ostra::textOf;

namespace {

// What the simulated machine gives the routes that other software adds.
constexpr ULONG kForeignRouteMetric = 256;
constexpr char kForeignFilterName[] = "foreign block rule";
// The names that the library gives its sublayer and its block rules.
constexpr wchar_t kOurSubLayerName[] = L"Veltrix Ostra sublayer";
// Narrow, unlike the sublayer's name: a Filter keeps a narrow name for the listing and a wide one
// in its annotations, which is widened from this.
constexpr char kOurFilterName[] = "Veltrix Ostra block rule";
constexpr UINT16 kOurSubLayerWeight = 0x100;

// Whether some network of the list contains the address (an empty list
// contains everything).
bool anyContains(const std::vector<Network>& networks, const Network& address) {
  // For OstraSim_Connect this means that a block filter without conditions drops every address of
  // its family.
  if (networks.empty()) return true;
  for (const Network& network : networks) {
    if (network.contains(address)) return true;
  }
  return false;
}

// Whether no running process has the id. The real kernel32 answers: a
// process that exists opens, or refuses access; no process has an id that
// OpenProcess refuses as a parameter.
bool noProcessHas(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process != nullptr) {
    CloseHandle(process);
    return false;
  }
  // Any other error, such as a refused access, counts the id as taken, so a doubtful id is passed
  // over and not used.
  return GetLastError() == ERROR_INVALID_PARAMETER;
}

// Zeroing the whole union first leaves the port and, for IPv6, the scope at 0. The bytes are
// copied as they stand, first byte first, which is the network byte order that socket addresses
// use.
void setAddress(SOCKADDR_INET& address, const Network& network) {
  std::memset(&address, 0, sizeof address);
  if (isV6(network)) {
    address.si_family = AF_INET6;
    std::memcpy(&address.Ipv6.sin6_addr, network.bytes, 16);
  } else {
    address.si_family = AF_INET;
    std::memcpy(&address.Ipv4.sin_addr, network.bytes, 4);
  }
}

// The row of a route that other software adds: through the next hop (the
// unspecified address: on-link), immortal.
MIB_IPFORWARD_ROW2 foreignRoute(const Network& destination, uint32_t interfaceIndex,
                                const Network& nextHop) {
  MIB_IPFORWARD_ROW2 row;
  std::memset(&row, 0, sizeof row);
  setAddress(row.DestinationPrefix.Prefix, destination);
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(destination.length);
  setAddress(row.NextHop, nextHop);
  row.InterfaceIndex = interfaceIndex;
  row.InterfaceLuid = luidOf(interfaceIndex);
  row.ValidLifetime = kInfiniteLifetime;
  row.PreferredLifetime = kInfiniteLifetime;
  row.Metric = kForeignRouteMetric;
  row.Protocol = RouteProtocolNetMgmt;
  row.Origin = NlroManual;
  row.Immortal = TRUE;
  return row;
}

}  // namespace

extern "C" {

__declspec(dllexport) void OstraSim_Reset(void) {
  Machine& machine = Machine::instance();
  std::unique_lock<std::mutex> held(machine.mutex);
  machine.reset(held);
}

// Adds a route as other software would and returns a Windows error code. The next hop is read in
// the destination's family, and both texts are read before the mutex is taken, so bad input leaves
// the machine untouched.
__declspec(dllexport) uint32_t OstraSim_AddRouteVia(const char* destination,
                                                   uint32_t interfaceIndex, const char* nextHop) {
  Network network;
  if (!readNetwork(textOf(destination), network)) return ERROR_INVALID_PARAMETER;
  Network gateway;
  if (!ostra::readNextHop(textOf(nextHop), network.family, gateway)) {
    return ERROR_INVALID_PARAMETER;
  }
  // OstraSim_RouteInterface answers kNoInterface when no route matches, so a route through that
  // index could not be told from no route.
  if (interfaceIndex == 0 || interfaceIndex == kNoInterface) return ERROR_INVALID_PARAMETER;
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  return addRoute(machine, foreignRoute(network, interfaceIndex, gateway));
}

__declspec(dllexport) uint32_t OstraSim_AddRoute(const char* destination, uint32_t interfaceIndex) {
  // Without a next hop the route is on-link: its next hop is the family's unspecified address.
  return OstraSim_AddRouteVia(destination, interfaceIndex, nullptr);
}

__declspec(dllexport) uint32_t
    OstraSim_DeleteRoute(const char* destination, uint32_t interfaceIndex) {
  Network network;
  if (!readNetwork(textOf(destination), network)) return ERROR_INVALID_PARAMETER;
  Network onLink;
  // The empty text stands for on-link. The row built from it is never added; it only gives
  // eraseRoute something to compare the kept routes with.
  ostra::readNextHop({}, network.family, onLink);
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  return eraseRoute(machine, foreignRoute(network, interfaceIndex, onLink),
                    &sameDestinationAndInterface)
             ? ERROR_SUCCESS
             : ERROR_FILE_NOT_FOUND;
}

// Writes one line for each route: destination, interface index, metric, protocol number and next
// hop, parted by blanks. A route built by foreignRoute shows metric 256 and protocol 3.
__declspec(dllexport) uint32_t OstraSim_ListRoutes(char* buffer, uint32_t capacity) {
  Machine& machine = Machine::instance();
  std::string text;
  {
    // The inner block lets go of the mutex before copyOut writes to the caller's buffer.
    std::lock_guard<std::mutex> held(machine.mutex);
    for (const Route& route : machine.routes) {
      text += formatNetwork(destinationOf(route.row));
      text += " " + std::to_string(route.row.InterfaceIndex);
      text += " " + std::to_string(route.row.Metric);
      text += " " + std::to_string(static_cast<uint32_t>(route.row.Protocol));
      text += " " + formatAddressOf(nextHopOf(route.row));
      text += "\n";
    }
  }
  return copyOut(text, buffer, capacity);
}

__declspec(dllexport) uint32_t OstraSim_RouteInterface(const char* address) {
  Network target;
  if (!readNetwork(textOf(address), target)) return kNoInterface;
  // The target is always one host, even if the text named a shorter prefix.
  target.length = isV6(target) ? 128 : 32;
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  // The longest matching prefix, then the lowest metric.
  const MIB_IPFORWARD_ROW2* best = nullptr;
  for (const Route& route : machine.routes) {
    if (!destinationOf(route.row).contains(target)) continue;
    const UINT8 length = route.row.DestinationPrefix.PrefixLength;
    if (best == nullptr || length > best->DestinationPrefix.PrefixLength ||
        (length == best->DestinationPrefix.PrefixLength && route.row.Metric < best->Metric)) {
      // This points into machine.routes, so it holds only while the mutex is held; the index is
      // read before the lock ends.
      best = &route.row;
    }
  }
  return best == nullptr ? kNoInterface : best->InterfaceIndex;
}

__declspec(dllexport) uint32_t OstraSim_ListFilters(char* buffer, uint32_t capacity) {
  Machine& machine = Machine::instance();
  std::string text;
  {
    std::lock_guard<std::mutex> held(machine.mutex);
    for (const auto& [id, filter] : machine.filters) {
      text += std::to_string(id);
      text += filter.v6 ? " v6 " : " v4 ";
      // FwpmFilterAdd0 accepts no action but block and permit, so whatever is not a block is a
      // permit.
      text += filter.action == FWP_ACTION_BLOCK ? "block " : "permit ";
      // The dash keeps the column in place for a filter without conditions.
      if (filter.conditions.empty()) text += "-";
      for (size_t i = 0; i < filter.conditions.size(); ++i) {
        if (i > 0) text += ",";
        text += formatNetwork(filter.conditions[i]);
      }
      // The name goes last because it may contain blanks itself, as the foreign rule's does.
      text += " " + filter.name + "\n";
    }
  }
  return copyOut(text, buffer, capacity);
}

__declspec(dllexport) void OstraSim_SetElevated(uint32_t elevated) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.elevated = elevated != 0;
}

// Puts a block rule straight into the machine, with no engine session and no check of rights.
// Returns the new filter's id, or 0 if the network cannot be read.
__declspec(dllexport) uint64_t OstraSim_AddForeignBlockFilter(const char* network) {
  Filter added;
  Network condition;
  if (!readNetwork(textOf(network), condition)) return 0;
  added.v6 = isV6(condition);
  added.action = FWP_ACTION_BLOCK;
  added.conditions.push_back(condition);
  added.name = kForeignFilterName;
  // The end of the array lies behind its terminating null, so one less keeps the null out of the
  // name.
  added.annotations.name =
      std::wstring(std::begin(kForeignFilterName), std::end(kForeignFilterName) - 1);
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  added.key = machine.newKey();
  // Incremented before use, so that an id is not confused with the 0 that reports bad input.
  const uint64_t id = ++machine.lastFilterId;
  machine.filters.emplace(id, std::move(added));
  return id;
}

// Leaves behind what an ended process would: one sublayer that carries an owner mark, and in it
// one block filter for each network of the blank-separated list. Returns the process id used in
// the mark, or 0 for an empty list or an unreadable network. The whole list is read before the
// machine is touched, so one bad entry means that nothing is added.
__declspec(dllexport) uint32_t OstraSim_AddEndedProcessRules(const char* networks) {
  std::vector<Network> conditions;
  const std::string_view text = textOf(networks);
  for (size_t at = 0; at < text.size();) {
    const size_t blank = std::min(text.find(' ', at), text.size());
    if (blank > at) {
      Network condition;
      if (!readNetwork(text.substr(at, blank - at), condition)) return 0;
      conditions.push_back(condition);
    }
    at = blank + 1;
  }
  if (conditions.empty()) return 0;
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  uint32_t processId = machine.lastEndedProcessId;
  do {
    // Stepping before the test makes each call start below the id used last, so that two calls do
    // not share an owner; ids of processes that are running now are passed over.
    processId -= kEndedProcessIdStep;
  } while (!noProcessHas(processId));
  machine.lastEndedProcessId = processId;
  const ostra::OwnerMarkBytes mark =
      ostra::ownerMarkBytes(ostra::OwnerMark{processId, fileTimeNow()});
  SubLayer subLayer;
  subLayer.key = machine.newKey();
  subLayer.annotations.name = kOurSubLayerName;
  subLayer.annotations.description = kOurSubLayerName;
  subLayer.annotations.providerData.assign(mark.begin(), mark.end());
  subLayer.weight = kOurSubLayerWeight;
  for (const Network& condition : conditions) {
    Filter added;
    added.v6 = isV6(condition);
    added.action = FWP_ACTION_BLOCK;
    added.conditions.push_back(condition);
    added.name = kOurFilterName;
    added.annotations.name = std::wstring(std::begin(kOurFilterName), std::end(kOurFilterName) - 1);
    // While one of these filters exists, FwpmSubLayerDeleteByKey0 answers FWP_E_IN_USE for the
    // sublayer, so a cleanup has to delete the filters first.
    added.subLayerKey = subLayer.key;
    added.key = machine.newKey();
    machine.filters.emplace(++machine.lastFilterId, std::move(added));
  }
  // The filters are in place before their sublayer is, but the mutex is held throughout, so no
  // engine call sees one without the other.
  machine.subLayers.push_back(std::move(subLayer));
  return processId;
}

// Plays a connection attempt to the address. Returns the id of the filter that blocks it, or 0 if
// none does or the address cannot be read.
__declspec(dllexport) uint64_t OstraSim_Connect(const char* address) {
  Network destination;
  if (!readNetwork(textOf(address), destination)) return 0;
  destination.length = isV6(destination) ? 128 : 32;
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  // The block filter of the lowest id at the connect layer of the family.
  uint64_t droppedBy = 0;
  for (const auto& [id, filter] : machine.filters) {
    // Permit filters, weights and sublayers play no part here: one matching block filter is enough
    // to drop the connection.
    if (filter.action != FWP_ACTION_BLOCK || filter.v6 != isV6(destination)) continue;
    if (!anyContains(filter.conditions, destination)) continue;
    droppedBy = id;
    break;
  }
  // Drop events exist only for a blocked attempt and only while FwpmEngineSetOption0 has
  // collection switched on.
  if (droppedBy == 0 || !machine.collectNetEvents) return droppedBy;
  const uint64_t now = fileTimeNow();
  for (const auto& [handle, subscription] : machine.subscriptions) {
    if (!allContain(subscription.conditions, destination)) continue;
    // Both ends of the subscription's time window belong to it.
    if (now < subscription.startTime || now > subscription.endTime) continue;
    // This only queues the event. The callback runs later on the notifier's thread, after the
    // subscription is looked up again, so one removed in the meantime gets nothing. A test calls
    // OstraSim_Settle before it looks for the result.
    deliverDrop(machine, handle, droppedBy, destination);
  }
  return droppedBy;
}

__declspec(dllexport) uint32_t OstraSim_Count(const char* what) {
  const std::string_view name = textOf(what);
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (name == "filters") return static_cast<uint32_t>(machine.filters.size());
  if (name == "sublayers") return static_cast<uint32_t>(machine.subLayers.size());
  if (name == "sessions") return static_cast<uint32_t>(machine.sessions.size());
  if (name == "subscriptions") return static_cast<uint32_t>(machine.subscriptions.size());
  if (name == "routeRegistrations") return static_cast<uint32_t>(machine.registrations.size());
  if (name == "rasConnections") {
    machine.endConnections();
    return static_cast<uint32_t>(machine.rasConnections.size());
  }
  // An unknown name gets a value that cannot pass for an empty list.
  return 0xFFFFFFFF;
}

__declspec(dllexport) uint32_t OstraSim_CallCount(const char* call) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  // Calls are known by the name that each entry point gives itself, such as FwpmFreeMemory0.
  return machine.callFaults.callCount(textOf(call));
}

// Plans a failure for later calls of that name. The filtering calls that can fail ask for it
// before they check handles, rights or most arguments, so a planned failure returns its code and
// leaves sessions, filters and sublayers as they were.
__declspec(dllexport) void OstraSim_FailCall(const char* call, uint32_t code, uint32_t skip,
                                             uint32_t count) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.callFaults.failCall(textOf(call), code, skip, count);
}

// The clock is the system's: the time passes.
__declspec(dllexport) void OstraSim_AdvanceClock(uint64_t milliseconds) {
  while (milliseconds > 0) {
    // Sleep takes a 32-bit count whose largest value means forever, so long waits go in steps:
    // 3000000000 ms become 2147483647 and then 852516353. The mutex is not held, so callbacks go
    // on meanwhile.
    const DWORD step = milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(milliseconds);
    Sleep(step);
    milliseconds -= step;
  }
}

__declspec(dllexport) uint32_t OstraSim_Settle(void) {
  Machine& machine = Machine::instance();
  std::unique_lock<std::mutex> held(machine.mutex);
  // The counts are taken after the wait and under the same lock, so deliveries made during the
  // wait are in the sum.
  machine.waitQuiet(held);
  return machine.routeNotifier.takeDelivered() + machine.eventNotifier.takeDelivered() +
         machine.dialNotifier.takeDelivered();
}

// Adds a connection that is already up, without a dial. A null name leaves the entry name empty,
// and a long one is cut to RAS_MaxEntryName characters.
__declspec(dllexport) uint32_t OstraSim_AddRasConnection(const OstraWideChar* entryName) {
  RasConnection added;
  if (entryName != nullptr) added.entryName = std::wstring(entryName).substr(0, RAS_MaxEntryName);
  added.state = RASCS_Connected;
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  const uintptr_t handle = machine.newHandle();
  machine.rasConnections.emplace(handle, std::move(added));
  return static_cast<uint32_t>(handle);
}

__declspec(dllexport) uint32_t OstraSim_RasConnectionCount(const OstraWideChar* entryName) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.endConnections();
  if (entryName == nullptr) return static_cast<uint32_t>(machine.rasConnections.size());
  uint32_t matching = 0;
  for (const auto& [handle, live] : machine.rasConnections) {
    // The names must agree in every character, upper and lower case included.
    if (live.entryName == entryName) ++matching;
  }
  return matching;
}

__declspec(dllexport) void OstraSim_SetDialOutcome(uint32_t error) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.dialOutcome = error;
}

__declspec(dllexport) void OstraSim_SetHangUpDelay(uint64_t milliseconds) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.hangUpDelay = milliseconds;
}

// What the system closes for a dying process: its engine sessions (their
// subscriptions and enumerations end; the sessions are not dynamic, so
// sublayers and filters stay), its route-change registrations, and the dial
// progress it was being told; routes stay. No new process begins: the
// process and its id are ostra-sim.exe's own (see Machine.h).
__declspec(dllexport) void OstraSim_EndProcess(void) {
  Machine& machine = Machine::instance();
  std::unique_lock<std::mutex> held(machine.mutex);
  while (!machine.sessions.empty()) machine.closeSession(held, machine.sessions.begin()->first);
  // The handles are copied out first, because the map is emptied before the waits. Removing first
  // and waiting second is also the order of FwpmNetEventUnsubscribe0.
  std::vector<uintptr_t> registrations;
  for (const auto& [handle, registration] : machine.registrations) registrations.push_back(handle);
  machine.registrations.clear();
  for (const uintptr_t handle : registrations) machine.routeNotifier.waitUntilIdle(held, handle);
  // Dials go on without telling the ended process.
  std::vector<uintptr_t> dialing;
  for (auto& [handle, connection] : machine.rasConnections) {
    if (connection.notifier == nullptr) continue;
    // Only the link to the listener is cut. The connection stays in the map and still counts in
    // OstraSim_RasConnectionCount.
    connection.notifier = nullptr;
    dialing.push_back(handle);
  }
  // A loop of its own, since the wait is handed the lock and the map may change while it lasts;
  // the copied handles stay usable either way.
  for (const uintptr_t handle : dialing) machine.dialNotifier.waitUntilIdle(held, handle);
}

}  // extern "C"
