// The inside of a SimulatedMachine: everything it holds, under one lock, and
// the queue that its notification thread delivers from.
#ifndef OSTRA_PLATFORM_SIMULATED_MACHINESTATE_H_
#define OSTRA_PLATFORM_SIMULATED_MACHINESTATE_H_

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

#include "platform/Records.h"
#include "platform/simulated/SimulatedMachine.h"

namespace ostra {

// An address and how much of it counts: the network of a filter condition,
// a route's destination, or a single address (full length).
struct SimulatedNetwork {
  uint16_t family = kAfUnspec;
  uint8_t bytes[16] = {};  // network byte order; IPv4 in the first four
  uint32_t length = 0;     // leading bits that count

  bool contains(const SimulatedNetwork& address) const;
};

// Reads "address[/length]" of either family; a missing length is the full one.
bool readSimulatedNetwork(std::string_view text, SimulatedNetwork& network);
// "address/length".
std::string formatSimulatedNetwork(const SimulatedNetwork& network);
// Whether any network of the list contains the address; an empty list
// contains everything.
bool anyContains(const std::vector<SimulatedNetwork>& networks, const SimulatedNetwork& address);

struct SimulatedFilter {
  bool v6 = false;
  uint32_t action = 0;
  // Remote-address conditions; any of them matches (one field, so the
  // engine ORs them). Empty: every address of the layer.
  std::vector<SimulatedNetwork> conditions;
  std::string name;  // UTF-8
  Guid subLayerKey;
};

struct SimulatedSubscription {
  uintptr_t session = 0;
  std::vector<SimulatedNetwork> conditions;  // empty: every event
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

struct SimulatedMachine::State {
  struct Fault {
    uint32_t code = 0;
    uint32_t skip = 0;
    uint32_t count = 0;
  };

  std::mutex mutex;

  // Counts a call of the platform interfaces by its name.
  void countCall(std::string_view call);
  // Counts the call; true (with the code) when an injected fault answers it.
  bool failing(std::string_view call, uint32_t* code);
  // A fresh handle value; this machine never hands one out twice, not even
  // across a reset.
  uintptr_t newHandle();
  // Queues a delivery and wakes the notification thread.
  void queue(Notification notification);
  // Waits until no callback of an owner in `owners` runs, unless the caller is
  // the notification thread itself (whose callback is the one running).
  void waitForCallbacks(std::unique_lock<std::mutex>& lock,
                        const std::function<bool(uintptr_t)>& isOwner);
  bool onNotificationThread() const { return std::this_thread::get_id() == notifierId; }

  // Queues the change of a route to every registration of its family.
  void notifyRouteChange(const RouteRow& row, uint32_t type);
  // Files a route, normalized, unless an equal one is there, and notifies it.
  uint32_t addRoute(const RouteRow& row);
  // Removes the route and notifies its removal.
  void eraseRoute(std::vector<RouteRow>::iterator route);
  // Moves the tick count and the system time, ending the connections whose
  // hang-up time comes.
  void advanceClock(uint64_t milliseconds);
  // Ends the connections whose hang-up time has come.
  void endConnections();
  // The state as a fresh machine has it (the notification thread aside).
  void clear();

  std::map<std::string, uint32_t, std::less<>> calls;
  std::map<std::string, Fault, std::less<>> faults;

  uint64_t tick = 0;
  uint64_t fileTime = 0;

  uint32_t socketStarts = 0;
  std::mt19937_64 random{std::random_device{}()};
  uintptr_t lastHandle = 0x1000;

  // Filtering engine.
  std::set<uintptr_t> sessions;
  std::vector<Guid> subLayers;
  std::map<uint64_t, SimulatedFilter> filters;
  uint64_t lastFilterId = 0;
  std::map<uintptr_t, SimulatedSubscription> subscriptions;

  // Routing table.
  std::vector<RouteRow> routes;
  std::vector<std::weak_ptr<const RouteRow>> removedRoutes;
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

#endif  // OSTRA_PLATFORM_SIMULATED_MACHINESTATE_H_
