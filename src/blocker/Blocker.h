// The object behind one handle: the managed addresses and what has been done
// for each (block rule, route), the engine session and sublayer, the
// forwarding interfaces, the route-change registration, the tracker of routes
// that other software removes, and the VPN connection state.
//
// Every operation that touches state runs on the handle's worker thread
// (taskThread); the wrong-thread guard checks it. The Blocker has no lock of
// its own for its tables. The state is public so that tests can inspect it
// from inside a task.
#ifndef OSTRA_BLOCKER_BLOCKER_H_
#define OSTRA_BLOCKER_BLOCKER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "addresses/AddressListPlan.h"
#include "addresses/CanonicalText.h"
#include "blocker/IpFilterInfo.h"
#include "blocker/OwnerMark.h"
#include "blocker/WorkerScope.h"
#include "ostra/ostra.h"
#include "platform/FilteringSession.h"
#include "platform/Platform.h"
#include "platform/RouteChangeRegistration.h"
#include "platform/SocketsStart.h"
#include "tasks/TaskThread.h"
#include "trace/Tracer.h"
#include "vpn/VpnConnection.h"

namespace ostra {

using AddressCallback = OstraAddressCallback;
// Ordered by the bytes of the canonical text; found by any text.
using FilterEntries = std::map<CanonicalText, std::shared_ptr<IpFilterInfo>, std::less<>>;
using Ipv6Bytes = std::array<uint8_t, 16>;

// Whether an operation on a block rule or a route traces its success at
// level event; its failures are traced either way.
enum class TraceSuccess { kNo, kYes };

class Blocker : public ITrace {
 public:
  // ---- Lifecycle (host's thread) ----

  // The trace callbacks are the ones Initialize registered just before.
  Blocker(AddressCallback blockedAddressCallback, AddressCallback routedAddressCallback,
          uint32_t reserved, const TraceCallbacks& traceCallbacks, Platform& platform);
  ~Blocker() override;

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

  // The engine steps of initialize, in order, up to the first that fails.
  [[nodiscard]] uint32_t openEngine();

  // ---- Tracing ----

  void trace(const char16_t* format, ...) override;  // verbose
  const Tracer& tracer() const { return tracer_; }

  // ---- Lookups and guards (worker) ----

  bool findFilterEntry(const IpAddressPrefix& prefix, std::shared_ptr<IpFilterInfo>& entry);
  bool findFilterEntry(uint64_t filterId, std::shared_ptr<IpFilterInfo>& entry);
  bool findFilterEntry(uint32_t ipv4Address, std::shared_ptr<IpFilterInfo>& entry);
  bool findFilterEntry(const Ipv6Bytes& ipv6Address, std::shared_ptr<IpFilterInfo>& entry);

  bool shouldBlockIfNotForwarded(const IpFilterInfo& entry, uint32_t ipv4Index, uint32_t ipv6Index);
  // The forwarding interface of the family; false for a family other than
  // IPv4 and IPv6.
  bool forwardingInterfaceOf(uint16_t family, uint32_t& interfaceIndex) const;

  // The test on a tracker record.
  bool isManagedByOtherSoftware(const RouteRemovalRecord& record);
  // Looks the address text up in routeRemovalTracker first; no record: false.
  bool isManagedByOtherSoftware(std::string_view addressText);
  // The same for a table key: the key's text is made only when the tracker
  // holds a record at all.
  bool isKeyManagedByOtherSoftware(const CanonicalText& key);
  // Drops the tracker records whose window ended before `now` (Unix seconds).
  void forgetEndedRemovalWindows(int64_t now);

  // Wrong-thread guard: false, after its error trace, when a worker runs and
  // the caller is not it.
  bool onWorkerThread(const char* operation);
  // Self-wait guard of the exports that wait for the worker: true, after its
  // error trace naming `call`, when the caller is the worker itself (a host
  // callback that runs on it), which would wait for itself for good.
  bool wouldWaitForItself(const char* call);
  // Initialization guard: false, after its error trace, before initialization.
  bool checkInitialized(const char* operation, MessageEnd end);

  // ---- Block rules (worker) ----

  [[nodiscard]] uint32_t addBlock(IpFilterInfo& entry, TraceSuccess traceSuccess);
  void removeBlock(IpFilterInfo& entry, TraceSuccess traceSuccess);
  [[nodiscard]] uint32_t unsubscribeFromBlockEvent(IpFilterInfo& entry, TraceSuccess traceSuccess);
  // A block rule whose deletion failed, and the last try to delete such rules
  // as the Blocker stops.
  void forgetBlockRule(uint64_t filterId);
  void deleteForgottenBlockRules();

  // ---- Routes (worker) ----

  void addRoute(IpFilterInfo& entry, TraceSuccess traceSuccess);
  void removeRoute(IpFilterInfo& entry, TraceSuccess traceSuccess);
  void removeRouteForOtherInterface(IpFilterInfo& entry, uint32_t interfaceIndex);
  // The managed route row of an entry over an interface.
  RouteRow managedRouteRow(const IpFilterInfo& entry, uint32_t interfaceIndex);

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
  // True, after a debug trace, when the rule that dropped traffic to the
  // entry's address is another handle's of this process, or one that this
  // process has deleted: the drop is not this handle's to act on.
  bool leftToAnotherHandle(uint64_t filterId, const IpFilterInfo& entry);

  // ---- Route change handling ----

  // The NotifyRouteChange2 callback (platform thread). Nothing it meets
  // leaves it: the change is then lost.
  static void handleRouteChange(void* context, const RouteRow* row,
                                uint32_t notificationType) noexcept;
  void scheduledHandleRouteRemoved(const RouteRow& row);
  void scheduledHandleRouteAdded(const RouteRow& row);
  void scheduledHandleRouteParamChanged(const RouteRow& row);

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
  // Reads the planned list's lines and files them under the current generation.
  void fileList(const AddressListPlanner& planner, PlannedList& list);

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

  // ---- State ----

  Platform& platform;

  const uint32_t instanceId;

  TaskThread taskThread;

  FilteringSession filteringSession;
  RouteChangeRegistration routeChangeRegistration;
  EngineSession engineSession;
  SubLayer subLayer;
  // The sublayer's provider data: this process as its owner.
  OwnerMarkBytes ownerMark{};
  bool initialized = false;
  uint32_t forwardingInterfaceIndexV4 = kNoInterface;
  uint32_t forwardingInterfaceIndexV6 = kNoInterface;
  std::atomic<bool> shuttingDown{false};
  SocketsStart socketsStart;

  Tracer tracer_;
  VpnConnection vpnConnection;
  const AddressCallback blockedAddressCallback;
  const AddressCallback routedAddressCallback;
  const uint32_t reserved;  // Initialize's third argument; stored, never read

  FilterEntries filterEntries;
  // The key of the entry behind each block rule that addBlock made, so that a
  // drop event finds its entry without a walk. A shortcut only: a look-up
  // checks what it finds and walks filterEntries when the index has no answer.
  std::unordered_map<uint64_t, std::string> blockRuleKeys;
  uint32_t listGeneration = 0;
  bool enabled = false;
  std::atomic<bool> abortRequested{false};
  int64_t routeRemovalWindow = 0;
  uint32_t routeRemovalThreshold = 0;
  std::map<std::string, RouteRemovalRecord, std::less<>> routeRemovalTracker;
  // When forgetEndedRemovalWindows last looked through the tracker.
  int64_t routeRemovalTrackerSweptAt = 0;
  // Ids of block rules that could not be deleted; no entry names them any more.
  std::vector<uint64_t> forgottenBlockRules;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_BLOCKER_H_
