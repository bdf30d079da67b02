// Route change notifications: what is queued, the repair of managed routes
// that others remove, the removal of foreign routes to managed prefixes, and
// the route-removal tracker over the simulated clock.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocker/ProcessRoutes.h"
#include "events/EventsTest.h"
#include "platform/ErrorCodes.h"

namespace ostra::testing {
namespace {

using Lines = std::vector<std::string>;

// Changes the simulated routing table behind the Blocker's back and checks its reaction. Each
// change arrives at handleRouteChange as a notification, which is dropped or queued as a task for
// the worker; the task then repairs a managed route, deletes a foreign one or stands aside.
// Removals are counted per prefix in a window of 20 seconds that the first one opens: two are
// repaired, the third leaves the address to other software, and a fourth ends that hand-over.
// Tests call quiet() between steps, since the helpers compare complete traces.
constexpr char kPrefix[] = "192.0.2.0/24";
constexpr uint32_t kNotFound = 1168;  // ERROR_NOT_FOUND

class RouteChangesTest : public EventsTest {
 protected:
  // A forwarding-list entry whose managed route is in place.
  std::shared_ptr<ManagedAddress> routedEntry(const std::string& text = kPrefix) {
    auto added = addEntry(text, kRouteWanted);
    enable();
    quiet();
    EXPECT_TRUE(hasRoute(text, kForwardV4));
    EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(added).marks);
    return added;
  }

  // The repair that follows a removal of the managed route: blocked, route
  // put back, block lifted once the route is reported.
  void expectRepaired(const std::shared_ptr<ManagedAddress>& entry) {
    const Lines events = lines(Level::kEvent);
    ASSERT_EQ(5u, events.size()) << ::testing::PrintToString(events);
    EXPECT_EQ(0u, events[0].rfind("Added block rule and event for 192.0.2.0/24 filterId ", 0));
    EXPECT_NE(std::string::npos, events[0].find(" addr 0xc0000200"));
    EXPECT_EQ("added IPv4 route for 192.0.2.0/24 via interface 5", events[1]);
    EXPECT_EQ("route was added by us, removing block for 192.0.2.0/24", events[2]);
    EXPECT_EQ(0u, events[3].rfind("deleted block rule for 192.0.2.0/24, filterId ", 0));
    EXPECT_EQ("unsubscribed from block event for 192.0.2.0/24", events[4]);
    EXPECT_EQ(Lines({"route for 192.0.2.0/24 was removed; it's an address we manage, so create "
                     "a block rule for it"}),
              lines(Level::kNotice));
    EXPECT_TRUE(lines(Level::kError).empty());
    EXPECT_EQ(Lines({kPrefix}), AddressCapture::instance().routed());
    EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
    EXPECT_TRUE(filters().empty());
    EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  }

  // After a removal that the system left alone.
  void expectLeftAlone(const std::shared_ptr<ManagedAddress>& entry) {
    EXPECT_TRUE(lines(Level::kEvent).empty());
    EXPECT_EQ(Lines({"route for 192.0.2.0/24 was removed; it's an address we manage, so create "
                     "a block rule for it"}),
              lines(Level::kNotice));
    EXPECT_TRUE(routes().empty());
    EXPECT_TRUE(filters().empty());
    EXPECT_EQ(kRouteWanted, stateOf(entry).marks);
    EXPECT_EQ(0u, machine->connect("192.0.2.1"));
    EXPECT_EQ(kNoInterface, machine->routeInterface("192.0.2.1"));
  }

  // Three removals five seconds apart; returns the time of the first.
  int64_t handOverToOtherSoftware(const std::shared_ptr<ManagedAddress>& entry) {
    const int64_t first = unixNow();
    othersDelete(kPrefix, kForwardV4);
    quiet();
    machine->advanceClock(5000);
    othersDelete(kPrefix, kForwardV4);
    quiet();
    machine->advanceClock(5000);
    othersDelete(kPrefix, kForwardV4);
    expectTracker(kPrefix, 3, first + 20);
    EXPECT_FALSE(hasRoute(kPrefix, kForwardV4));
    EXPECT_EQ(kRouteWanted, stateOf(entry).marks);
    return first;
  }
};

TEST_F(RouteChangesTest, ChangesAreQueuedAsNamedTasksUnderTheirScopes) {
  routedEntry();
  othersAdd("203.0.113.0/24", kOtherInterface);
  EXPECT_TRUE(enteredScope("Blocker::handleRouteAdded"));
  EXPECT_TRUE(queuedTask("handle route added"));
  EXPECT_TRUE(enteredScope("Blocker::scheduledHandleRouteAdded"));

  othersDelete("203.0.113.0/24", kOtherInterface);
  EXPECT_TRUE(enteredScope("Blocker::handleRouteRemoved"));
  EXPECT_TRUE(queuedTask("handle route removed"));
  EXPECT_TRUE(enteredScope("Blocker::scheduledHandleRouteRemoved"));

  // The simulated machine reports no parameter changes of its own.
  quiet();
  PlatformCallbacks::onRouteChange(blocker.get(), nullptr, kMibParameterNotification);
  RouteRow row = rowFor(kPrefix, kForwardV4);
  PlatformCallbacks::onRouteChange(blocker.get(), &row, kMibParameterNotification);
  settle();
  EXPECT_TRUE(enteredScope("Blocker::handleRouteParamChanged"));
  EXPECT_TRUE(queuedTask("handle route param change"));
  EXPECT_TRUE(enteredScope("Blocker::scheduledHandleRouteParamChanged"));
  EXPECT_EQ(Lines({"somebody change a route"}), lines(Level::kEvent));
  EXPECT_TRUE(lines(Level::kNotice).empty());
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(RouteChangesTest, InitialNotificationsNullRowsAndUnknownTypesAreIgnored) {
  routedEntry();
  const uint32_t lookups = machine->callCount("GetIpForwardEntry2");
  RouteRow row = rowFor(kPrefix, kForwardV4);
  PlatformCallbacks::onRouteChange(blocker.get(), nullptr, kMibDeleteInstance);
  PlatformCallbacks::onRouteChange(blocker.get(), &row, kMibInitialNotification);
  EXPECT_EQ(lookups, machine->callCount("GetIpForwardEntry2"));
  PlatformCallbacks::onRouteChange(blocker.get(), &row, 7);
  settle();

  EXPECT_TRUE(blockerLines().empty());
  EXPECT_TRUE(linesStartingWith(Level::kDebug, "queued task 'handle").empty());
}

TEST_F(RouteChangesTest, AdditionsAndParameterChangesThatCannotBeLookedUpAreDropped) {
  routedEntry();
  machine->failCall("GetIpForwardEntry2", kNotFound, 0, 1);
  othersAdd(kPrefix, kOtherInterface);
  machine->failCall("GetIpForwardEntry2", kNotFound, 0, 1);
  RouteRow row = rowFor(kPrefix, kForwardV4);
  PlatformCallbacks::onRouteChange(blocker.get(), &row, kMibParameterNotification);
  settle();

  EXPECT_TRUE(blockerLines().empty());
  EXPECT_TRUE(linesStartingWith(Level::kDebug, "queued task 'handle").empty());
  // Nobody took the foreign route away.
  EXPECT_TRUE(hasRoute(kPrefix, kOtherInterface));
}

// On Windows the lookup of a route that has just been deleted fails; the
// simulated machine answers it with the route as it was. Both must repair.
class RemovalLookupTest : public RouteChangesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovalLookupTest, ManagedRouteRemovedByOthersIsPutBack) {
  auto entry = routedEntry();
  // Only the lookup for the removal may fail. If the one for the route put back failed as well,
  // that addition would be dropped and the block would not be lifted.
  if (GetParam()) machine->failCall("GetIpForwardEntry2", kNotFound, 0, 1);
  const uint32_t lookups = machine->callCount("GetIpForwardEntry2");
  const int64_t now = unixNow();

  othersDelete(kPrefix, kForwardV4);

  EXPECT_LT(lookups, machine->callCount("GetIpForwardEntry2"));
  expectRepaired(entry);
  expectTracker(kPrefix, 1, now + 20);
}

INSTANTIATE_TEST_SUITE_P(LookupAnswers, RemovalLookupTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LookupFails" : "LookupFindsTheRemovedRoute";
                         });

TEST_F(RouteChangesTest, RemovalsOfRoutesThatBelongToNoEntryAreOnlyNoted) {
  routedEntry();
  // Only the exact prefix belongs to the entry.
  for (const std::string destination : {"203.0.113.0/24", "192.0.2.0/25", "192.0.0.0/16"}) {
    SCOPED_TRACE(destination);
    // The first prefix is unrelated, the second lies inside the managed /24 and the third encloses
    // it. Overlap is not enough to make a route the entry's.
    othersAdd(destination, kOtherInterface);
    // Discards what the addition traced, so that the removal's lines stand alone.
    quiet();
    othersDelete(destination, kOtherInterface);
    EXPECT_EQ(
        Lines({"route for " + destination + " was removed, but it isn't a route that we manage"}),
        lines(Level::kNotice));
    EXPECT_TRUE(lines(Level::kEvent).empty());
  }
  EXPECT_TRUE(filters().empty());
  EXPECT_FALSE(trackerRecord(kPrefix).has_value());
}

TEST_F(RouteChangesTest, ForeignRouteToAManagedPrefixIsRemovedAndItsRemovalIgnored) {
  auto entry = routedEntry();
  othersAdd(kPrefix, kOtherInterface);

  EXPECT_EQ(Lines({"route was added with unexpected interface index for 192.0.2.0/24, so add a "
                   "block rule and remove the route...",
                   "removed route for 192.0.2.0/24 over interface 9"}),
            lines(Level::kEvent));
  EXPECT_EQ(Lines({"somebody removed a route for an ip address we manage (192.0.2.0/24), but "
                   "for a different interface (9), so do nothing."}),
            lines(Level::kNotice));
  EXPECT_FALSE(hasRoute(kPrefix, kOtherInterface));
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
  // Our route stayed in place, so no block rule was needed.
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_FALSE(trackerRecord(kPrefix).has_value());
}

// The entry keeps the interface of its latest route attempt when the
// tunnel moves or goes; a route over that interface is no longer its own.
TEST_F(RouteChangesTest, ARouteOverAFormerTunnelIsNotTheEntrysOwn) {
  // Another program's route over it lifts no block rule: it is removed.
  auto entry = addEntry(kPrefix, kBlacklisted | kRouteWanted);
  enable();
  ASSERT_TRUE(hasRoute(kPrefix, kForwardV4));
  onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, kNoInterface); });
  settle();
  ASSERT_EQ(1u, blockRulesFor(kPrefix));
  quiet();
  othersAdd(kPrefix, kForwardV4);
  EXPECT_EQ(Lines({"route was added with unexpected interface index for 192.0.2.0/24, so add a "
                   "block rule and remove the route...",
                   "removed route for 192.0.2.0/24 over interface 5"}),
            lines(Level::kEvent));
  EXPECT_EQ(1u, blockRulesFor(kPrefix));
  EXPECT_TRUE(routes().empty());
  EXPECT_NE(0u, machine->connect("192.0.2.1"));

  // The handle's own removal of its route over the tunnel it leaves is no
  // other software's.
  TearDown();
  SetUp();
  routedEntry();
  onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, kNoInterface); });
  settle();
  EXPECT_TRUE(traced(Level::kNotice,
                     "somebody removed a route for an ip address we manage (192.0.2.0/24), but "
                     "for a different interface (5), so do nothing."));
  EXPECT_FALSE(trackerRecord(kPrefix).has_value());
  EXPECT_TRUE(routes().empty());
}

TEST_F(RouteChangesTest, RemovalWhileNotEnabledOnlyClearsRouted) {
  auto entry = routedEntry();
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });

  othersDelete(kPrefix, kForwardV4);

  EXPECT_EQ(Lines({"route for 192.0.2.0/24 was removed; it's an address we manage, but no "
                   "action will be taken because we aren't enabled."}),
            lines(Level::kNotice));
  EXPECT_TRUE(lines(Level::kEvent).empty());
  EXPECT_EQ(kRouteWanted, stateOf(entry).marks);
  EXPECT_FALSE(trackerRecord(kPrefix).has_value());
  EXPECT_TRUE(routes().empty());
  EXPECT_TRUE(filters().empty());
}

TEST_F(RouteChangesTest, ThreeRemovalsWithinTheWindowLeaveTheAddressToOtherSoftware) {
  auto entry = routedEntry();
  const int64_t first = unixNow();

  othersDelete(kPrefix, kForwardV4);
  expectRepaired(entry);
  expectTracker(kPrefix, 1, first + 20);
  quiet();

  machine->advanceClock(5000);
  othersDelete(kPrefix, kForwardV4);
  expectRepaired(entry);
  expectTracker(kPrefix, 2, first + 20);
  quiet();

  machine->advanceClock(5000);
  othersDelete(kPrefix, kForwardV4);
  expectLeftAlone(entry);
  expectTracker(kPrefix, 3, first + 20);
  quiet();

  // Refused until the window that the first removal opened has passed.
  auto addRoute = [&] {
    onWorker([&] { BlockerInternals::addRoute(*blocker, *entry, TraceSuccess::kYes); });
  };
  machine->advanceClock(9000);
  addRoute();
  EXPECT_EQ(Lines({"attempting to add a route for address that is being managed by other "
                   "software: 192.0.2.0/24"}),
            lines(Level::kNotice));
  EXPECT_TRUE(routes().empty());
  machine->advanceClock(2000);
  addRoute();
  settle();
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
}

TEST_F(RouteChangesTest, FourthRemovalWithinTheWindowEndsTheHandOverAtOnce) {
  auto entry = routedEntry();
  const int64_t first = handOverToOtherSoftware(entry);

  // The other software routes the address itself, then removes it again.
  othersAdd(kPrefix, kForwardV4);
  quiet();
  machine->advanceClock(2000);
  othersDelete(kPrefix, kForwardV4);
  expectRepaired(entry);
  // An end of -1 marks the record as ended while its count stays at 3. The address is repaired at
  // once, although only 12 of the 20 seconds have passed.
  expectTracker(kPrefix, 3, -1);
  quiet();

  // The ended record counts from 1 again at the next removal.
  machine->advanceClock(1000);
  othersDelete(kPrefix, kForwardV4);
  expectRepaired(entry);
  // This removal comes 10 + 2 + 1 = 13 seconds after the first and opens a window of its own,
  // ending at 33.
  expectTracker(kPrefix, 1, first + 13 + 20);
}

TEST_F(RouteChangesTest, RemovalAfterTheWindowEndedCountsFromOne) {
  auto entry = routedEntry();
  const int64_t first = unixNow();
  othersDelete(kPrefix, kForwardV4);
  machine->advanceClock(5000);
  othersDelete(kPrefix, kForwardV4);
  expectTracker(kPrefix, 2, first + 20);
  quiet();

  // 5 + 16 = 21 seconds after the first removal, just past the end of its window at 20. The next
  // removal starts again at 1 with an end at 41; counted on, it would have been the third and left
  // unrepaired.
  machine->advanceClock(16000);
  othersDelete(kPrefix, kForwardV4);
  expectRepaired(entry);
  expectTracker(kPrefix, 1, first + 21 + 20);
}

TEST_F(RouteChangesTest, EachAddressCountsItsRemovalsInAWindowOfItsOwn) {
  constexpr char kOther[] = "198.51.100.0/24";
  routedEntry();
  routedEntry(kOther);
  const int64_t first = unixNow();
  othersDelete(kPrefix, kForwardV4);
  machine->advanceClock(10000);
  othersDelete(kOther, kForwardV4);

  // The first window has ended, the second runs on.
  machine->advanceClock(11000);
  othersDelete(kOther, kForwardV4);
  othersDelete(kPrefix, kForwardV4);
  EXPECT_TRUE(hasRoute(kOther, kForwardV4));
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
  expectTracker(kPrefix, 1, first + 21 + 20);

  // The other address's third removal within its window is left alone.
  quiet();
  othersDelete(kOther, kForwardV4);
  EXPECT_FALSE(hasRoute(kOther, kForwardV4));
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
  expectTracker(kOther, 3, first + 30);
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(RouteChangesTest, ForeignRouteWhileOurRouteIsMissingIsBlockedAroundAndReplaced) {
  auto entry = routedEntry();
  handOverToOtherSoftware(entry);
  // 10 + 11 = 21 seconds after the first removal. Nothing restores the route when the window runs
  // out; here the foreign route sets off the repair.
  machine->advanceClock(11000);  // the hand-over has ended; nothing is in place
  quiet();

  othersAdd(kPrefix, kOtherInterface);

  // One task blocks the address, adds our route and then deletes the foreign one, so traffic is
  // covered throughout. The last three events come from the later notification about our own
  // route, which is why the block outlasts the deletion.
  const Lines events = lines(Level::kEvent);
  ASSERT_EQ(7u, events.size()) << ::testing::PrintToString(events);
  EXPECT_EQ(
      "route was added with unexpected interface index for 192.0.2.0/24, so add a block "
      "rule and remove the route...",
      events[0]);
  EXPECT_EQ(0u, events[1].rfind("Added block rule and event for 192.0.2.0/24 filterId ", 0));
  EXPECT_EQ("added IPv4 route for 192.0.2.0/24 via interface 5", events[2]);
  EXPECT_EQ("removed route for 192.0.2.0/24 over interface 9", events[3]);
  EXPECT_EQ("route was added by us, removing block for 192.0.2.0/24", events[4]);
  EXPECT_EQ(0u, events[5].rfind("deleted block rule for 192.0.2.0/24, filterId ", 0));
  EXPECT_EQ("unsubscribed from block event for 192.0.2.0/24", events[6]);
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
  EXPECT_FALSE(hasRoute(kPrefix, kOtherInterface));
  EXPECT_TRUE(filters().empty());
}

TEST_F(RouteChangesTest, ForeignRouteForAnAddressLeftToOtherSoftwareStays) {
  auto entry = routedEntry();
  handOverToOtherSoftware(entry);
  quiet();

  // Still 10 seconds after the first removal, so the hand-over is in force.
  othersAdd(kPrefix, kOtherInterface);

  // The text announces a block and a removal, yet both the block and our route are refused, and
  // the foreign route is then left in place. Deleting it would cut off the software the address
  // was handed to.
  EXPECT_EQ(Lines({"route was added with unexpected interface index for 192.0.2.0/24, so add a "
                   "block rule and remove the route..."}),
            lines(Level::kEvent));
  EXPECT_EQ(Lines({"attempting to add a block for route that is being manipulated: 192.0.2.0/24",
                   "attempting to add a route for address that is being managed by other "
                   "software: 192.0.2.0/24"}),
            lines(Level::kNotice));
  EXPECT_TRUE(hasRoute(kPrefix, kOtherInterface));
  EXPECT_TRUE(filters().empty());
}

TEST_F(RouteChangesTest, GreylistAddressStaysBlockedWhenAForeignRouteIsRemoved) {
  auto entry = addEntry(kPrefix);
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;
  ASSERT_NE(0u, ours);

  othersAdd(kPrefix, kOtherInterface);

  // Already blocked, and no route of ours is wanted.
  EXPECT_EQ(Lines({"route was added with unexpected interface index for 192.0.2.0/24, so add a "
                   "block rule and remove the route...",
                   "removed route for 192.0.2.0/24 over interface 9"}),
            lines(Level::kEvent));
  EXPECT_TRUE(routes().empty());
  // The same id as before: the existing rule is kept and not replaced by a new one, which could
  // leave a gap.
  EXPECT_EQ(ours, stateOf(entry).filterId);
  // Asked last, since a blocked connection to such an address makes the Blocker try to route it on
  // demand.
  EXPECT_EQ(ours, machine->connect("192.0.2.1"));
}

// Rule application and validation take a route over the forwarding interface
// as the entry's whoever added it (another handle of this process routing the
// address on demand, say); so does the handling of its addition.
TEST_F(RouteChangesTest, RouteOverTheForwardingInterfaceServesTheEntryWhoeverAddedIt) {
  auto entry = addEntry(kPrefix);
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;
  ASSERT_NE(0u, ours);
  ASSERT_EQ(kNoInterface, stateOf(entry).routeInterfaceIndex);

  othersAdd(kPrefix, kForwardV4);

  EXPECT_EQ(Lines({"route was added by us, removing block for 192.0.2.0/24",
                   "deleted block rule for 192.0.2.0/24, filterId " + std::to_string(ours),
                   "unsubscribed from block event for 192.0.2.0/24"}),
            lines(Level::kEvent));
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kRouteInPlace, stateOf(entry).marks);
  EXPECT_EQ(kForwardV4, stateOf(entry).routeInterfaceIndex);
  EXPECT_EQ(0u, machine->connect("192.0.2.1"));

  // Taken up as the entry's route, it goes with the rules.
  disable();
  EXPECT_FALSE(hasRoute(kPrefix, kForwardV4));
}

// Another handle of this process, as the process-wide table of routes knows
// it: the test routes and removes for it on the machine.
class AnotherHandleTest : public RouteChangesTest {
 protected:
  void TearDown() override {
    ProcessRoutes::instance().removeAll(another);
    RouteChangesTest::TearDown();
  }

  void anotherAdds(const std::string& destination, uint32_t interfaceIndex) {
    ASSERT_EQ(interfaceIndex,
              ProcessRoutes::instance().claim(destination, interfaceIndex, another));
    othersAdd(destination, interfaceIndex);
  }
  void anotherDeletes(const std::string& destination, uint32_t interfaceIndex) {
    ProcessRoutes::instance().release(destination, interfaceIndex, another);
    ProcessRoutes::instance().removed(destination, interfaceIndex, another);
    othersDelete(destination, interfaceIndex);
  }

  int otherHandle = 0;
  const Blocker* another = reinterpret_cast<const Blocker*>(&otherHandle);
};

TEST_F(AnotherHandleTest, ItsRouteServesTheEntryAndItsRemovalIsNotCounted) {
  auto entry = addEntry(kPrefix);
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;
  anotherAdds(kPrefix, kOtherInterface);
  EXPECT_EQ(Lines({"using the route for 192.0.2.0/24 via interface 9 that another handle of this "
                   "process holds",
                   "deleted block rule for 192.0.2.0/24, filterId " + std::to_string(ours),
                   "unsubscribed from block event for 192.0.2.0/24"}),
            lines(Level::kEvent));
  EXPECT_EQ(kRouteInPlace, stateOf(entry).marks);
  EXPECT_EQ(kOtherInterface, stateOf(entry).routeInterfaceIndex);
  EXPECT_EQ(0u, machine->callCount("DeleteIpForwardEntry2"));

  // Its handle takes it away: blocked again, with no count against other software.
  quiet();
  anotherDeletes(kPrefix, kOtherInterface);
  EXPECT_EQ(Lines({"route for 192.0.2.0/24 was removed; it's an address we manage, so create "
                   "a block rule for it"}),
            lines(Level::kNotice));
  EXPECT_EQ(1u, blockRulesFor(kPrefix));
  EXPECT_EQ(0u, stateOf(entry).marks);
  EXPECT_FALSE(trackerRecord(kPrefix).has_value());

  // Used again, then removed by other software: that removal counts.
  anotherAdds(kPrefix, kOtherInterface);
  EXPECT_EQ(kRouteInPlace, stateOf(entry).marks);
  othersDelete(kPrefix, kOtherInterface);
  expectTracker(kPrefix, 1, unixNow() + 20);

  // Left when the rules go, and taken away by its handle.
  anotherAdds(kPrefix, kOtherInterface);
  quiet();
  onWorker([&] { BlockerInternals::clearRoutes(*blocker, kAfUnspec); });
  EXPECT_TRUE(hasRoute(kPrefix, kOtherInterface));
  EXPECT_EQ(
      Lines({"route for 192.0.2.0/24 via interface 9 stays for another handle of this process"}),
      linesStartingWith(Level::kEvent, "route for"));
  EXPECT_EQ(0u, machine->callCount("DeleteIpForwardEntry2"));
}

void OSTRA_CALL routedThatThrows(const char*) { throw std::runtime_error("routed callback"); }

// The host is told of the route that the entry takes up, through the same
// guard as every other call of a host callback: a throw there is lost.
TEST_F(AnotherHandleTest, TakingUpItsRouteTellsTheHostThroughTheGuard) {
  EXPECT_TRUE(blocker->uninitialize());
  blocker = std::make_unique<Blocker>(AddressCapture::onBlocked, routedThatThrows, 0,
                                      capturingCallbacks(), machine->platform());
  ASSERT_EQ(0u, blocker->initialize());
  auto entry = addEntry(kPrefix);
  enable();
  quiet();
  ASSERT_EQ(kOtherInterface,
            ProcessRoutes::instance().claim(kPrefix, kOtherInterface, another));
  onWorker([&] { BlockerInternals::addRoute(*blocker, *entry, TraceSuccess::kYes); });
  EXPECT_EQ(Lines({"using the route for 192.0.2.0/24 via interface 9 that another handle of this "
                   "process holds"}),
            linesStartingWith(Level::kEvent, "using"));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
}

TEST_F(AnotherHandleTest, ReportsThatComeAfterItsHandleRemovedTheRouteAreItsToo) {
  auto entry = addEntry(kPrefix);
  enable();
  quiet();
  // The other handle added the route and removed it again before this
  // handle heard of either.
  ProcessRoutes::instance().removed(kPrefix, kOtherInterface, another);
  onWorker(
      [&] { BlockerInternals::reactToRouteAdded(*blocker, rowFor(kPrefix, kOtherInterface)); });
  onWorker(
      [&] { BlockerInternals::reactToRouteRemoved(*blocker, rowFor(kPrefix, kOtherInterface)); });
  EXPECT_EQ(Lines({"route for 192.0.2.0/24 via interface 9 is held by another handle of this "
                   "process; left to its owner"}),
            lines(Level::kEvent));
  EXPECT_EQ(Lines({"somebody removed a route for an ip address we manage (192.0.2.0/24), but for "
                   "a different interface (9), so do nothing."}),
            lines(Level::kNotice));
  EXPECT_EQ(0u, machine->callCount("DeleteIpForwardEntry2"));
  EXPECT_EQ(1u, blockRulesFor(kPrefix));

  // Told once: the next report of such a route is other software's.
  quiet();
  onWorker(
      [&] { BlockerInternals::reactToRouteAdded(*blocker, rowFor(kPrefix, kOtherInterface)); });
  EXPECT_EQ(
      1u,
      linesStartingWith(Level::kEvent, "route was added with unexpected interface index").size());
}

TEST_F(RouteChangesTest, RouteOverTheEntrysInterfaceLiftsTheBlockAlsoWhileNotEnabled) {
  auto entry = addEntry(kPrefix);
  enable();
  // The attempt on demand fails, after naming the forwarding interface.
  machine->failCall("CreateIpForwardEntry2", 1, 0, 1);
  const uint64_t ours = stateOf(entry).filterId;
  EXPECT_EQ(ours, machine->connect("192.0.2.1"));
  settle();
  EXPECT_TRUE(traced(Level::kError, "failed to add IPv4 route for 192.0.2.0/24 via interface 5"));
  // The interface is noted on the entry even though creating the route failed. The rest of the
  // test depends on that.
  EXPECT_EQ(kForwardV4, stateOf(entry).routeInterfaceIndex);
  // Here the match with the entry's own interface is under test, so the block must go although the
  // rules are not enabled.
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });
  quiet();

  othersAdd(kPrefix, kForwardV4);

  EXPECT_EQ(Lines({"route was added by us, removing block for 192.0.2.0/24",
                   "deleted block rule for 192.0.2.0/24, filterId " + std::to_string(ours),
                   "unsubscribed from block event for 192.0.2.0/24"}),
            lines(Level::kEvent));
  EXPECT_TRUE(filters().empty());
}

TEST_F(RouteChangesTest, WhileShuttingDownAdditionsAreIgnoredAndRemovalsHandled) {
  auto entry = routedEntry();
  onWorker([&] {
    BlockerInternals::setShuttingDown(*blocker, true);
    BlockerInternals::reactToRouteAdded(*blocker, rowFor(kPrefix, kOtherInterface));
    BlockerInternals::reactToRouteRemoved(*blocker, rowFor(kPrefix, kForwardV4));
    BlockerInternals::setShuttingDown(*blocker, false);
  });

  EXPECT_TRUE(linesStartingWith(Level::kEvent, "route was added").empty());
  EXPECT_EQ(Lines({"route for 192.0.2.0/24 was removed; it's an address we manage, so create a "
                   "block rule for it"}),
            lines(Level::kNotice));
  expectTracker(kPrefix, 1, unixNow() + 20);
  // The route is still in place (the re-addition answers 5010), so the block
  // rule that the removal added is lifted again at once.
  EXPECT_EQ(0u, blockRulesFor(kPrefix));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
}

TEST_F(RouteChangesTest, TaskBodiesCalledFromAnotherThreadDoNothing) {
  auto entry = routedEntry();
  const RouteRow row = rowFor(kPrefix, kForwardV4);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Blocker::scheduledHandleRouteRemoved",
       [&] { BlockerInternals::reactToRouteRemoved(*blocker, row); }},
      {"Blocker::scheduledHandleRouteAdded",
       [&] { BlockerInternals::reactToRouteAdded(*blocker, row); }},
      {"Blocker::scheduledHandleRouteParamChanged",
       [&] { BlockerInternals::reactToRouteParamChange(*blocker, row); }},
      {"Blocker::scheduledHandleBlockEvent",
       [&] { BlockerInternals::reactToDrop(*blocker, 1, droppedIpv4(0xC0000201)); }},
      {"Blocker::scheduledHandleBlockEvent",
       [&] { BlockerInternals::reactToDrop(*blocker, 1, droppedIpv6(Ipv6Bytes{})); }},
      {"Blocker::scheduledUpdateForwardingInterfaceIndex",
       [&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, 12); }},
      {"Blocker::scheduledValidateRoutingTable",
       [&] { BlockerInternals::validateRoutingTable(*blocker); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quiet();
    c.call();
    const Lines errors = lines(Level::kError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].rfind(
                      std::string(c.name) + " is being called from the wrong thread; expected ", 0))
        << errors[0];
    EXPECT_TRUE(lines(Level::kEvent).empty());
    EXPECT_TRUE(lines(Level::kNotice).empty());
  }
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  onWorker([&] { EXPECT_EQ(kForwardV4, BlockerInternals::forwardingInterfaces(*blocker).ipv4()); });
  EXPECT_TRUE(hasRoute(kPrefix, kForwardV4));
}

}  // namespace
}  // namespace ostra::testing
