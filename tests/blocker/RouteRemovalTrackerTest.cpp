// The tracker of routes that other software removes: its verdict on a
// record, and what each removal makes of an address's record over time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocker/RouteRemovalTracker.h"

namespace ostra::testing {
namespace {

constexpr int64_t kNow = 1'700'000'000;

TEST(RouteRemovalTrackerTest, ManagedByOtherSoftwareNeedsTheThresholdBeforeTheWindowEnds) {
  const struct {
    RouteRemovalRecord record;
    bool expected;
  } cases[] = {
      {{3, kNow + 20}, true}, {{4, kNow + 1}, true}, {{2, kNow + 20}, false},
      {{3, kNow - 1}, false}, {{3, kNow}, false},    {{4, -1}, false},
      {{0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, RouteRemovalTracker::isManagedByOtherSoftware(c.record, kNow))
        << "{" << c.record.removalCount << ", " << c.record.expiry << "}";
  }
  EXPECT_EQ(20, RouteRemovalTracker::kWindowSeconds);
  EXPECT_EQ(3u, RouteRemovalTracker::kThreshold);
}

TEST(RouteRemovalTrackerTest, EachRemovalCountsWithinItsWindow) {
  // Removals of one address at the given seconds after kNow, and the record
  // after the last.
  const struct {
    const char* name;
    std::vector<int64_t> removals;
    uint32_t removalCount;
    int64_t expiry;
    bool managed;  // at the last removal
  } cases[] = {
      {"the first opens a window", {0}, 1, kNow + 20, false},
      {"a second within it counts", {0, 5}, 2, kNow + 20, false},
      {"the third hands the address over", {0, 5, 10}, 3, kNow + 20, true},
      {"a fourth ends that at once", {0, 5, 10, 12}, 3, -1, false},
      {"and a fifth opens a new window", {0, 5, 10, 12, 13}, 1, kNow + 33, false},
      {"the window's last second still counts", {0, 20}, 2, kNow + 20, false},
      {"after the window it counts from one", {0, 5, 21}, 1, kNow + 41, false},
      {"three within a later window", {0, 30, 31, 32}, 3, kNow + 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouteRemovalTracker tracker;
    RouteRemovalRecord last;
    for (const int64_t second : c.removals) {
      last = tracker.recordRemoval("192.0.2.1/32", kNow + second);
    }
    EXPECT_EQ(c.removalCount, last.removalCount);
    EXPECT_EQ(c.expiry, last.expiry);
    EXPECT_EQ(c.managed,
              RouteRemovalTracker::isManagedByOtherSoftware(last, kNow + c.removals.back()));
    const RouteRemovalRecord* kept = tracker.find("192.0.2.1/32");
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(c.removalCount, kept->removalCount);
    EXPECT_EQ(c.expiry, kept->expiry);
  }
}

TEST(RouteRemovalTrackerTest, RecordsWhoseWindowEndedGoWithTheNextRemovalOfAnotherSecond) {
  RouteRemovalTracker tracker;
  EXPECT_TRUE(tracker.empty());
  EXPECT_EQ(nullptr, tracker.find("192.0.2.1/32"));
  tracker.recordRemoval("192.0.2.1/32", kNow);
  tracker.recordRemoval("192.0.2.2/32", kNow + 10);
  EXPECT_EQ(2u, tracker.records().size());

  // Both windows are open, and each address has a record of its own.
  tracker.recordRemoval("192.0.2.2/32", kNow + 20);
  EXPECT_EQ(1u, tracker.find("192.0.2.1/32")->removalCount);
  EXPECT_EQ(2u, tracker.find("192.0.2.2/32")->removalCount);

  // The first window ended a second ago: its record goes, the other stays.
  tracker.recordRemoval("192.0.2.3/32", kNow + 21);
  EXPECT_EQ(nullptr, tracker.find("192.0.2.1/32"));
  EXPECT_NE(nullptr, tracker.find("192.0.2.2/32"));
  EXPECT_EQ(2u, tracker.records().size());

  // A record that ended by a fourth removal goes with the first sweep after it.
  for (int i = 0; i < 4; ++i) tracker.recordRemoval("192.0.2.4/32", kNow + 22);
  EXPECT_EQ(-1, tracker.find("192.0.2.4/32")->expiry);
  tracker.recordRemoval("192.0.2.3/32", kNow + 23);
  EXPECT_EQ(nullptr, tracker.find("192.0.2.4/32"));

  tracker.clear();
  EXPECT_TRUE(tracker.empty());
}

}  // namespace
}  // namespace ostra::testing
