// The requests of a Blocker: those of the exports on the host's thread, and
// the reports of the platform on its threads. Each opens its scope, copies
// what it is given and queues the task whose work body does the work on the
// worker; the texts of their scopes and tasks are the ones hosts see.
#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "platform/ErrorCodes.h"
#include "tasks/NotificationScope.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

constexpr uint32_t kFamilyIpv4 = 2;
constexpr uint32_t kFamilyIpv6 = 23;

}  // namespace

void Blocker::queue(const char* scopeName, const char* taskName, Wait wait,
                    std::function<void()> task) {
  ScopeTrace scope(&tracer_, scopeName, platform_.kernel);
  static_cast<void>(taskThread_.schedule(taskName, wait, std::move(task)));
}

void Blocker::setForwardingInterface(uint32_t family, uint32_t interfaceIndex) {
  if (family != kFamilyIpv4 && family != kFamilyIpv6) return;
  queue("Blocker::updateForwardingInterfaceIndex", "update forwarding interface", Wait::kNo,
        [this, family, interfaceIndex] { changeForwardingInterface(family, interfaceIndex); });
}

void Blocker::enable(uint32_t ipv4Index, uint32_t ipv6Index) {
  queue("Blocker::enable", "enable", Wait::kNo,
        [this, ipv4Index, ipv6Index] { enableRules(ipv4Index, ipv6Index); });
}

void Blocker::disable() {
  ScopeTrace scope(&tracer_, "Blocker::disable", platform_.kernel);
  // Set before queueing, so that a rule application running now stops
  // early; the disable task clears the flag once its teardown is done.
  abortRequested_ = true;
  static_cast<void>(taskThread_.schedule("disable", Wait::kNo, [this] { disableRules(); }));
}

void Blocker::setAddressLists(const char* blacklist, const char* greylist,
                              const char* exclusionList, const char* forwardingList) {
  static constexpr char kName[] = "Blocker::setAddressLists";
  ScopeTrace scope(&tracer_, kName, platform_.kernel);
  try {
    std::string black = blacklist != nullptr ? blacklist : "";
    std::string grey = greylist != nullptr ? greylist : "";
    std::string exclusion = exclusionList != nullptr ? exclusionList : "";
    std::string forwarding = forwardingList != nullptr ? forwardingList : "";
    static_cast<void>(  // Stopping or stopped (5023): the request is dropped.
        taskThread_.schedule(
            "set address lists", Wait::kNo,
            [this, black = std::move(black), grey = std::move(grey),
             exclusion = std::move(exclusion), forwarding = std::move(forwarding)] {
              updateAddressLists(black, grey, exclusion, forwarding);
            }));
  } catch (const std::bad_alloc&) {
    tracer_.error(u"%S - memory allocation error", kName);
  }
}

void Blocker::validateRoutes() {
  queue("Blocker::validateRoutingTable", "validate routing table", Wait::kNo,
        [this] { validateRoutingTable(); });
}

void Blocker::waitForPendingTasks() {
  if (wouldWaitForItself("WaitForPendingTasksToComplete")) return;
  // The worker runs tasks in queuing order, so once this empty task has been
  // handled every task queued before it has been too.
  queue("Blocker::waitForOutstandingJobs", "wait for scheduled jobs", Wait::kUntilHandled, [] {});
}

void Blocker::dial(DialStatusCallback callback, uintptr_t context, const char16_t* phoneBookPath,
                   const char16_t* entry, const char16_t* phoneNumber, const char16_t* userName,
                   const char16_t* password) {
  ScopeTrace scope(&tracer_, "Blocker::dial", platform_.kernel);
  const DialRequest request(callback, context, phoneBookPath, entry, phoneNumber, userName,
                            password);
  // A dial that cannot be queued has nobody to tell; the host is not waiting.
  static_cast<void>(taskThread_.schedule("dial", Wait::kNo, [this, request] {
    dialConnection(request.callback, request.context, request.phoneBookPath, request.entryName,
                   request.phoneNumber, request.userName, request.password->text());
  }));
}

void Blocker::hangUp() {
  // The dial's own report may hang up, but the platform ends the connection
  // only once that report has returned: there the hang-up is queued and not
  // waited for. Elsewhere a wait that would wait for itself is refused.
  const Wait wait =
      NotificationScope::insideDialProgress(instanceId_) ? Wait::kNo : Wait::kUntilHandled;
  if (wait == Wait::kUntilHandled && wouldWaitForItself("VPNHangUp")) return;
  queue("Blocker::hangup", "disconnect", wait, [this] { hangUpConnection(); });
}

uint32_t Blocker::forceDisconnectByName(const char16_t* name) {
  ScopeTrace scope(&tracer_, "Blocker::forceDisconnectByName", platform_.kernel);
  return vpnConnection_.forceDisconnectByName(name);
}

void Blocker::handleBlockEvent(const NetEvent& event) noexcept {
  // The host's trace callbacks run inside this report.
  const NotificationScope notification(instanceId_);
  const uint64_t filterId = event.classifyDrop->filterId;
  // The event lives only during this call: the task takes copies.
  try {
    // The address and its version mean something only when the header says
    // they are set.
    constexpr uint32_t kAddressSet = kFwpmNetEventFlagIpVersionSet | kFwpmNetEventFlagRemoteAddrSet;
    if ((event.header.flags & kAddressSet) != kAddressSet) {
      tracer_.event(u"block event without a remote address (filter id %llu); ignored",
                    static_cast<unsigned long long>(filterId));
      return;
    }
    IpAddressRecord dropped;
    if (event.header.ipVersion == kFwpIpVersionV4) {
      dropped.family = kAfInet;
      dropped.v4.addr = event.header.remoteAddrV4;
      dropped.v4.mask = 0xFFFFFFFF;
    } else if (event.header.ipVersion == kFwpIpVersionV6) {
      dropped.family = kAfInet6;
      std::copy(std::begin(event.header.remoteAddrV6), std::end(event.header.remoteAddrV6),
                dropped.v6.addr);
      dropped.v6.prefixLength = 0;
    } else {
      return;
    }
    ScopeTrace scope(&tracer_, "Blocker::handleBlockEvent", platform_.kernel);
    static_cast<void>(taskThread_.schedule(
        dropped.family == kAfInet ? "handle block IPv4" : "handle block IPv6", Wait::kNo,
        [this, filterId, dropped] { reactToDrop(filterId, dropped); }));
  } catch (...) {
  }
}

void Blocker::handleRouteChange(const RouteRow& row, uint32_t notificationType) noexcept {
  // The host's trace callbacks run inside this report.
  const NotificationScope notification(instanceId_);
  // The row lives only during this call: the task takes a copy.
  try {
    RouteRow completed = row;
    if (platform_.routes.GetIpForwardEntry2(&completed) != kErrorSuccess) {
      // A route that has just been deleted may no longer be found. The removal
      // task reads only the destination and the interface, which the
      // notification itself carries; other changes are dropped.
      if (notificationType != kMibDeleteInstance) return;
      completed = row;
    }
    switch (notificationType) {
      case kMibParameterNotification:
        queue("Blocker::handleRouteParamChanged", "handle route param change", Wait::kNo,
              [this, completed] { reactToRouteParamChange(completed); });
        break;
      case kMibAddInstance:
        queue("Blocker::handleRouteAdded", "handle route added", Wait::kNo,
              [this, completed] { reactToRouteAdded(completed); });
        break;
      case kMibDeleteInstance:
        queue("Blocker::handleRouteRemoved", "handle route removed", Wait::kNo,
              [this, completed] { reactToRouteRemoved(completed); });
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

}  // namespace ostra
