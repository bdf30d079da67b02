// The object behind one handle. It keeps the order of the work and makes
// the platform calls; the state of the rules lives in its parts: the entry
// table (each entry an address with its block rule and its route), the
// forwarding interfaces, the route-removal tracker, and the VPN connection.
//
// Each export calls one request here, on the host's thread, which opens its
// scope, copies what it is given and queues its task on the handle's
// worker; the task runs a private work body, which checks that it runs on
// the worker and then does the work. The platform's reports reach the two
// report requests through PlatformCallbacks, on platform threads, and are
// queued the same way. The Blocker has no lock of its own for its state.
// Tests reach what no part can show through testing::BlockerInternals.
#ifndef OSTRA_BLOCKER_BLOCKER_H_
#define OSTRA_BLOCKER_BLOCKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/AddressListPlan.h"
#include "addresses/CanonicalText.h"
#include "blocker/EntryTable.h"
#include "blocker/ForwardingInterfaces.h"
#include "blocker/ManagedAddress.h"
#include "blocker/RouteRemovalTracker.h"
#include "ostra/ostra.h"
#include "platform/FilteringSession.h"
#include "platform/OwnerMark.h"
#include "platform/Platform.h"
#include "platform/RouteChangeRegistration.h"
#include "platform/RouteLookup.h"
#include "platform/SocketsStart.h"
#include "platform/ThreadAnnotations.h"
#include "tasks/TaskThread.h"
#include "tasks/WorkerSequence.h"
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

// How the initialization guard's line ends.
enum class MessageEnd { kBare, kFullStop };

class Blocker {
 public:
  // The trace callbacks are the ones Initialize registered just before.
  Blocker(AddressCallback blockedAddressCallback, AddressCallback routedAddressCallback,
          uint32_t reserved, const TraceCallbacks& traceCallbacks, Platform& platform);
  ~Blocker();

  Blocker(const Blocker&) = delete;
  Blocker& operator=(const Blocker&) = delete;

  // ---- Lifecycle (host's thread, while no other export of the handle runs) ----

  // Starts the worker and Windows Sockets, opens the engine, switches on drop
  // events, adds the sublayer, removes what handles of ended processes left
  // in the engine (which never fails initialize) and registers for route
  // changes. 0 or the code of the step that failed, after undoing the engine
  // steps.
  [[nodiscard]] uint32_t initialize();
  // Stops route-change reports, stops the worker after a last disable, then
  // deletes the sublayer and closes the engine, trying once more what the
  // platform would not end. True: the Blocker may be freed. False, after its
  // error line: the platform may still call it (its route-change
  // registration or its engine session could not be ended), so it must be
  // kept; it does nothing more, and its block rules and routes are no
  // handle's.
  [[nodiscard]] bool uninitialize();

  // ---- Requests of the exports (host's thread) ----
  //
  // Each opens its scope, copies what it is given and queues its task; a
  // task that the worker refuses (stopping or stopped) is dropped.

  // A family other than IPv4 (2) and IPv6 (23) is ignored without a line.
  void setForwardingInterface(uint32_t family, uint32_t interfaceIndex);
  void enable(uint32_t ipv4Index, uint32_t ipv6Index);
  // A rule application that runs now stops early; the disable task clears
  // the request once its teardown is done.
  void disable();
  // Null texts count as empty.
  void setAddressLists(const char* blacklist, const char* greylist, const char* exclusionList,
                       const char* forwardingList);
  void validateRoutes();
  // Returns once every task queued before has run; refused with its error
  // line where it would wait for itself (wouldWaitForItself).
  void waitForPendingTasks();
  // Null texts count as empty; the password's copy is wiped once dialed.
  void dial(DialStatusCallback callback, uintptr_t context, const char16_t* phoneBookPath,
            const char16_t* entryName, const char16_t* phoneNumber, const char16_t* userName,
            const char16_t* password);
  // Waits for the hang-up, refused as waitForPendingTasks is; inside the
  // report of the handle's own dial, which the platform lets hang up, it
  // is queued without waiting.
  void hangUp();
  // Runs on the host's thread.
  [[nodiscard]] uint32_t forceDisconnectByName(const char16_t* name);

  // Self-wait guard of the calls that wait for the worker: true, after its
  // error line naming `call`, when the caller is the worker itself (a host
  // callback that runs on it), which would wait for itself for good, or is
  // inside one of this handle's platform notifications, which the worker or
  // the teardown waits for as it stops that kind of report.
  bool wouldWaitForItself(const char* call);
  // Traces the error line of a call that is refused, `format` naming it with
  // its %S, unless a callback of that very line made the call again: that
  // one is refused without a line, or a host that tears down on every error
  // line would recurse without end.
  void traceRefusal(const char16_t* format, const char* call);

  // ---- Reports of the platform (platform threads, through PlatformCallbacks) ----
  //
  // Each marks its thread as inside the handle's notification, copies what
  // it was told and queues its task. Nothing leaves them: the report is
  // then lost, as when the worker refuses the task.

  // A classify drop with its details.
  void handleBlockEvent(const NetEvent& event) noexcept;
  // A change other than the initial notification.
  void handleRouteChange(const RouteRow& row, uint32_t notificationType) noexcept;

 private:
  friend class testing::BlockerInternals;

  // ---- Lifecycle ----

  // The engine steps of initialize, in order, up to the first that fails:
  // the sublayer key's check, the session, the drop-event option and the
  // sublayer.
  [[nodiscard]] uint32_t openEngine();
  // Registers for route changes of both families.
  [[nodiscard]] uint32_t watchRouteChanges();
  // The steps of uninitialize; the destructor makes them once more.
  void takeDown();
  // After takeDown: whether the platform may still call this Blocker.
  bool mayStillBeCalled() const {
    return routeChangeRegistration_.isActive() || filteringSession_.isOpen();
  }
  // Opens the request's scope and queues `task` under `taskName`; a task
  // that the worker refuses is not reported.
  void queue(const char* scopeName, const char* taskName, Wait wait, std::function<void()> task);

  // Initialization guard of `operation`: false, after its error line,
  // before initialization.
  bool initialized(const char* operation, MessageEnd end = MessageEnd::kBare);

  // ---- Work bodies (worker), one per task ----
  //
  // Each opens the scope that hosts know from the verbose trace, under the
  // name the task's operation had when its lines were first traced
  // ("Blocker::scheduledEnable" for enableRules, and so on), then makes its
  // guards: the worker's check (worker_.check), once for the whole task, and
  // where the body needs an open engine, the initialization guard. What
  // they call below REQUIRES the worker and checks nothing again.

  // "enable": the forwarding interfaces, then rules in force and applied.
  void enableRules(uint32_t ipv4Index, uint32_t ipv6Index);
  // "disable", and the worker's last task: no rule in force, every managed
  // route, block rule and subscription removed, and the kept rules tried.
  void disableRules();
  // "set address lists"; out of memory, the rules are disabled.
  void updateAddressLists(const std::string& blacklist, const std::string& greylist,
                          const std::string& exclusionList, const std::string& forwardingList);
  // "update forwarding interface": the family's routes go over the new one.
  void changeForwardingInterface(uint32_t family, uint32_t interfaceIndex);
  // "validate routing table": the whole table against the entries.
  void validateRoutingTable();
  // "dial". Every character of `password` is 0 once it returns.
  void dialConnection(DialStatusCallback callback, uintptr_t context,
                      const std::u16string& phoneBookPath, const std::u16string& entryName,
                      const std::u16string& phoneNumber, const std::u16string& userName,
                      std::u16string& password);
  // "disconnect".
  void hangUpConnection();
  // "handle block IPv4" and "handle block IPv6": a drop by our own rule
  // routes the address on demand; one by somebody else's rule for a managed
  // address deletes that rule.
  void reactToDrop(uint64_t filterId, const IpAddressRecord& dropped);
  // "handle route removed", "handle route added", "handle route param change".
  void reactToRouteRemoved(const RouteRow& row);
  void reactToRouteAdded(const RouteRow& row);
  void reactToRouteParamChange(const RouteRow& row);

  // ---- Look-ups (worker): the entry table's, under their scope ----

  bool findFilterEntry(const IpAddressPrefix& prefix, std::shared_ptr<ManagedAddress>& entry)
      REQUIRES(worker_);
  bool findFilterEntry(uint64_t filterId, std::shared_ptr<ManagedAddress>& entry) REQUIRES(worker_);
  bool findFilterEntry(uint32_t ipv4Address, std::shared_ptr<ManagedAddress>& entry)
      REQUIRES(worker_);
  bool findFilterEntry(const Ipv6Bytes& ipv6Address, std::shared_ptr<ManagedAddress>& entry)
      REQUIRES(worker_);
  // The tracker's verdict on the address now; no record: false. Callers
  // that hold a table key ask only when the tracker holds a record at all,
  // so that no text is made for the question.
  bool isManagedByOtherSoftware(std::string_view addressText) REQUIRES(worker_);
  // The machine's time in Unix seconds, which the tracker counts in.
  int64_t unixNow() REQUIRES(worker_);

  // ---- Block rules (worker) ----

  [[nodiscard]] uint32_t addBlock(ManagedAddress& entry, TraceSuccess traceSuccess)
      REQUIRES(worker_);
  void removeBlock(ManagedAddress& entry, TraceSuccess traceSuccess) REQUIRES(worker_);
  [[nodiscard]] uint32_t unsubscribeFromBlockEvent(ManagedAddress& entry, TraceSuccess traceSuccess)
      REQUIRES(worker_);
  // A block rule whose deletion failed is kept to be tried again: at each
  // disable, and a last time as the Blocker stops.
  void keepBlockRuleForRetry(uint64_t filterId) REQUIRES(worker_);
  void retryKeptBlockRules() REQUIRES(worker_);
  // True, after an event trace, when the rule that dropped traffic to the
  // entry's address is another handle's of this process, or one that this
  // process has deleted: the drop is not this handle's to act on.
  bool leftToAnotherHandle(uint64_t filterId, const ManagedAddress& entry) REQUIRES(worker_);

  // ---- Routes (worker) ----

  void addRoute(ManagedAddress& entry, TraceSuccess traceSuccess) REQUIRES(worker_);
  // The entry's route, with its own on-link row, or when that names none
  // with the row that `table` finds over the entry's interface (a route
  // through a gateway that the entry took up).
  void removeRoute(ManagedAddress& entry, TraceSuccess traceSuccess, RouteLookup& table)
      REQUIRES(worker_);
  // Somebody else's route to the entry's prefix, with its own row (as the
  // table or a notification gave it).
  void removeRouteForOtherInterface(ManagedAddress& entry, const RouteRow& route) REQUIRES(worker_);
  // The managed route row of an entry over an interface: on-link.
  RouteRow managedRouteRow(const ManagedAddress& entry, uint32_t interfaceIndex) REQUIRES(worker_);
  // A route that could not be removed as its entry went, or as its tunnel
  // moved, is kept to be tried again, no handle's from then on: by each rule
  // application, validation and disable, until it is gone, serves its entry
  // again, or another handle has taken it up.
  void keepRouteForRetry(const std::shared_ptr<ManagedAddress>& entry, std::string_view text)
      REQUIRES(worker_);
  void retryKeptRoutes(RouteLookup& table) REQUIRES(worker_);
  // A route to the entry's address over another interface that this handle
  // could not remove (somebody else's, or its own over a former tunnel):
  // while one remains, the entry's block rule stays, or is made again, also
  // with the entry routed over its tunnel, since traffic could leave by
  // either route. `failure` is the code of the deletion that failed (0: none
  // was made): one that says the route has gone already keeps nothing.
  void keepBlockForStrayRoute(ManagedAddress& entry, std::string_view text, uint32_t interfaceIndex,
                              uint32_t failure = 0) REQUIRES(worker_);
  // That route has gone: once none remains, a routed entry's block rule goes.
  void strayRouteGone(std::string_view text, uint32_t interfaceIndex) REQUIRES(worker_);
  // The block rule of an entry whose route is in place goes, unless a stray
  // route to it over another interface remains.
  void liftBlockOfRoutedEntry(ManagedAddress& entry, std::string_view text,
                              TraceSuccess traceSuccess) REQUIRES(worker_);
  // Whether the entry has a stray route over an interface other than its route's.
  bool hasStrayRoute(const ManagedAddress& entry, std::string_view text) const REQUIRES(worker_);
  // Whether the route is the entry's own: over the interface of its latest
  // route attempt while the entry is routed or that is still the family's
  // forwarding interface.
  bool isOwnRoute(const ManagedAddress& entry, const RouteRow& row) const REQUIRES(worker_);

  // ---- Routes that the handles of this process share (worker) ----

  // The entry's route is in place over the interface. Over the family's
  // forwarding interface it is the entry's own, held with the other handles
  // of this process on that tunnel; over another interface it is the route
  // of another handle, which serves the entry too. `text` is the entry's key.
  void takeRoute(ManagedAddress& entry, std::string_view text, uint32_t interfaceIndex)
      REQUIRES(worker_);
  // The entry's route is not in place any more, or not the entry's.
  void loseRoute(ManagedAddress& entry, std::string_view text) REQUIRES(worker_);
  // Whether another handle of this process holds that route over its tunnel.
  bool isAnotherHandlesRoute(std::string_view text, uint32_t interfaceIndex) REQUIRES(worker_);
  // Whether the entry may be served by another handle's route: rules are in
  // force and the entry has a tunnel of its family and is still listed.
  bool mayUseAnotherHandlesRoute(const ManagedAddress& entry) const REQUIRES(worker_);
  // Takes up another handle's route for the entry and lifts its block rule.
  void useAnotherHandlesRoute(ManagedAddress& entry, std::string_view text, uint32_t interfaceIndex,
                              TraceSuccess traceSuccess) REQUIRES(worker_);
  // Another handle's route that this handle leaves alone, traced.
  void leaveToAnotherHandle(std::string_view text, uint32_t interfaceIndex) REQUIRES(worker_);
  // DeleteIpForwardEntry2 of a route to the entry's text, as this handle: the
  // other handles take its removal for this process's, not other software's.
  [[nodiscard]] uint32_t deleteRoute(std::string_view text, const RouteRow& row) REQUIRES(worker_);

  // ---- Rule application (worker) ----

  // One pass that brings every entry into its state against one snapshot of
  // the routing table, while rules are in force.
  [[nodiscard]] uint32_t applyRules() REQUIRES(worker_);
  // In a rule application: adds the entry's block rule when its list or a
  // known forwarding interface asks for one (unless other software manages
  // the address), else removes it. True when a block rule is in place after
  // an addition was asked for.
  bool takeBlockDecision(ManagedAddress& entry, bool managedByOtherSoftware) REQUIRES(worker_);
  // The managed routes of the family (kAfUnspec: of both) go, each entry
  // blocked first while rules are in force.
  void clearRoutes(uint16_t family) REQUIRES(worker_);
  // The last step of a disable: every route and block rule of the entries.
  void teardownBlocksAndRoutes() REQUIRES(worker_);

  // ---- Address lists (worker) ----

  // An address-list update after the generation's flip: its plan is made
  // (AddressListPlanner), each list's read lines are filed here, with a line
  // for each that does not print again, the entries that no line named are
  // marked stale (EntryTable::markUnlisted), and the rules are applied.
  void fileList(PlannedList& list) REQUIRES(worker_);
  // The notice of a list that had lines that do not read; nothing when it had none.
  void traceUnreadableLines(const char* list, const UnreadableLines& lines) const REQUIRES(worker_);

  // Fixed at construction, then only read, on any thread.
  Platform& platform_;
  const uint32_t instanceId_;
  const Tracer tracer_;
  const AddressCallback blockedAddressCallback_;
  const AddressCallback routedAddressCallback_;
  const uint32_t reserved_;  // Initialize's third argument; stored, never read
  // What initialize hands to the engine: the session, and the sublayer with
  // this process as its owner in its provider data.
  EngineSession engineSession_;
  SubLayer subLayer_;
  OwnerMarkBytes ownerMark_{};
  uint32_t processId_ = 0;          // the process that made this Blocker
  uint32_t subLayerKeyResult_ = 0;  // what UuidCreate answered for the key

  TaskThread taskThread_;
  // The capability of the state that only tasks touch.
  WorkerSequence worker_;

  // Opened by initialize and released by uninitialize or the destructor, on
  // the host's thread, which runs these while no other export of the handle
  // runs; the worker uses the open session in between. `initialized_` is
  // written while no task can run, before the worker's first task and after
  // its last, and read by the worker's guards.
  FilteringSession filteringSession_;
  RouteChangeRegistration routeChangeRegistration_;
  SocketsStart socketsStart_;
  bool initialized_ = false;

  // Cross-thread. shuttingDown_: set by uninitialize on the host's thread,
  // cleared by initialize, read by tasks. abortRequested_: set by disable on
  // the host's thread, read by a running applyRules, cleared by the disable
  // task. The VPN connection guards what it shares with its own lock.
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> abortRequested_{false};
  VpnConnection vpnConnection_;

  // Worker only: touched by tasks alone, so no lock guards them.
  EntryTable entryTable_ GUARDED_BY(worker_);
  bool enabled_ GUARDED_BY(worker_) = false;  // rules in force
  ForwardingInterfaces forwardingInterfaces_ GUARDED_BY(worker_);
  RouteRemovalTracker removalTracker_ GUARDED_BY(worker_);
  // Ids of block rules that could not be deleted, kept to be tried again; no
  // entry names them any more.
  std::vector<uint64_t> keptBlockRules_ GUARDED_BY(worker_);
  // Routes that could not be removed, kept to be tried again: the entry that
  // they served (gone, or over another interface now) and their interface.
  struct KeptRoute {
    std::shared_ptr<ManagedAddress> entry;
    uint32_t interfaceIndex;
  };
  std::vector<KeptRoute> keptRoutes_ GUARDED_BY(worker_);
  // Routes to entries over other interfaces that could not be removed, by
  // the entry's key and the route's interface (keepBlockForStrayRoute).
  struct StrayRoute {
    std::string text;
    uint32_t interfaceIndex;
  };
  std::vector<StrayRoute> strayRoutes_ GUARDED_BY(worker_);
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_BLOCKER_H_
