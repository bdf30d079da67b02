// The one way tests and benchmarks reach what the Blocker and its parts keep
// to themselves: reading their state, and setting up states that the public
// operations would take long to reach. Each function reads or sets one
// thing; call them on the worker, as the Blocker's own code would, unless
// the Blocker's worker does not run.
#ifndef OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_
#define OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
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
  // ---- Reading ----

  static EntryTable& entryTable(Blocker& blocker) { return blocker.entryTable; }
  static RouteRemovalTracker& removalTracker(Blocker& blocker) { return blocker.removalTracker; }
  static const std::vector<uint64_t>& forgottenBlockRules(const Blocker& blocker) {
    return blocker.forgottenBlockRules;
  }
  static bool enabled(const Blocker& blocker) { return blocker.enabled; }
  static ForwardingInterfaces& forwardingInterfaces(Blocker& blocker) {
    return blocker.forwardingInterfaces;
  }
  static bool initialized(const Blocker& blocker) { return blocker.initialized; }
  static bool shuttingDown(const Blocker& blocker) { return blocker.shuttingDown; }
  static bool abortRequested(const Blocker& blocker) { return blocker.abortRequested; }
  static const Guid& subLayerKey(const Blocker& blocker) { return blocker.subLayer.subLayerKey; }
  // The worker's thread id; 0 while no worker runs.
  static uint32_t workerThreadId(const Blocker& blocker) { return blocker.taskThread.threadId(); }

  static VpnConnection& vpnConnection(Blocker& blocker) { return blocker.vpnConnection; }
  static DialFields dialFields(Blocker& blocker) {
    VpnConnection& vpn = blocker.vpnConnection;
    MutexLock guard(vpn.dialLock_);
    return DialFields{vpn.rasConnection_, vpn.dialStatusCallback_, vpn.dialCallbackContext_,
                      vpn.entryName_};
  }

  // ---- Setting up ----

  // Rules in force with the given forwarding interfaces, without a pass.
  static void setRulesInForce(Blocker& blocker, uint32_t ipv4Index, uint32_t ipv6Index) {
    blocker.enabled = true;
    blocker.forwardingInterfaces.set(kAfInet, ipv4Index);
    blocker.forwardingInterfaces.set(kAfInet6, ipv6Index);
  }
  // The flag alone: no teardown, no pass.
  static void setEnabled(Blocker& blocker, bool enabled) { blocker.enabled = enabled; }
  // The filing of a planned list whose lines were read, as the address-list
  // update files it (benchmarks time its stages apart).
  static void fileList(Blocker& blocker, PlannedList& list) { blocker.fileList(list); }
  static void clearAbortRequest(Blocker& blocker) { blocker.abortRequested = false; }
  static void setShuttingDown(Blocker& blocker, bool shuttingDown) {
    blocker.shuttingDown = shuttingDown;
  }
  // A block rule that no engine made, for states that the Blocker cannot
  // reach by itself; cleared again before the Blocker tears it down.
  static void setBlockRule(ManagedAddress& entry, uint64_t filterId,
                           Handle subscription = nullptr) {
    entry.blockRule.filterId_ = filterId;
    entry.blockRule.subscription_ = subscription;
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_
