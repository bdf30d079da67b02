/*
 * Passes each request to the filtering engine, records in two fields what the entry holds, and
 * returns the engine's result unchanged, leaving tracing and retries to the caller.
 */
#include "blocker/BlockRule.h"

#include "platform/ErrorCodes.h"

namespace ostra {

uint32_t BlockRule::addFilter(IFilteringEngine& engine, Handle session, const Filter& filter) {
  uint64_t id = 0;
  const uint32_t result = engine.FwpmFilterAdd0(session, filter, &id);
  // Replaces an earlier id without deleting its filter, so addBlock first refuses entries whose id
  // is not 0.
  filterId_ = result == kErrorSuccess ? id : 0;
  return result;
}

uint32_t BlockRule::subscribe(IFilteringEngine& engine, Handle session,
                              const NetEventSubscription& subscription, NetEventCallback callback,
                              void* context) {
  Handle handle = nullptr;
  const uint32_t result =
      engine.FwpmNetEventSubscribe0(session, subscription, callback, context, &handle);
  subscription_ = result == kErrorSuccess ? handle : nullptr;
  return result;
}

uint32_t BlockRule::deleteFilter(IFilteringEngine& engine, Handle session) {
  const uint32_t result = engine.FwpmFilterDeleteById0(session, filterId_);
  // Callers wanting a retry must copy the id beforehand, as removeBlock does for forgetBlockRule.
  filterId_ = 0;
  return result;
}

uint32_t BlockRule::unsubscribe(IFilteringEngine& engine, Handle session) {
  const uint32_t result = engine.FwpmNetEventUnsubscribe0(session, subscription_);
  // Once null, unsubscribeFromBlockEvent returns success without calling the engine.
  if (result == kErrorSuccess) subscription_ = nullptr;
  return result;
}

}  // namespace ostra
