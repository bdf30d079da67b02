// Block rules: one filter per blocked IPv4 entry that refuses outbound
// connections to it, with a drop-event subscription for the same address.
#include <new>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/ProcessBlockRules.h"
#include "platform/ErrorCodes.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

constexpr char16_t kBlockRuleName[] = u"Veltrix Ostra block rule";
constexpr uint64_t kEndOfTime = ~0ULL;  // FILETIME with both halves 0xFFFFFFFF

}  // namespace

// Keeps the id for one more try when the Blocker stops; without memory for it
// the rule stays behind, as it would without the try.
void Blocker::forgetBlockRule(uint64_t filterId) {
  try {
    forgottenBlockRules.push_back(filterId);
  } catch (const std::bad_alloc&) {
  }
}

void Blocker::deleteForgottenBlockRules() {
  if (forgottenBlockRules.empty()) return;
  // Each failure was traced when it happened; a second one changes nothing.
  for (const uint64_t filterId : forgottenBlockRules) {
    platform.engine.FwpmFilterDeleteById0(filteringSession.handle(), filterId);
  }
  forgottenBlockRules.clear();
}

uint32_t Blocker::addBlock(IpFilterInfo& entry, bool traceSuccess) {
  if (!enabled) return kErrorInvalidState;
  if (entry.filterId != 0) return kErrorAlreadyExists;
  if (entry.record.family != kAfInet) return kErrorNotSupported;

  static constexpr char kName[] = "Blocker::addBlock";
  ScopeTrace scope(this, kName, platform.kernel);
  if (!onWorkerThread(kName)) return kErrorInvalidAccess;

  std::string text;
  formatAddress(entry.record, text);
  if (isManagedByOtherSoftware(text)) {
    tracer_.notice(u"attempting to add a block for route that is being manipulated: %S",
                   text.c_str());
    return kErrorBusy;
  }

  Filter filter;
  filter.name = kBlockRuleName;
  filter.layerKey = kLayerAleAuthConnectV4;
  filter.subLayerKey = subLayer.subLayerKey;
  filter.weightType = kFwpEmpty;
  filter.numFilterConditions = 1;
  filter.filterCondition = &entry.remoteAddressCondition;
  filter.actionType = kFwpActionBlock;
  uint32_t result =
      platform.engine.FwpmFilterAdd0(filteringSession.handle(), filter, &entry.filterId);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to create a block rule for %S; err: %u", text.c_str(), result);
    entry.filterId = 0;
    return result;
  }

  NetEventEnumTemplate eventTemplate;
  eventTemplate.startTime = platform.kernel.GetSystemTimeAsFileTime();
  eventTemplate.endTime = kEndOfTime;
  eventTemplate.numFilterConditions = 1;
  eventTemplate.filterCondition = &entry.remoteAddressCondition;
  NetEventSubscription subscription;
  subscription.enumTemplate = &eventTemplate;
  subscription.flags = 0;
  subscription.sessionKey = engineSession.sessionKey;
  result = platform.engine.FwpmNetEventSubscribe0(filteringSession.handle(), subscription,
                                                  &Blocker::handleBlockEvent, this,
                                                  &entry.blockEventSubscription);
  if (result != kErrorSuccess) {
    tracer_.error(
        u"Failed to subscribe to block event for %S; err: %u.  Block rule will be removed.",
        text.c_str(), result);
    entry.blockEventSubscription = nullptr;
    const uint32_t deleted =
        platform.engine.FwpmFilterDeleteById0(filteringSession.handle(), entry.filterId);
    if (deleted != kErrorSuccess) {
      tracer_.error(u"failed to delete block rule for %S; err: %u", text.c_str(), deleted);
      forgetBlockRule(entry.filterId);
    }
    entry.filterId = 0;
    return result;
  }

  // Should this run out of memory, the rule is the entry's all the same and
  // findFilterEntry walks for it.
  blockRuleKeys[entry.filterId] = text;
  ProcessBlockRules::instance().add(entry.filterId, this);

  if (traceSuccess) {
    tracer_.event(u"Added block rule and event for %S filterId %llu addr 0x%x", text.c_str(),
                  static_cast<unsigned long long>(entry.filterId), entry.record.v4.addr);
  }
  return kErrorSuccess;
}

void Blocker::removeBlock(IpFilterInfo& entry, bool traceSuccess) {
  if (entry.filterId == 0) return;

  static constexpr char kName[] = "Blocker::removeBlock";
  ScopeTrace scope(this, kName, platform.kernel);
  if (!onWorkerThread(kName)) return;

  std::string text;
  formatAddress(entry.record, text);
  const uint32_t result =
      platform.engine.FwpmFilterDeleteById0(filteringSession.handle(), entry.filterId);
  if (result != kErrorSuccess) {
    tracer_.error(
        u"failed to delete block rule for %S; nothing much we can do about that (err: %u)",
        text.c_str(), result);
  } else if (traceSuccess) {
    tracer_.event(u"deleted block rule for %S, filterId %llu", text.c_str(),
                  static_cast<unsigned long long>(entry.filterId));
  }
  // A rule that cannot be deleted is no longer managed either way; it is only
  // tried once more when the Blocker stops.
  if (result != kErrorSuccess) forgetBlockRule(entry.filterId);
  blockRuleKeys.erase(entry.filterId);
  if (result == kErrorSuccess) {
    ProcessBlockRules::instance().markDeleted(entry.filterId);
  } else {
    ProcessBlockRules::instance().remove(entry.filterId);
  }
  entry.filterId = 0;
  unsubscribeFromBlockEvent(entry, traceSuccess);
}

uint32_t Blocker::unsubscribeFromBlockEvent(IpFilterInfo& entry, bool traceSuccess) {
  if (entry.blockEventSubscription == nullptr) return kErrorSuccess;

  static constexpr char kName[] = "Blocker::unsubscribeFromBlockEvent";
  ScopeTrace scope(this, kName, platform.kernel);
  if (!onWorkerThread(kName)) return kErrorInvalidAccess;

  std::string text;
  formatAddress(entry.record, text);
  const uint32_t result = platform.engine.FwpmNetEventUnsubscribe0(filteringSession.handle(),
                                                                   entry.blockEventSubscription);
  if (result == kErrorSuccess) {
    if (traceSuccess) tracer_.event(u"unsubscribed from block event for %S", text.c_str());
    entry.blockEventSubscription = nullptr;
  } else {
    // The handle stays: the subscription may still be live.
    tracer_.error(
        u"failed to unsubscribe to block event for %S; nothing much we can do about that "
        u"(err: %u)",
        text.c_str(), result);
  }
  return result;
}

}  // namespace ostra
