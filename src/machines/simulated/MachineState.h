// The inside of a SimulatedMachine: everything it holds, under one lock, and
// the queue that its notification thread delivers from.
#ifndef OSTRA_MACHINES_SIMULATED_MACHINESTATE_H_
#define OSTRA_MACHINES_SIMULATED_MACHINESTATE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "addresses/Network.h"
#include "machines/control/CallFaults.h"
#include "platform/Records.h"
#include "machines/simulated/NetworkIndex.h"
#include "machines/simulated/SimulatedMachine.h"
#include "machines/simulated/SimulatedRoutes.h"

namespace ostra {

struct SimulatedFilter {
  Guid key;
  bool v6 = false;
  uint32_t action = 0;
  // Remote-address conditions. Conditions of one field that follow each
  // other are ORed and runs of different fields ANDed; the remote address is
  // this engine's only field, so any of them matches. Empty: every address
  // of the layer.
  std::vector<Network> conditions;
  std::u16string name;
  Guid subLayerKey;
  uint32_t weightType = kFwpEmpty;
  uint64_t weight = 0;
};

// Orders keys, for finding an object by its key.
struct GuidLess {
  bool operator()(const Guid& a, const Guid& b) const;
};

// A sublayer with everything that its adder gave.
struct SimulatedSubLayer {
  Guid key;
  std::u16string name;
  std::u16string description;
  uint32_t flags = 0;
  std::vector<uint8_t> providerData;
  uint16_t weight = 0;
};

// An enumeration of sublayers or of filters: the snapshot taken when its
// handle was made, and how far its pages have got.
struct SimulatedEnumeration {
  uintptr_t session = 0;
  bool ofFilters = false;
  std::vector<SimulatedSubLayer> subLayers;
  std::vector<std::pair<uint64_t, SimulatedFilter>> filters;  // by id
  size_t next = 0;
};

// One page that an Enum0 call handed out, held until FwpmFreeMemory0: the
// records and what their texts, bytes and conditions point at.
struct EnumeratedPage {
  std::vector<SimulatedSubLayer> subLayers;
  std::vector<SubLayer> subLayerRecords;
  std::vector<SubLayer*> subLayerPointers;
  std::vector<SimulatedFilter> filters;
  std::vector<Filter> filterRecords;
  std::vector<Filter*> filterPointers;
  // The conditions of every filter of the page, one after the other.
  std::vector<FilterCondition> conditions;
  std::vector<V4AddrAndMask> v4Values;
  std::vector<V6AddrAndMask> v6Values;
};

struct SimulatedSubscription {
  uintptr_t session = 0;
  // The template's conditions, all of which must hold (a template ANDs
  // them); empty: every event.
  std::vector<Network> conditions;
  NetEventCallback callback = nullptr;
  void* context = nullptr;
};

struct SimulatedRegistration {
  uint16_t family = kAfUnspec;
  RouteChangeCallback callback = nullptr;
  void* context = nullptr;
};

struct DialStep {
  uint32_t state = 0;
  uint32_t error = 0;
};

struct SimulatedRasConnection {
  std::u16string entryName;
  std::u16string phoneNumber;
  uint32_t state = kRasCsConnected;
  uint32_t error = 0;
  bool hungUp = false;
  uint64_t endTick = 0;  // when hung up: the tick at which it ends
  // Dial progress, for connections dialed here.
  RasDialFunc2 notifier = nullptr;
  uintptr_t callbackId = 0;
  uint32_t subEntry = 0;
  std::vector<DialStep> plan;
};

// One queued delivery. `owner` is the registration, subscription or
// connection handle whose callback receives it; a delivery whose owner is
// gone by then is dropped.
struct Notification {
  enum class Kind { kRouteChange, kNetEvent, kDialProgress };
  Kind kind = Kind::kRouteChange;
  uintptr_t owner = 0;
  // kRouteChange. A removed route stays visible to GetIpForwardEntry2 while
  // any notification of its removal holds it.
  RouteRow row;
  bool withoutRow = false;  // the initial notification carries none
  uint32_t notificationType = 0;
  std::shared_ptr<const RouteRow> removedRow;
  // kNetEvent
  NetEventHeader header;
  uint64_t filterId = 0;
  // kDialProgress: the index into the connection's plan.
  size_t step = 0;
};

constexpr uint32_t kFirstProcessId = 4100;
constexpr uint32_t kProcessIdStep = 4;
// Of the ended processes whose rules are planted: never a multiple of 4, so
// never the id of a process that runs here.
constexpr uint32_t kFirstEndedProcessId = 65535;

struct SimulatedMachine::State {
  std::mutex mutex;

  // A fresh handle value; this machine never hands one out twice, not even
  // across a reset.
  uintptr_t newHandle();
  // A random (version 4) GUID, as UuidCreate makes them and as the engine
  // keys what is added without a key.
  Guid newKey();
  // Queues a delivery and wakes the notification thread.
  void queue(Notification notification);
  // Waits until no callback of an owner in `owners` runs, unless the caller is
  // the notification thread itself (whose callback is the one running).
  void waitForCallbacks(std::unique_lock<std::mutex>& lock,
                        const std::function<bool(uintptr_t)>& isOwner);
  bool onNotificationThread() const { return std::this_thread::get_id() == notifierId; }
  // Whether the current process runs without administrator rights: the
  // engine then grants it only the opening of a session (and classifying),
  // and the routing table no change of a route. Each call that needs more
  // says which right it needs.
  bool lacksAdministratorRights() const { return !elevated; }

  // Queues the change of a route to every registration of its family.
  void notifyRouteChange(const RouteRow& row, uint32_t type);
  // Files a route, normalized, unless an equal one is there, and notifies it.
  uint32_t addRoute(const RouteRow& row);
  // Removes the route (a normalized row of it) and notifies its removal;
  // false when there is no such route.
  bool eraseRoute(const RouteRow& route);
  // A removed route's row as a notification held it, let go of under the
  // lock: the last holder also takes it out of removedRoutes.
  void releaseRemovedRow(std::shared_ptr<const RouteRow>& row);
  // Moves the tick count and the system time, ending the connections whose
  // hang-up time comes.
  void advanceClock(uint64_t milliseconds);
  // Ends the connections whose hang-up time has come.
  void endConnections();
  // Files a filter under the next id, with a key of its own unless it has
  // one, and indexes it; its id.
  uint64_t fileFilter(SimulatedFilter filter);
  // The key that the engine gives the filter of `id` added without one: the
  // machine's filter key base with the id in its last seven bytes.
  Guid generatedFilterKey(uint64_t id) const;
  // Whether a filter holds `key`.
  bool filterKeyTaken(const Guid& key) const;
  // The open enumeration of that kind that the session made, or null.
  SimulatedEnumeration* findEnumeration(uintptr_t session, uintptr_t handle, bool ofFilters);
  // Closes a session: its subscriptions and enumerations end (waiting for a
  // callback of theirs that runs), its filters and sublayers stay.
  void closeSession(std::unique_lock<std::mutex>& lock, uintptr_t session);
  // A new current process, started now, with an id that no process had.
  void startProcess();
  // The state as a fresh machine has it (the notification thread aside).
  void clear();

  CallFaults callFaults;

  uint64_t tick = 0;
  uint64_t fileTime = 0;

  uint32_t socketStarts = 0;
  std::mt19937_64 random{std::random_device{}()};
  uintptr_t lastHandle = 0x1000;

  // The running process, and the handles that it has opened of processes
  // (all of them of itself: no other process runs here).
  uint32_t lastProcessId = 0;
  uint32_t lastEndedProcessId = 0;
  uint32_t processId = 0;
  uint64_t processCreationTime = 0;
  std::set<uintptr_t> processHandles;
  // Whether it runs with administrator rights; a process that begins after
  // one has ended runs as that one did.
  bool elevated = true;

  // Filtering engine.
  std::set<uintptr_t> sessions;
  std::vector<SimulatedSubLayer> subLayers;
  std::map<uint64_t, SimulatedFilter> filters;
  // How many filters each sublayer holds, so that a sublayer's deletion
  // finds whether it is in use without a walk over every filter.
  std::map<Guid, uint32_t, GuidLess> subLayerFilterCounts;
  // A filter added without a key is keyed by its id, so that keying a list's
  // worth of filters fills no table; the keys that a filter was given, or
  // that replaced its generated one because another filter had been given
  // that, are kept in otherFilterKeys.
  Guid filterKeyBase;
  std::set<Guid, GuidLess> otherFilterKeys;
  uint64_t lastFilterId = 0;
  // The block filters by their conditions, a filter without conditions under
  // its layer's whole address space.
  NetworkIndex blockFilters;
  std::map<uintptr_t, SimulatedSubscription> subscriptions;
  // The subscriptions by their first condition, one without conditions under
  // both whole address spaces.
  NetworkIndex subscriptionIndex;
  std::map<uintptr_t, SimulatedEnumeration> enumerations;
  // Pages handed out by the Enum0 calls, by the array that the caller holds.
  std::map<const void*, std::unique_ptr<EnumeratedPage>> pages;

  // Routing table.
  SimulatedRoutes routes;
  // Removed routes that queued notifications still hold, oldest first under
  // each route.
  std::multimap<SimulatedRoutes::Identity, std::weak_ptr<const RouteRow>> removedRoutes;
  std::map<uintptr_t, SimulatedRegistration> registrations;
  uint32_t outstandingTables = 0;

  // Remote access.
  std::map<uintptr_t, SimulatedRasConnection> rasConnections;
  uint32_t dialOutcome = 0;
  uint64_t hangUpDelay = 0;

  // Notification thread.
  std::condition_variable wake;     // something queued, or stopping
  std::condition_variable quieter;  // a delivery ended
  std::deque<Notification> pending;
  bool delivering = false;
  uintptr_t running = 0;  // owner of the callback that runs now
  uint32_t delivered = 0;
  bool stopping = false;
  std::thread::id notifierId;
  std::thread notifier;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_SIMULATED_MACHINESTATE_H_
