// The block rule of one managed entry: its filter in the engine and the
// filter's drop-event subscription. Both are released through the entry's
// Blocker, which tears every rule down before its engine session closes;
// freeing an entry releases nothing.
#ifndef OSTRA_BLOCKER_BLOCKRULE_H_
#define OSTRA_BLOCKER_BLOCKRULE_H_

#include <cstdint>

#include "platform/FilteringEngine.h"

namespace ostra {

namespace testing {
class BlockerInternals;
}

class BlockRule {
 public:
  uint64_t filterId() const { return filterId_; }  // 0: no filter
  Handle subscription() const { return subscription_; }

  // FwpmFilterAdd0; the id is kept when the filter was added.
  [[nodiscard]] uint32_t addFilter(IFilteringEngine& engine, Handle session, const Filter& filter);
  // FwpmNetEventSubscribe0 for the filter's drops.
  [[nodiscard]] uint32_t subscribe(IFilteringEngine& engine, Handle session,
                                   const NetEventSubscription& subscription,
                                   NetEventCallback callback, void* context);
  // FwpmFilterDeleteById0. The id is given up whatever the engine answers: a
  // filter that could not be deleted is no longer the entry's.
  [[nodiscard]] uint32_t deleteFilter(IFilteringEngine& engine, Handle session);
  // FwpmNetEventUnsubscribe0. A failed one keeps the subscription, which may
  // still be live, for a later try.
  [[nodiscard]] uint32_t unsubscribe(IFilteringEngine& engine, Handle session);

 private:
  friend class testing::BlockerInternals;

  uint64_t filterId_ = 0;
  Handle subscription_ = nullptr;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_BLOCKRULE_H_
