// Memory exhaustion inside a rule application: each allocation that the pass
// makes is failed in turn, and every failure must end the pass with 14 and its
// message, release the routing-table snapshot, and leave a state from which
// the next pass recovers.
//
// Allocations inside the machine and inside the host's callbacks are never
// failed: the platform reports its own shortages as codes, and host
// callbacks do not throw.
#include <gtest/gtest.h>

#include <new>

#include "blocker/RecordedBlockerTest.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {
namespace {

class OutOfMemoryTest : public RecordedBlockerTest {
 protected:
  void SetUp() override {}

  // A fresh machine with routes and entries that give a pass every kind of work.
  void prepare() {
    TearDown();
    TraceCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    recording = std::make_unique<RecordingPlatform>(*machine);
    blocker = std::make_unique<Blocker>(nullptr, nullptr, 0, unfailingCapturingCallbacks(),
                                        recording->platform());
    ASSERT_EQ(0u, blocker->initialize());
    for (const char* destination : {"10.1.0.0/16", "10.4.0.0/16", "10.0.0.0/8", "2001:db8::/32"}) {
      ASSERT_EQ(0u, machine->addRoute(destination, kOtherInterface));
    }
    ASSERT_EQ(0u, machine->addRoute("10.6.0.0/16", kForwardV4));
    settle();
    addEntry("10.1.0.0/16");                         // foreign route, blocked
    addEntry("10.2.0.0/16", kRouteWanted);           // blocked and routed
    addEntry("10.3.0.0/16", kBlacklisted);           // blocked
    addEntry("10.4.0.0/16", kStale);                 // foreign route, erased
    addEntry("2001:db8::/32", kRouteWanted);         // foreign route, routed
    addEntry("10.6.0.0/16", kRouteWanted);           // its route is in place
    addEntry("10.7.0.0/16", kRouteInPlace | kRouteWanted);  // its route vanished
    addEntry("2001:db8:1234:5678::/64", kStale);     // a key longer than 15
    setEnabled();
    TraceCapture::instance().clear();
  }

  // One pass on the worker; a bad_alloc that leaves it is told, not thrown.
  struct Outcome {
    bool escaped = false;
    uint32_t result = 0xFFFFFFFF;
  };
  void pass(Outcome& outcome) {
    outcome = Outcome{};
    try {
      outcome.result = BlockerInternals::applyRules(*blocker);
    } catch (const std::bad_alloc&) {
      outcome.escaped = true;
    }
  }
};

TEST_F(OutOfMemoryTest, EveryAllocationFailureEndsThePassWith14AndReleasesTheSnapshot) {
  prepare();
  ASSERT_FALSE(HasFatalFailure());
  Outcome outcome;
  const uint64_t failures = failEachAllocationInTurn(
      [&] { pass(outcome); },
      [&](bool failed) {
        if (!failed) {
          EXPECT_EQ(0u, outcome.result);
          return;
        }
        const uint32_t snapshots = machine->callCount("GetIpForwardTable2");
        EXPECT_EQ(snapshots, machine->callCount("FreeMibTable"));
        if (outcome.escaped) {
          // Only the pass's own scope trace comes before the snapshot.
          EXPECT_EQ(0u, snapshots);
        } else {
          EXPECT_EQ(14u, outcome.result);
          EXPECT_EQ(
              std::vector<std::string>{"memory allocation failure while trying to apply rules"},
              lines(Level::kError));
          EXPECT_EQ(1u, snapshots);
        }

        // The next pass brings every entry into its state.
        TraceCapture::instance().clear();
        Outcome recovered;
        onWorker([&] { pass(recovered); });
        EXPECT_EQ(0u, recovered.result);
        settle();
        EXPECT_TRUE(lines(Level::kError).empty());
        EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));
        EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));
        EXPECT_EQ(0u, blockRulesFor("10.4.0.0/16"));
        for (const char* destination : {"10.2.0.0/16", "10.6.0.0/16", "10.7.0.0/16"}) {
          EXPECT_TRUE(hasRoute(destination, kForwardV4)) << destination;
        }
        EXPECT_TRUE(hasRoute("2001:db8::/32", kForwardV6));
        EXPECT_TRUE(hasRoute("10.0.0.0/8", kOtherInterface));
        for (const RouteLine& route : routes()) {
          EXPECT_TRUE(route.interfaceIndex != kOtherInterface || route.destination == "10.0.0.0/8")
              << route.destination;
        }
        onWorker([&] {
          EXPECT_EQ(0u, BlockerInternals::entryTable(*blocker).entries().count("10.4.0.0/16"));
        });
        // A fresh Blocker for the next run.
        prepare();
      },
      [&](const std::function<void()>& run) { onWorker(run); });
  // At least the two route tables, the erase list and a long erased key.
  EXPECT_GE(failures, 4u);
}

}  // namespace
}  // namespace ostra::testing
