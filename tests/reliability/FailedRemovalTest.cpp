// Removals that the platform refuses: what they would have removed must not
// outlive the Blocker, nor call into it, and the caller must get its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/ErrorCodes.h"
#include "reliability/Reliability.h"
#include "support/BlockerFixture.h"

namespace ostra::testing {
namespace {

// Each test arms the simulated machine to refuse a chosen platform call, drives the Blocker
// through enabling, list changes or stopping, then counts what the machine still holds. The
// arguments of failCall after the code are how many calls pass first and how many then fail, so 0,
// 1 refuses only the next call. Counts are read from the machine, which outlives the Blocker and
// so can show what it left.
constexpr uint32_t kForwardV4 = 7;

class FailedRemovalTest : public BlockerFixture {
 protected:
  void enableWith(const char* greylist) {
    blocker->setAddressLists("", greylist, "", "");
    onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
    settle();
  }

  void destroy() {
    EXPECT_TRUE(blocker->uninitialize());
    blocker.reset();
  }
};

TEST_F(FailedRemovalTest, AFailedCancelOfTheRouteRegistrationIsRetriedBeforeDestruction) {
  enableWith("192.0.2.10\n");
  // Uninitialize tries twice, and keeps the Blocker when both fail.
  machine->failCall("CancelMibChangeNotify2", 5, 0, 2);
  EXPECT_FALSE(blocker->uninitialize());
  EXPECT_EQ(1u, machine->count("routeRegistrations"));
  EXPECT_EQ(2u, machine->callCount("CancelMibChangeNotify2"));
  blocker.reset();
  EXPECT_EQ(0u, machine->count("routeRegistrations"));
  EXPECT_EQ(3u, machine->callCount("CancelMibChangeNotify2"));
  // A later change of the table reaches nothing of the destroyed Blocker.
  EXPECT_EQ(0u, machine->addRoute("192.0.2.10/32", 3));
  EXPECT_EQ(0u, machine->settle());
}

TEST_F(FailedRemovalTest, BlockRulesWhoseDeletionFailedGoWhenTheBlockerStops) {
  enableWith("192.0.2.10\n192.0.2.20\n");
  ASSERT_EQ(2u, machine->count("filters"));
  // Both deletions of the disable fail, and so does the first of their
  // tries again at its end: that rule stays kept for the next try.
  machine->failCall("FwpmFilterDeleteById0", 0x80320003, 0, 3);
  BlockerInternals::requestAbort(*blocker);
  onWorker([&] { BlockerInternals::disableRules(*blocker); });
  EXPECT_EQ(1u, machine->count("filters"));
  EXPECT_EQ(0u, entry("192.0.2.10/32")->blockRule.filterId());

  destroy();
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("sublayers"));
  EXPECT_EQ(0u, machine->count("sessions"));
}

TEST_F(FailedRemovalTest, ABlockRuleWhoseDeletionFailedGoesAtTheNextDisable) {
  // The route comes, and the rule that blocked the address meanwhile cannot
  // be deleted: it stays behind, no entry's any more.
  machine->failCall("FwpmFilterDeleteById0", 5, 0, 1);
  blocker->setAddressLists("", "192.0.2.10\n", "", "192.0.2.10\n");
  onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
  settle();
  ASSERT_EQ(kForwardV4, machine->routeInterface("192.0.2.10"));
  ASSERT_EQ(1u, machine->count("filters"));
  // Disabled, nothing of the handle blocks: the rule goes, the failure having passed.
  BlockerInternals::requestAbort(*blocker);
  onWorker([&] { BlockerInternals::disableRules(*blocker); });
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(2u, machine->callCount("FwpmFilterDeleteById0"));
}

TEST_F(FailedRemovalTest, ARuleLeftByAFailedSubscriptionGoesWhenTheBlockerStops) {
  // Both faults are set before enabling: the rule is added, its subscription is refused, and so is
  // the deletion that should take the rule back.
  machine->failCall("FwpmNetEventSubscribe0", 5, 0, 1);
  machine->failCall("FwpmFilterDeleteById0", 5, 0, 1);
  enableWith("192.0.2.10\n");
  EXPECT_EQ(1u, machine->count("filters"));
  EXPECT_EQ(0u, entry("192.0.2.10/32")->blockRule.filterId());

  destroy();
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("sublayers"));
}

TEST_F(FailedRemovalTest, WithoutFailuresStoppingDeletesNoRuleTwice) {
  enableWith("192.0.2.10\n192.0.2.20\n");
  destroy();
  // Two addresses give two rules and so exactly two deletions; a third would mean a removed rule
  // was tried again.
  EXPECT_EQ(2u, machine->callCount("FwpmFilterDeleteById0"));
  EXPECT_EQ(1u, machine->callCount("CancelMibChangeNotify2"));
  EXPECT_EQ(0u, machine->count("filters"));
}

TEST_F(FailedRemovalTest, AnAddressTakenOffTheListsLosesItsRouteAlsoWhenTheTableCannotBeRead) {
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
  settle();
  ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  machine->failCall("GetIpForwardTable2", 8, 0, 1);
  blocker->setAddressLists("", "", "", "");
  settle();
  EXPECT_EQ(nullptr, entry("203.0.113.5/32"));
  EXPECT_EQ(kNoInterface, machine->routeInterface("203.0.113.5")) << machine->listRoutes();
  EXPECT_EQ(0u, machine->count("filters"));
}

// An address taken off the lists goes even when its route cannot be
// removed; the route stays the handle's to remove, at its next pass,
// validation or disable, once the failure has passed.
TEST_F(FailedRemovalTest, ARouteThatCouldNotGoWithItsAddressGoesAtTheNextTry) {
  const struct {
    const char* name;
    std::function<void()> nextTry;
  } cases[] = {
      {"the next rule application", [&] { blocker->setAddressLists("", "203.0.113.9\n", "", ""); }},
      {"the next validation",
       [&] { onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); }); }},
      {"the next disable",
       [&] {
         BlockerInternals::requestAbort(*blocker);
         onWorker([&] { BlockerInternals::disableRules(*blocker); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
    onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
    settle();
    ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
    // The removal fails, and so does its second try at the end of the pass.
    machine->failCall("DeleteIpForwardEntry2", 5, 0, 2);
    blocker->setAddressLists("", "", "", "");
    settle();
    EXPECT_TRUE(traced(Level::kError, "failed to remove route for 203.0.113.5/32; err: 5"));
    EXPECT_EQ(nullptr, entry("203.0.113.5/32"));
    ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
    c.nextTry();
    settle();
    EXPECT_EQ(kNoInterface, machine->routeInterface("203.0.113.5")) << machine->listRoutes();
  }
}

// A route that could not go with its address serves the address when it is
// listed again: it is taken up, not deleted and added again, for the report
// of that removal would come after the addition and count as a removal by
// somebody else, so that two real ones would hand the address over.
TEST_F(FailedRemovalTest, ARouteThatCouldNotGoWithItsAddressServesItWhenItIsListedAgain) {
  const struct {
    const char* name;
    bool additionFails;  // so that the route is taken up by the next validation
  } cases[] = {{"listed again", false}, {"listed again while routes cannot be added", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
    onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
    settle();
    machine->failCall("DeleteIpForwardEntry2", 5, 0, 2);
    blocker->setAddressLists("", "", "", "");
    settle();
    ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
    if (c.additionFails) machine->failCall("CreateIpForwardEntry2", 5, 0, 1);
    blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
    settle();
    onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
    settle();
    EXPECT_EQ(2u, machine->callCount("DeleteIpForwardEntry2"));
    EXPECT_EQ(kForwardV4, machine->routeInterface("203.0.113.5")) << machine->listRoutes();
    EXPECT_TRUE(entry("203.0.113.5/32")->route.inPlace());
    EXPECT_EQ(0u, machine->count("filters"));
    // Two removals by somebody else are two, and each is repaired.
    for (int removal = 1; removal <= 2; ++removal) {
      ASSERT_EQ(0u, machine->deleteRoute("203.0.113.5/32", kForwardV4));
      settle();
      EXPECT_EQ(kForwardV4, machine->routeInterface("203.0.113.5")) << "removal " << removal;
    }
  }
}

// The same for a route that could not be removed as its tunnel moved: no
// more the entry's own, but still the handle's, also when it stops next.
TEST_F(FailedRemovalTest, ARouteThatCouldNotLeaveItsFormerTunnelGoesWhenTheHandleStops) {
  enableWith("203.0.113.5/32\n");
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  settle();
  ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  // Its removal fails, as do the pass's deletion of it as unexpected and the
  // try again at the pass's end.
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 3);
  constexpr uint32_t kMoved = 12;
  onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, kMoved); });
  settle();
  ASSERT_TRUE(traced(Level::kError, "failed to remove route for 203.0.113.5/32; err: 5"));
  ASSERT_NE(std::string::npos, machine->listRoutes().find("203.0.113.5/32 7 "));
  destroy();
  EXPECT_EQ(std::string(), machine->listRoutes());
}

// While that route stays, the address stays blocked, also once its route
// over the new tunnel is in place: traffic could leave by either. Once the
// failure has passed, ValidateRoutes removes the old route and the block goes.
TEST_F(FailedRemovalTest, AnAddressStaysBlockedWhileARouteOverItsFormerTunnelStays) {
  enableWith("203.0.113.5/32\n");
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  settle();
  ASSERT_EQ(0u, machine->count("filters"));
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 1000);
  constexpr uint32_t kMoved = 12;
  onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, kMoved); });
  settle();
  ASSERT_NE(std::string::npos, machine->listRoutes().find("203.0.113.5/32 7 "));
  ASSERT_NE(std::string::npos, machine->listRoutes().find("203.0.113.5/32 12 "));
  EXPECT_NE(0u, machine->connect("203.0.113.5")) << machine->listRoutes();
  EXPECT_TRUE(traced(Level::kEvent,
                     "the block rule for 203.0.113.5/32 stays while a route to it over another "
                     "interface that could not be removed remains"));
  // A validation while the failure lasts changes nothing.
  onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
  settle();
  EXPECT_NE(0u, machine->connect("203.0.113.5"));

  machine->failCall("DeleteIpForwardEntry2", 0, 0, 0);
  onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
  settle();
  EXPECT_EQ(std::string::npos, machine->listRoutes().find("203.0.113.5/32 7 "));
  EXPECT_EQ(0u, machine->connect("203.0.113.5"));
  EXPECT_EQ(kMoved, machine->routeInterface("203.0.113.5"));
  EXPECT_EQ(0u, machine->count("filters"));
  destroy();
  EXPECT_EQ(std::string(), machine->listRoutes());
}

// The same for another program's route to a forwarded address that could not
// be removed: the address stays blocked beside its route until it goes.
TEST_F(FailedRemovalTest, AnAddressStaysBlockedWhileAnotherProgramsRouteToItStays) {
  enableWith("203.0.113.5/32\n");
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  settle();
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 1000);
  ASSERT_EQ(0u, machine->addRoute("203.0.113.5/32", 3));
  settle();
  ASSERT_NE(std::string::npos, machine->listRoutes().find("203.0.113.5/32 3 "));
  EXPECT_NE(0u, machine->connect("203.0.113.5")) << machine->listRoutes();
  machine->failCall("DeleteIpForwardEntry2", 0, 0, 0);
  onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
  settle();
  EXPECT_EQ(std::string::npos, machine->listRoutes().find("203.0.113.5/32 3 "));
  EXPECT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  EXPECT_EQ(0u, machine->connect("203.0.113.5"));
  EXPECT_EQ(0u, machine->count("filters"));
}

// Two such routes: the one that goes lifts only its own address's block.
TEST_F(FailedRemovalTest, EachAddressStaysBlockedWhileItsOwnStrayRouteStays) {
  enableWith("203.0.113.5/32\n198.51.100.9/32\n");
  blocker->setAddressLists("", "203.0.113.5/32\n198.51.100.9/32\n", "",
                           "203.0.113.5/32\n198.51.100.9/32\n");
  settle();
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 1000);
  ASSERT_EQ(0u, machine->addRoute("203.0.113.5/32", 3));
  ASSERT_EQ(0u, machine->addRoute("198.51.100.9/32", 3));
  settle();
  ASSERT_NE(0u, machine->connect("203.0.113.5"));
  ASSERT_NE(0u, machine->connect("198.51.100.9"));
  settle();
  // The other program takes one of its routes away; the other stays.
  ASSERT_EQ(0u, machine->deleteRoute("198.51.100.9/32", 3));
  settle();
  EXPECT_EQ(0u, machine->connect("198.51.100.9"));
  // The first address's route over the tunnel goes and comes back: its block
  // stays all the same, and so it does after a validation.
  ASSERT_EQ(0u, machine->deleteRoute("203.0.113.5/32", kForwardV4));
  settle();
  ASSERT_NE(std::string::npos, machine->listRoutes().find("203.0.113.5/32 7 "));
  EXPECT_NE(std::string::npos, machine->listRoutes().find("203.0.113.5/32 3 "));
  EXPECT_NE(0u, machine->connect("203.0.113.5")) << machine->listRoutes();
  onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
  settle();
  EXPECT_NE(0u, machine->connect("203.0.113.5")) << machine->listRoutes();
  EXPECT_EQ(0u, machine->connect("198.51.100.9"));
}

TEST_F(FailedRemovalTest, AForcedDisconnectWhoseEnumerationNeverFitsReturnsItsAnswer) {
  machine->addRasConnection(u"other");
  machine->failCall("RasEnumConnectionsW", kErrorBufferTooSmall, 0, 0xFFFFFFFF);
  Watchdog watchdog("the forced disconnect", std::chrono::seconds(60));
  EXPECT_EQ(kErrorBufferTooSmall, blocker->forceDisconnectByName(u"other"));
  // The retries are bounded: after 16 refused enumerations the last code is returned and the
  // connection stays up.
  EXPECT_EQ(16u, machine->callCount("RasEnumConnectionsW"));
  EXPECT_EQ(1u, machine->rasConnectionCount(u"other"));
  // Once the machine answers again, the connection goes.
  machine->failCall("RasEnumConnectionsW", 0, 0, 0);
  EXPECT_EQ(0u, blocker->forceDisconnectByName(u"other"));
  EXPECT_EQ(0u, machine->rasConnectionCount(u"other"));
}

}  // namespace
}  // namespace ostra::testing
