// Drop events of the engine for managed addresses: a drop by one of our own
// block rules routes the address on demand; a drop by somebody else's rule
// for a managed address deletes that rule.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessBlockRules.h"
#include "blocker/WorkerScope.h"
#include "platform/ErrorCodes.h"
#include "trace/ScopeTrace.h"

namespace ostra {

void Blocker::handleBlockEvent(void* context, const NetEvent* event) noexcept {
  if (event == nullptr || event->type != kFwpmNetEventTypeClassifyDrop) return;
  // A classify drop always carries its details; an event without them names
  // no filter to act on.
  if (event->classifyDrop == nullptr) return;
  auto* blocker = static_cast<Blocker*>(context);
  const uint64_t filterId = event->classifyDrop->filterId;
  // The event lives only during this call: the task takes copies. Nothing
  // may reach the platform's thread; the drop is then lost, as when the task
  // thread refuses the task.
  try {
    // The address and its version mean something only when the header says
    // they are set.
    constexpr uint32_t kAddressSet = kFwpmNetEventFlagIpVersionSet | kFwpmNetEventFlagRemoteAddrSet;
    if ((event->header.flags & kAddressSet) != kAddressSet) {
      blocker->tracer().debug(u"block event without a remote address (filter id %llu); ignored",
                              static_cast<unsigned long long>(filterId));
      return;
    }
    if (event->header.ipVersion == kFwpIpVersionV4) {
      const uint32_t address = event->header.remoteAddrV4;
      ScopeTrace scope(blocker, "Blocker::handleBlockEvent", blocker->platform.kernel);
      static_cast<void>(blocker->taskThread.schedule(
          "handle block IPv4", Wait::kNo,
          [blocker, filterId, address] { blocker->scheduledHandleBlockEvent(filterId, address); }));
    } else if (event->header.ipVersion == kFwpIpVersionV6) {
      Ipv6Bytes address;
      std::copy(std::begin(event->header.remoteAddrV6), std::end(event->header.remoteAddrV6),
                address.begin());
      ScopeTrace scope(blocker, "Blocker::handleBlockEvent", blocker->platform.kernel);
      static_cast<void>(blocker->taskThread.schedule(
          "handle block IPv6", Wait::kNo,
          [blocker, filterId, address] { blocker->scheduledHandleBlockEvent(filterId, address); }));
    }
  } catch (...) {
  }
}

bool Blocker::leftToAnotherHandle(uint64_t filterId, const IpFilterInfo& entry) {
  if (!ProcessBlockRules::instance().madeByAnotherHandle(filterId, this)) return false;
  std::string text;
  formatAddress(entry.record, text);
  tracer_.debug(
      u"block event for %S (filter id %llu) by a block rule that another handle of this process "
      u"holds, or that this process has deleted; left to its owner",
      text.c_str(), static_cast<unsigned long long>(filterId));
  return true;
}

void Blocker::scheduledHandleBlockEvent(uint64_t filterId, uint32_t ipv4Address) {
  WorkerScope scope(*this, "Blocker::scheduledHandleBlockEvent");
  if (!scope.onWorker()) return;
  if (shuttingDown) return;

  const auto id = static_cast<unsigned long long>(filterId);
  std::shared_ptr<IpFilterInfo> entry;
  if (findFilterEntry(filterId, entry)) {
    std::string text;
    formatAddress(entry->record, text);
    tracer_.event(u"IPv4 block event for %S (filter id %llu)", text.c_str(), id);
    if (blockedAddressCallback != nullptr) blockedAddressCallback(text.c_str());
    addRoute(*entry, TraceSuccess::kYes);
    return;
  }

  if (findFilterEntry(ipv4Address, entry)) {
    if (leftToAnotherHandle(filterId, *entry)) return;
    tracer_.event(
        u"block event for an IPv4 address we manage (filter id %llu), but which was not "
        u"created by us.",
        id);
    if (entry->blockRule.filterId() == filterId) return;
    tracer_.event(
        u"for now, remove the block that we don't own (filterId %llu) while keeping our block "
        u"in place (filterId %llu).",
        id, static_cast<unsigned long long>(entry->blockRule.filterId()));
    const uint32_t result =
        platform.engine.FwpmFilterDeleteById0(filteringSession.handle(), filterId);
    if (result != kErrorSuccess) tracer_.event(u"error deleting block rule: %u", result);
    return;
  }

  IpAddressRecord host;
  host.family = kAfInet;
  host.v4.addr = ipv4Address;
  host.v4.mask = 0xFFFFFFFF;
  std::string text;
  formatAddress(host, text);
  tracer_.event(u"block event for mystery address: %S (filter id %llu)", text.c_str(), id);
}

void Blocker::scheduledHandleBlockEvent(uint64_t filterId, const Ipv6Bytes& ipv6Address) {
  WorkerScope scope(*this, "Blocker::scheduledHandleBlockEvent");
  if (!scope.onWorker()) return;
  if (shuttingDown) return;

  const auto id = static_cast<unsigned long long>(filterId);
  std::shared_ptr<IpFilterInfo> entry;
  if (findFilterEntry(filterId, entry)) {
    std::string text;
    formatAddress(entry->record, text);
    tracer_.event(u"IPv6 block event for %S (filter id %llu)", text.c_str(), id);
    if (blockedAddressCallback != nullptr) blockedAddressCallback(text.c_str());
    addRoute(*entry, TraceSuccess::kYes);
    return;
  }

  if (findFilterEntry(ipv6Address, entry)) {
    if (leftToAnotherHandle(filterId, *entry)) return;
    tracer_.event(
        u"block event for an IPv6 address we manage (filter id %llu), but whose block rule was "
        u"not created by this process.",
        id);
    if (entry->blockRule.filterId() == filterId) return;
    if (entry->blockRule.filterId() != 0) {
      tracer_.event(
          u"for now, remove the block rule that we don't own (filterId %llu) while keeping our "
          u"block in place (filterId %llu).",
          id, static_cast<unsigned long long>(entry->blockRule.filterId()));
    } else {
      tracer_.event(
          u"for now, remove the block rule that we don't own (filterId %llu); this address "
          u"should not have a block rule.",
          id);
    }
    const uint32_t result =
        platform.engine.FwpmFilterDeleteById0(filteringSession.handle(), filterId);
    if (result != kErrorSuccess) tracer_.event(u"error deleting block rule: %u", result);
    return;
  }

  IpAddressRecord host;
  host.family = kAfInet6;
  std::copy(ipv6Address.begin(), ipv6Address.end(), host.v6.addr);
  host.v6.prefixLength = 0;
  std::string text;
  formatAddress(host, text);
  tracer_.event(u"block event for mystery address: %S (filter id %llu)", text.c_str(), id);
}

}  // namespace ostra
