// The one way tests and benchmarks reach what the Blocker keeps to itself
// and no part of it can show: the Blocker's instances of its parts, the
// state that only it owns, a task of a test's own on its worker, and its
// private work bodies and operations, which drive it past its requests and
// their timing. Call what touches worker state on the worker, as the
// Blocker's own code would, unless the Blocker's worker does not run.
#ifndef OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_
#define OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blocker/Blocker.h"

namespace ostra::testing {

// The fields of a handle's VPN connection, read together.
struct DialFields {
  Handle rasConnection = nullptr;
  DialStatusCallback callback = nullptr;
  uintptr_t context = 0;
  std::u16string entryName;
};

class BlockerInternals {
 public:
  // ---- The worker ----

  // What touches worker state checks first that it runs on the worker, or
  // while no worker runs, as the Blocker's work bodies do; a test that
  // would race the worker ends here instead.
  static void requireWorker(const Blocker& blocker) ASSERT_CAPABILITY(blocker.worker_) {
    if (blocker.worker_.check("testing::BlockerInternals")) return;
    std::fputs("testing::BlockerInternals: worker state touched off the worker\n", stderr);
    std::abort();
  }

  // Queues a task of the test's own, as the Blocker's requests queue theirs.
  [[nodiscard]] static uint32_t schedule(Blocker& blocker, const char* name, Wait wait,
                                         std::function<void()> task) {
    return blocker.taskThread_.schedule(name, wait, std::move(task));
  }
  // The worker's thread id; 0 while no worker runs.
  static uint32_t workerThreadId(const Blocker& blocker) { return blocker.taskThread_.threadId(); }

  // ---- The parts ----

  static EntryTable& entryTable(Blocker& blocker) {
    requireWorker(blocker);
    return blocker.entryTable_;
  }
  static RouteRemovalTracker& removalTracker(Blocker& blocker) {
    requireWorker(blocker);
    return blocker.removalTracker_;
  }
  static ForwardingInterfaces& forwardingInterfaces(Blocker& blocker) {
    requireWorker(blocker);
    return blocker.forwardingInterfaces_;
  }
  static VpnConnection& vpnConnection(Blocker& blocker) { return blocker.vpnConnection_; }
  static DialFields dialFields(Blocker& blocker) {
    VpnConnection& vpn = blocker.vpnConnection_;
    MutexLock guard(vpn.dialLock_);
    return DialFields{vpn.rasConnection_, vpn.dialStatusCallback_, vpn.dialCallbackContext_,
                      vpn.entryName_};
  }

  // ---- What only the Blocker owns ----

  static uint32_t instanceId(const Blocker& blocker) { return blocker.instanceId_; }
  static const Guid& subLayerKey(const Blocker& blocker) { return blocker.subLayer_.subLayerKey; }
  static bool initialized(const Blocker& blocker) { return blocker.initialized_; }
  static bool enabled(const Blocker& blocker) {
    requireWorker(blocker);
    return blocker.enabled_;
  }
  // The flag alone: no teardown, no pass.
  static void setEnabled(Blocker& blocker, bool enabled) {
    requireWorker(blocker);
    blocker.enabled_ = enabled;
  }
  // Rules in force with the given forwarding interfaces, without a pass.
  static void setRulesInForce(Blocker& blocker, uint32_t ipv4Index, uint32_t ipv6Index) {
    requireWorker(blocker);
    blocker.enabled_ = true;
    blocker.forwardingInterfaces_.set(kAfInet, ipv4Index);
    blocker.forwardingInterfaces_.set(kAfInet6, ipv6Index);
  }
  static const std::vector<uint64_t>& keptBlockRules(const Blocker& blocker) {
    requireWorker(blocker);
    return blocker.keptBlockRules_;
  }
  static bool shuttingDown(const Blocker& blocker) { return blocker.shuttingDown_; }
  static void setShuttingDown(Blocker& blocker, bool shuttingDown) {
    blocker.shuttingDown_ = shuttingDown;
  }
  static bool abortRequested(const Blocker& blocker) { return blocker.abortRequested_; }
  // As Disable sets it, without its task.
  static void requestAbort(Blocker& blocker) { blocker.abortRequested_ = true; }
  static void clearAbortRequest(Blocker& blocker) { blocker.abortRequested_ = false; }
  // A block rule that no engine made, for states that the Blocker cannot
  // reach by itself; cleared again before the Blocker tears it down.
  static void setBlockRule(ManagedAddress& entry, uint64_t filterId,
                           Handle subscription = nullptr) {
    entry.blockRule.filterId_ = filterId;
    entry.blockRule.subscription_ = subscription;
  }

  // ---- The work bodies, each as its task runs it ----

  static void enableRules(Blocker& blocker, uint32_t ipv4Index, uint32_t ipv6Index) {
    blocker.enableRules(ipv4Index, ipv6Index);
  }
  static void disableRules(Blocker& blocker) { blocker.disableRules(); }
  static void updateAddressLists(Blocker& blocker, const std::string& blacklist,
                                 const std::string& greylist, const std::string& exclusionList,
                                 const std::string& forwardingList) {
    blocker.updateAddressLists(blacklist, greylist, exclusionList, forwardingList);
  }
  static void changeForwardingInterface(Blocker& blocker, uint32_t family,
                                        uint32_t interfaceIndex) {
    blocker.changeForwardingInterface(family, interfaceIndex);
  }
  static void validateRoutingTable(Blocker& blocker) { blocker.validateRoutingTable(); }
  static void dialConnection(Blocker& blocker, DialStatusCallback callback, uintptr_t context,
                             const std::u16string& phoneBookPath, const std::u16string& entryName,
                             const std::u16string& phoneNumber, const std::u16string& userName,
                             std::u16string& password) {
    blocker.dialConnection(callback, context, phoneBookPath, entryName, phoneNumber, userName,
                           password);
  }
  static void hangUpConnection(Blocker& blocker) { blocker.hangUpConnection(); }
  static void reactToDrop(Blocker& blocker, uint64_t filterId, const IpAddressRecord& dropped) {
    blocker.reactToDrop(filterId, dropped);
  }
  static void reactToRouteRemoved(Blocker& blocker, const RouteRow& row) {
    blocker.reactToRouteRemoved(row);
  }
  static void reactToRouteAdded(Blocker& blocker, const RouteRow& row) {
    blocker.reactToRouteAdded(row);
  }
  static void reactToRouteParamChange(Blocker& blocker, const RouteRow& row) {
    blocker.reactToRouteParamChange(row);
  }

  // ---- The Blocker's own operations, each with its platform calls and lines ----

  static bool findFilterEntry(Blocker& blocker, const IpAddressPrefix& prefix,
                              std::shared_ptr<ManagedAddress>& entry) {
    requireWorker(blocker);
    return blocker.findFilterEntry(prefix, entry);
  }
  static bool findFilterEntry(Blocker& blocker, uint64_t filterId,
                              std::shared_ptr<ManagedAddress>& entry) {
    requireWorker(blocker);
    return blocker.findFilterEntry(filterId, entry);
  }
  static bool findFilterEntry(Blocker& blocker, uint32_t ipv4Address,
                              std::shared_ptr<ManagedAddress>& entry) {
    requireWorker(blocker);
    return blocker.findFilterEntry(ipv4Address, entry);
  }
  static bool findFilterEntry(Blocker& blocker, const Ipv6Bytes& ipv6Address,
                              std::shared_ptr<ManagedAddress>& entry) {
    requireWorker(blocker);
    return blocker.findFilterEntry(ipv6Address, entry);
  }
  static bool isManagedByOtherSoftware(Blocker& blocker, std::string_view addressText) {
    requireWorker(blocker);
    return blocker.isManagedByOtherSoftware(addressText);
  }
  [[nodiscard]] static uint32_t addBlock(Blocker& blocker, ManagedAddress& entry,
                                         TraceSuccess traceSuccess) {
    requireWorker(blocker);
    return blocker.addBlock(entry, traceSuccess);
  }
  static void removeBlock(Blocker& blocker, ManagedAddress& entry, TraceSuccess traceSuccess) {
    requireWorker(blocker);
    blocker.removeBlock(entry, traceSuccess);
  }
  [[nodiscard]] static uint32_t unsubscribeFromBlockEvent(Blocker& blocker, ManagedAddress& entry,
                                                          TraceSuccess traceSuccess) {
    requireWorker(blocker);
    return blocker.unsubscribeFromBlockEvent(entry, traceSuccess);
  }
  static void addRoute(Blocker& blocker, ManagedAddress& entry, TraceSuccess traceSuccess) {
    requireWorker(blocker);
    blocker.addRoute(entry, traceSuccess);
  }
  static void removeRoute(Blocker& blocker, ManagedAddress& entry, TraceSuccess traceSuccess,
                          RouteLookup& table) {
    requireWorker(blocker);
    blocker.removeRoute(entry, traceSuccess, table);
  }
  static void removeRouteForOtherInterface(Blocker& blocker, ManagedAddress& entry,
                                           const RouteRow& route) {
    requireWorker(blocker);
    blocker.removeRouteForOtherInterface(entry, route);
  }
  static RouteRow managedRouteRow(Blocker& blocker, const ManagedAddress& entry,
                                  uint32_t interfaceIndex) {
    requireWorker(blocker);
    return blocker.managedRouteRow(entry, interfaceIndex);
  }
  [[nodiscard]] static uint32_t applyRules(Blocker& blocker) {
    requireWorker(blocker);
    return blocker.applyRules();
  }
  static void clearRoutes(Blocker& blocker, uint16_t family) {
    requireWorker(blocker);
    blocker.clearRoutes(family);
  }
  static void teardownBlocksAndRoutes(Blocker& blocker) {
    requireWorker(blocker);
    blocker.teardownBlocksAndRoutes();
  }
  // The filing of a planned list whose lines were read, as the address-list
  // update files it (benchmarks time its stages apart).
  static void fileList(Blocker& blocker, PlannedList& list) {
    requireWorker(blocker);
    blocker.fileList(list);
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_
