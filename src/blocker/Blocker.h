// The object behind one handle: the managed addresses and what has been done
// for each (block rule, route), the engine session and sublayer, the
// forwarding interfaces, the route-change registration, the tracker of routes
// that other software removes, and the VPN connection state.
//
// Every operation that touches state runs on the handle's worker thread
// (taskThread); the wrong-thread guard checks it. The Blocker has no lock of
// its own for its tables. Its parts own their state: the engine session,
// the route-change registration and the sockets start their handles, each
// entry its block rule, the VPN connection its fields and lock. Tests reach
// the state through testing::BlockerInternals.
#ifndef OSTRA_BLOCKER_BLOCKER_H_
#define OSTRA_BLOCKER_BLOCKER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "addresses/AddressListPlan.h"
#include "addresses/CanonicalText.h"
#include "blocker/EntryTable.h"
#include "blocker/ForwardingInterfaces.h"
#include "blocker/ManagedAddress.h"
#include "blocker/RouteRemovalTracker.h"
#include "blocker/WorkerScope.h"
#include "ostra/ostra.h"
#include "platform/FilteringSession.h"
#include "platform/OwnerMark.h"
#include "platform/Platform.h"
#include "platform/RouteChangeRegistration.h"
#include "platform/RouteLookup.h"
#include "platform/SocketsStart.h"
#include "tasks/TaskThread.h"
#include "trace/Tracer.h"
#include "vpn/VpnConnection.h"

namespace ostra {

namespace testing {
class BlockerInternals;
}

using AddressCallback = OstraAddressCallback;

// Whether an operation on a block rule or a route traces its success at
// level event; its failures are traced either way.
enum class TraceSuccess { kNo, kYes };

class Blocker {
 public:
  // ---- Lifecycle (host's thread) ----

  // The trace callbacks are the ones Initialize registered just before.
  Blocker(AddressCallback blockedAddressCallback, AddressCallback routedAddressCallback,
          uint32_t reserved, const TraceCallbacks& traceCallbacks, Platform& platform);
  ~Blocker();

  Blocker(const Blocker&) = delete;
  Blocker& operator=(const Blocker&) = delete;

  // Starts the worker and Windows Sockets, opens the engine, switches on drop
  // events, adds the sublayer, removes what handles of ended processes left
  // in the engine (which never fails initialize) and registers for route
  // changes. 0 or the code of the step that failed, after undoing the engine
  // steps.
  [[nodiscard]] uint32_t initialize();

  // Stops route-change reports, stops the worker after a last disable, then
  // deletes the sublayer and closes the engine.
  void uninitialize();
  // After uninitialize: whether the platform may still call this Blocker,
  // since its route-change registration or its engine session (and with it
  // drop-event subscriptions) could not be ended. Such a Blocker must not be
  // freed.
  bool mayStillBeCalled() const {
    return routeChangeRegistration.isActive() || filteringSession.isOpen();
  }
  // Such a Blocker is kept but does nothing more: its block rules are no
  // handle's from then on.
  void retireKept();

  // ---- Tracing ----

  const Tracer& tracer() const { return tracer_; }

  // ---- Lookups and guards (worker) ----

  bool findFilterEntry(const IpAddressPrefix& prefix, std::shared_ptr<ManagedAddress>& entry);
  bool findFilterEntry(uint64_t filterId, std::shared_ptr<ManagedAddress>& entry);
  bool findFilterEntry(uint32_t ipv4Address, std::shared_ptr<ManagedAddress>& entry);
  bool findFilterEntry(const Ipv6Bytes& ipv6Address, std::shared_ptr<ManagedAddress>& entry);

  // The tracker's verdict on the address now; no record: false. Callers
  // that hold a table key ask only when the tracker holds a record at all,
  // so that no text is made for the question.
  bool isManagedByOtherSoftware(std::string_view addressText);
  // The machine's time in Unix seconds, which the tracker counts in.
  int64_t unixNow();

  // Self-wait guard of the exports that wait for the worker: true, after its
  // error trace naming `call`, when the caller is the worker itself (a host
  // callback that runs on it), which would wait for itself for good, or is
  // inside one of this handle's platform notifications, which the worker or
  // the teardown waits for as it stops that kind of report.
  bool wouldWaitForItself(const char* call);
  // Traces the error line of a call that is refused, `format` naming it with
  // its %S, unless a callback of that very line made the call again: that
  // one is refused without a line, or a host that tears down on every error
  // line would recurse without end.
  void traceRefusal(const char16_t* format, const char* call);
  // ---- Block rules (worker) ----

  [[nodiscard]] uint32_t addBlock(ManagedAddress& entry, TraceSuccess traceSuccess);
  void removeBlock(ManagedAddress& entry, TraceSuccess traceSuccess);
  [[nodiscard]] uint32_t unsubscribeFromBlockEvent(ManagedAddress& entry,
                                                   TraceSuccess traceSuccess);
  // A block rule whose deletion failed, and the tries to delete such rules
  // again: at each disable, and a last one as the Blocker stops.
  void forgetBlockRule(uint64_t filterId);
  void deleteForgottenBlockRules();

  // ---- Routes (worker) ----

  void addRoute(ManagedAddress& entry, TraceSuccess traceSuccess);
  // The entry's route, with its own on-link row, or when that names none
  // with the row that `table` finds over the entry's interface (a route
  // through a gateway that the entry took up).
  void removeRoute(ManagedAddress& entry, TraceSuccess traceSuccess, RouteLookup& table);
  // Somebody else's route to the entry's prefix, with its own row (as the
  // table or a notification gave it).
  void removeRouteForOtherInterface(ManagedAddress& entry, const RouteRow& route);
  // The managed route row of an entry over an interface: on-link.
  RouteRow managedRouteRow(const ManagedAddress& entry, uint32_t interfaceIndex);

  // ---- Routes that the handles of this process share (worker) ----

  // The entry's route is in place over the interface. Over the family's
  // forwarding interface it is the entry's own, held with the other handles
  // of this process on that tunnel; over another interface it is the route
  // of another handle, which serves the entry too. `text` is the entry's key.
  void takeRoute(ManagedAddress& entry, std::string_view text, uint32_t interfaceIndex);
  // The entry's route is not in place any more, or not the entry's.
  void loseRoute(ManagedAddress& entry, std::string_view text);
  // Whether another handle of this process holds that route over its tunnel.
  bool isAnotherHandlesRoute(std::string_view text, uint32_t interfaceIndex);
  // Whether the entry may be served by another handle's route: rules are in
  // force and the entry has a tunnel of its family and is still listed.
  bool mayUseAnotherHandlesRoute(const ManagedAddress& entry) const;
  // Takes up another handle's route for the entry and lifts its block rule.
  void useAnotherHandlesRoute(ManagedAddress& entry, std::string_view text, uint32_t interfaceIndex,
                              TraceSuccess traceSuccess);
  // Another handle's route that this handle leaves alone, traced.
  void leaveToAnotherHandle(std::string_view text, uint32_t interfaceIndex);
  // DeleteIpForwardEntry2 of a route to the entry's text, as this handle: the
  // other handles take its removal for this process's, not other software's.
  [[nodiscard]] uint32_t deleteRoute(std::string_view text, const RouteRow& row);

  // ---- Rule application, enable and disable (worker) ----

  [[nodiscard]] uint32_t applyRules();
  void scheduledEnable(uint32_t ipv4Index, uint32_t ipv6Index);
  void scheduledDisable();
  void teardownBlocksAndRoutes();
  void scheduledClearRoutes(uint16_t family);

  // ---- Block events ----

  // FWPM_NET_EVENT_CALLBACK0 of the drop-event subscriptions (platform thread).
  // Nothing it meets leaves it: the drop is then lost.
  static void handleBlockEvent(void* context, const NetEvent* event) noexcept;
  // The task of a drop, for the dropped address of either family; the first
  // two read it from the family's form.
  void scheduledHandleBlockEvent(uint64_t filterId, uint32_t ipv4Address);
  void scheduledHandleBlockEvent(uint64_t filterId, const Ipv6Bytes& ipv6Address);
  void scheduledHandleBlockEvent(uint64_t filterId, const IpAddressRecord& dropped);
  // True, after an event trace, when the rule that dropped traffic to the
  // entry's address is another handle's of this process, or one that this
  // process has deleted: the drop is not this handle's to act on.
  bool leftToAnotherHandle(uint64_t filterId, const ManagedAddress& entry);

  // ---- Route change handling ----

  // The NotifyRouteChange2 callback (platform thread). Nothing it meets
  // leaves it: the change is then lost.
  static void handleRouteChange(void* context, const RouteRow* row,
                                uint32_t notificationType) noexcept;
  void scheduledHandleRouteRemoved(const RouteRow& row);
  void scheduledHandleRouteAdded(const RouteRow& row);
  void scheduledHandleRouteParamChanged(const RouteRow& row);
  // Whether the route is the entry's own: over the interface of its latest
  // route attempt while the entry is routed or that is still the family's
  // forwarding interface.
  bool isOwnRoute(const ManagedAddress& entry, const RouteRow& row) const;

  // ---- Forwarding interface and validation (worker) ----

  void scheduledUpdateForwardingInterfaceIndex(uint32_t family, uint32_t interfaceIndex);
  void scheduledValidateRoutingTable();

  // ---- Address lists ----

  // Host's thread: copies the texts (null counts as empty) and queues the update.
  void setAddressLists(const char* blacklist, const char* greylist, const char* exclusionList,
                       const char* forwardingList);
  void scheduledSetAddressLists(const std::string& blacklist, const std::string& greylist,
                                const std::string& exclusionList,
                                const std::string& forwardingList);
  // ---- VPN (the connection's requests, forwarded to it) ----

  // Host's thread: copies the texts (null counts as empty) and queues "dial".
  void dial(DialStatusCallback callback, uintptr_t context, const char16_t* phoneBookPath,
            const char16_t* entryName, const char16_t* phoneNumber, const char16_t* userName,
            const char16_t* password);
  // The dial task. Every character of `password` is 0 once it returns.
  void scheduledDial(DialStatusCallback callback, uintptr_t context,
                     const std::u16string& phoneBookPath, const std::u16string& entryName,
                     const std::u16string& phoneNumber, const std::u16string& userName,
                     std::u16string& password);
  void scheduledHangup();
  // Host's thread.
  [[nodiscard]] uint32_t forceDisconnectByName(const char16_t* name);

  // ---- Requests of the exports (host's thread) ----

  // Queues a task on the worker: TaskThread::schedule.
  [[nodiscard]] uint32_t schedule(const char* name, Wait wait, std::function<void()> task) {
    return taskThread.schedule(name, wait, std::move(task));
  }
  // A rule application that runs now stops early; the disable task that
  // follows clears the request once its teardown is done.
  void requestAbort() { abortRequested = true; }

  uint32_t instanceId() const { return instanceId_; }
  // The kernel of the Blocker's machine, for the scopes of the requests.
  IKernel& kernel() const { return platform.kernel; }

 private:
  friend class WorkerScope;
  friend class testing::BlockerInternals;

  // The engine steps of initialize, in order, up to the first that fails.
  [[nodiscard]] uint32_t openEngine();

  // Wrong-thread guard: false, after its error trace, when a worker runs and
  // the caller is not it.
  bool onWorkerThread(const char* operation);
  // Initialization guard: false, after its error trace, before initialization.
  bool checkInitialized(const char* operation, MessageEnd end);

  // In a rule application: adds the entry's block rule when its list or a
  // known forwarding interface asks for one (unless other software manages
  // the address), else removes it. True when a block rule is in place after
  // an addition was asked for.
  bool takeBlockDecision(ManagedAddress& entry, bool managedByOtherSoftware);

  // An address-list update after the generation's flip: its plan is made
  // (AddressListPlanner), each list's read lines are filed here, with a line
  // for each that does not print again, the entries that no line named are
  // marked stale (EntryTable::markUnlisted), and the rules are applied.
  void fileList(PlannedList& list);
  // The notice of a list that had lines that do not read; nothing when it had none.
  void traceUnreadableLines(const char* list, const UnreadableLines& lines) const;

  // Fixed at construction, then only read, on any thread.
  Platform& platform;
  const uint32_t instanceId_;
  Tracer tracer_;
  const AddressCallback blockedAddressCallback;
  const AddressCallback routedAddressCallback;
  const uint32_t reserved;  // Initialize's third argument; stored, never read
  // What initialize hands to the engine: the session, and the sublayer with
  // this process as its owner in its provider data.
  EngineSession engineSession;
  SubLayer subLayer;
  OwnerMarkBytes ownerMark{};
  uint32_t processId_ = 0;  // the process that made this Blocker
  uint32_t subLayerKeyResult = 0;  // what UuidCreate answered for the key

  TaskThread taskThread;

  // Opened by initialize and released by uninitialize or the destructor, on
  // the host's thread, which runs these while no other export of the handle
  // runs; the worker uses the open session in between. `initialized` is
  // written while no task can run, before the worker's first task and after
  // its last, and read by the worker's guards.
  FilteringSession filteringSession;
  RouteChangeRegistration routeChangeRegistration;
  SocketsStart socketsStart;
  bool initialized = false;

  // Cross-thread. shuttingDown: set by uninitialize on the host's thread,
  // cleared by initialize, read by tasks. abortRequested: set by Disable on
  // the host's thread, read by a running applyRules, cleared by the disable
  // task. The VPN connection guards what it shares with its own lock.
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> abortRequested{false};
  VpnConnection vpnConnection;

  // Worker only: touched by tasks alone, so no lock guards them. The removal
  // window and threshold are set by initialize before the worker starts.
  EntryTable entryTable;
  bool enabled = false;
  ForwardingInterfaces forwardingInterfaces;
  RouteRemovalTracker removalTracker;
  // Ids of block rules that could not be deleted; no entry names them any more.
  std::vector<uint64_t> forgottenBlockRules;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_BLOCKER_H_
