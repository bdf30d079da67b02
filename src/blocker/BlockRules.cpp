// Block rules: one filter per blocked entry, at the connect layer of its
// family, that refuses outbound connections to it, with a drop-event
// subscription for the same address.
#include <new>
#include <string>
#include <vector>

#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/PlatformCallbacks.h"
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
void Blocker::keepBlockRuleForRetry(uint64_t filterId) {
  try {
    keptBlockRules_.push_back(filterId);
  } catch (const std::bad_alloc&) {
  }
}

void Blocker::retryKeptBlockRules() {
  // Each failure was traced when it happened; one that fails again is kept
  // for the next try.
  std::erase_if(keptBlockRules_, [this](uint64_t filterId) {
    return platform_.engine.FwpmFilterDeleteById0(filteringSession_.handle(), filterId) ==
           kErrorSuccess;
  });
}

uint32_t Blocker::addBlock(ManagedAddress& entry, TraceSuccess traceSuccess) {
  if (!enabled_) return kErrorInvalidState;
  if (entry.blockRule.filterId() != 0) return kErrorAlreadyExists;
  const bool ipv4 = entry.address.family == kAfInet;
  if (!ipv4 && entry.address.family != kAfInet6) return kErrorNotSupported;

  ScopeTrace scope(&tracer_, "Blocker::addBlock", platform_.kernel);

  std::string text;
  formatAddress(entry.address, text);
  if (isManagedByOtherSoftware(text)) {
    tracer_.notice(u"attempting to add a block for route that is being manipulated: %S",
                   text.c_str());
    return kErrorBusy;
  }

  const FilterCondition condition = entry.remoteAddressCondition();
  Filter filter;
  filter.name = kBlockRuleName;
  filter.layerKey = ipv4 ? kLayerAleAuthConnectV4 : kLayerAleAuthConnectV6;
  filter.subLayerKey = subLayer_.subLayerKey;
  filter.weightType = kFwpEmpty;
  filter.numFilterConditions = 1;
  filter.filterCondition = &condition;
  filter.actionType = kFwpActionBlock;
  BlockRule& rule = entry.blockRule;
  const Handle session = filteringSession_.handle();
  uint32_t result = rule.addFilter(platform_.engine, session, filter);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to create a block rule for %S; err: %u", text.c_str(), result);
    return result;
  }

  NetEventEnumTemplate eventTemplate;
  eventTemplate.startTime = platform_.kernel.GetSystemTimeAsFileTime();
  eventTemplate.endTime = kEndOfTime;
  eventTemplate.numFilterConditions = 1;
  eventTemplate.filterCondition = &condition;
  NetEventSubscription subscription;
  subscription.enumTemplate = &eventTemplate;
  subscription.flags = 0;
  subscription.sessionKey = engineSession_.sessionKey;
  result =
      rule.subscribe(platform_.engine, session, subscription, &PlatformCallbacks::onNetEvent, this);
  if (result != kErrorSuccess) {
    tracer_.error(
        u"Failed to subscribe to block event for %S; err: %u.  Block rule will be removed.",
        text.c_str(), result);
    const uint64_t filterId = rule.filterId();
    const uint32_t deleted = rule.deleteFilter(platform_.engine, session);
    if (deleted != kErrorSuccess) {
      tracer_.error(u"failed to delete block rule for %S; err: %u", text.c_str(), deleted);
      keepBlockRuleForRetry(filterId);
    }
    return result;
  }

  // Should this run out of memory, the rule is the entry's all the same and
  // findFilterEntry walks for it.
  entryTable_.indexBlockRule(rule.filterId(), text);
  ProcessBlockRules::instance().add(rule.filterId(), this, processId_);

  if (traceSuccess == TraceSuccess::kYes) {
    const auto id = static_cast<unsigned long long>(rule.filterId());
    if (ipv4) {
      tracer_.event(u"Added block rule and event for %S filterId %llu addr 0x%x", text.c_str(), id,
                    entry.address.v4.addr);
    } else {
      tracer_.event(u"Added block rule and event for %S filterId %llu", text.c_str(), id);
    }
  }
  return kErrorSuccess;
}

void Blocker::removeBlock(ManagedAddress& entry, TraceSuccess traceSuccess) {
  const uint64_t filterId = entry.blockRule.filterId();
  if (filterId == 0) return;

  ScopeTrace scope(&tracer_, "Blocker::removeBlock", platform_.kernel);

  std::string text;
  formatAddress(entry.address, text);
  const uint32_t result =
      entry.blockRule.deleteFilter(platform_.engine, filteringSession_.handle());
  if (result != kErrorSuccess) {
    tracer_.error(
        u"failed to delete block rule for %S; nothing much we can do about that (err: %u)",
        text.c_str(), result);
  } else if (traceSuccess == TraceSuccess::kYes) {
    tracer_.event(u"deleted block rule for %S, filterId %llu", text.c_str(),
                  static_cast<unsigned long long>(filterId));
  }
  // A rule that cannot be deleted is no longer managed either way; it is only
  // tried once more when the Blocker stops.
  if (result != kErrorSuccess) keepBlockRuleForRetry(filterId);
  entryTable_.unindexBlockRule(filterId);
  if (result == kErrorSuccess) {
    ProcessBlockRules::instance().markDeleted(filterId);
  } else {
    ProcessBlockRules::instance().remove(filterId);
  }
  static_cast<void>(unsubscribeFromBlockEvent(entry, traceSuccess));
}

uint32_t Blocker::unsubscribeFromBlockEvent(ManagedAddress& entry, TraceSuccess traceSuccess) {
  if (entry.blockRule.subscription() == nullptr) return kErrorSuccess;

  ScopeTrace scope(&tracer_, "Blocker::unsubscribeFromBlockEvent", platform_.kernel);

  std::string text;
  formatAddress(entry.address, text);
  const uint32_t result = entry.blockRule.unsubscribe(platform_.engine, filteringSession_.handle());
  if (result == kErrorSuccess) {
    if (traceSuccess == TraceSuccess::kYes)
      tracer_.event(u"unsubscribed from block event for %S", text.c_str());
  } else {
    tracer_.error(
        u"failed to unsubscribe to block event for %S; nothing much we can do about that "
        u"(err: %u)",
        text.c_str(), result);
  }
  return result;
}

}  // namespace ostra
