#include "blocker/RouteRemovalTracker.h"

namespace ostra {

bool RouteRemovalTracker::isManagedByOtherSoftware(const RouteRemovalRecord& record, int64_t now) {
  return record.expiry > now && record.removalCount >= kThreshold;
}

const RouteRemovalRecord& RouteRemovalTracker::recordRemoval(const std::string& addressText,
                                                             int64_t now) {
  // A record whose window has ended counts for nothing: the address is not
  // managed by other software, and its next removal opens a new window.
  if (now != sweptAt_) {
    std::erase_if(records_, [now](const auto& item) { return item.second.expiry < now; });
    sweptAt_ = now;
  }
  auto [found, created] = records_.try_emplace(addressText);
  RouteRemovalRecord& removals = found->second;
  if (created || removals.expiry < now) {
    removals.removalCount = 1;
    removals.expiry = now + kWindowSeconds;
  } else if (removals.removalCount < kThreshold) {
    ++removals.removalCount;
  } else {
    removals.expiry = -1;
  }
  return removals;
}

const RouteRemovalRecord* RouteRemovalTracker::find(std::string_view addressText) const {
  const auto found = records_.find(addressText);
  return found != records_.end() ? &found->second : nullptr;
}

}  // namespace ostra
