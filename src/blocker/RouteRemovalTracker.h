// Removals of managed routes by other software, by address text. The first
// removal opens a window of kWindowSeconds; reaching kThreshold removals
// within it hands the address to the other software until the window ends,
// and one more removal meanwhile ends that at once. Removals by this handle
// or by another handle of this process are never recorded here.
#ifndef OSTRA_BLOCKER_ROUTEREMOVALTRACKER_H_
#define OSTRA_BLOCKER_ROUTEREMOVALTRACKER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostra {

struct RouteRemovalRecord {
  uint32_t removalCount = 0;
  int64_t expiry = 0;  // seconds since 1970 UTC; -1 ends the record
};

class RouteRemovalTracker {
 public:
  using Records = std::map<std::string, RouteRemovalRecord, std::less<>>;

  static constexpr int64_t kWindowSeconds = 20;
  static constexpr uint32_t kThreshold = 3;

  // The verdict on a record at `now` (Unix seconds): its window has not
  // ended and the threshold is reached.
  static bool isManagedByOtherSoftware(const RouteRemovalRecord& record, int64_t now);

  // Counts one removal of the address's route at `now`: a record without
  // one, or whose window has ended, opens a new window; below the threshold
  // it counts up; past it, the record ends. Records whose window ended
  // before `now` go first, at most once per second of `now`, since windows
  // end on whole seconds. The record as it is now.
  const RouteRemovalRecord& recordRemoval(const std::string& addressText, int64_t now);

  const RouteRemovalRecord* find(std::string_view addressText) const;  // null: none
  const Records& records() const { return records_; }
  bool empty() const { return records_.empty(); }
  // On enable, and on a change of a forwarding interface.
  void clear() { records_.clear(); }

 private:
  Records records_;
  int64_t sweptAt_ = 0;  // the `now` of the latest sweep of ended windows
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_ROUTEREMOVALTRACKER_H_
