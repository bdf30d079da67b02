// Changes of a family's forwarding interface, and the validation of the
// routing table against the managed entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EventsTest.h"

namespace ostra::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the Blocker on a simulated machine and checks two of its tasks: switching the forwarding
// interface of one address family, and comparing the system's routing table with the managed
// entries. The fixture calls each task on the worker and then settles, after which the tests read
// trace lines, routes, filters and entry states. Tests that compare whole traces call quiet()
// after the setup, so that just the step under test is left in messages(). A route that the
// validation is meant to discover goes in through addUnnoticed(), because the notification
// handling would otherwise deal with it first.
constexpr char kV4[] = "192.0.2.0/24";
constexpr char kV6[] = "2001:db8:1::/48";
// Differs from the starting interfaces (5 for IPv4, 6 for IPv6) and from the foreign interface 9,
// so an update to it is a real change for either family.
constexpr uint32_t kNewInterface = 12;
constexpr uint32_t kNotFound = 1168;  // ERROR_NOT_FOUND

class ForwardingInterfaceTest : public EventsTest {
 protected:
  void update(uint32_t family, uint32_t index) {
    onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, family, index); });
    settle();
  }
  void validate() {
    onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
    settle();
  }
  uint32_t forwardingIndex(uint32_t family) {
    uint32_t index = 0;
    onWorker([&] {
      index = family == kAfInet ? BlockerInternals::forwardingInterfaces(*blocker).ipv4()
                                : BlockerInternals::forwardingInterfaces(*blocker).ipv6();
    });
    return index;
  }
  // A route that other software adds and whose notification is lost.
  void addUnnoticed(const std::string& destination, uint32_t interfaceIndex) {
    settle();  // so that no earlier notification meets the failure
    machine->failCall("GetIpForwardEntry2", kNotFound, 0, 1);
    othersAdd(destination, interfaceIndex);
  }
  // Lines the Blocker traced apart from its scope lines.
  Lines messages() {
    Lines result;
    for (Level level : {Level::kError, Level::kEvent, Level::kNotice}) {
      for (const std::string& line : lines(level)) result.push_back(line);
    }
    return result;
  }
};

TEST_F(ForwardingInterfaceTest, UnknownFamilyIsRefused) {
  enable();
  quiet();
  // 5 is neither of the two known families. It must be refused before an index is written, so both
  // indexes still hold what enable() gave them.
  update(5, kNewInterface);
  EXPECT_EQ(Lines({"Blocker::scheduledUpdateForwardingInterfaceIndex - unrecognized af_family: 5"}),
            messages());
  EXPECT_EQ(kForwardV4, forwardingIndex(kAfInet));
  EXPECT_EQ(kForwardV6, forwardingIndex(kAfInet6));
}

TEST_F(ForwardingInterfaceTest, BeforeInitializationNothingChanges) {
  // No worker runs for this one, so the calls pass the thread guard.
  Blocker idle(nullptr, nullptr, 0, capturingCallbacks(), machine->platform());
  quiet();
  BlockerInternals::changeForwardingInterface(idle, 5, kNewInterface);
  BlockerInternals::changeForwardingInterface(idle, kAfInet, kNewInterface);
  BlockerInternals::validateRoutingTable(idle);
  EXPECT_EQ(Lines({"Blocker::scheduledUpdateForwardingInterfaceIndex - unrecognized af_family: 5",
                   "Blocker::scheduledUpdateForwardingInterfaceIndex is being called before "
                   "initialization",
                   "Blocker::scheduledValidateRoutingTable is being called before initialization"}),
            messages());
  EXPECT_EQ(kNoInterface, BlockerInternals::forwardingInterfaces(idle).ipv4());
}

TEST_F(ForwardingInterfaceTest, SettingTheSameIndexAgainDoesNothing) {
  addEntry(kV4, kRouteWanted);
  enable();
  onWorker([&] { recordRemovals(kV4, unixNow(), 1); });
  quiet();
  const uint32_t reads = machine->callCount("GetIpForwardTable2");

  update(kAfInet, kForwardV4);
  update(kAfInet6, kForwardV6);

  EXPECT_EQ(Lines({"Blocker::scheduledUpdateForwardingInterfaceIndex",
                   "Blocker::scheduledUpdateForwardingInterfaceIndex"}),
            scopesEntered());
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(reads, machine->callCount("GetIpForwardTable2"));
  EXPECT_TRUE(trackerRecord(kV4).has_value());
}

// One family's run: the prefix whose route has to move, a prefix of the other family with the
// interface it must keep, and the exact event text.
struct FamilyChange {
  uint32_t family;
  const char* moved;
  const char* kept;
  uint32_t keptInterface;
  const char* message;
};

class ForwardingChangeTest : public ForwardingInterfaceTest,
                             public ::testing::WithParamInterface<FamilyChange> {};

TEST_P(ForwardingChangeTest, ChangeMovesTheManagedRoutesOfThatFamilyOnly) {
  const FamilyChange& change = GetParam();
  auto moved = addEntry(change.moved, kRouteWanted);
  auto kept = addEntry(change.kept, kRouteWanted);
  enable();
  onWorker([&] {
    recordRemovals(change.moved, unixNow(), 1);
    recordRemovals(change.kept, unixNow(), 1);
  });
  quiet();
  const uint32_t old = change.family == kAfInet ? kForwardV4 : kForwardV6;

  update(change.family, kNewInterface);

  EXPECT_EQ(change.message, lines(Level::kEvent).at(0));
  EXPECT_TRUE(traced(Level::kNotice, "somebody removed a route for an ip address we manage (" +
                                         std::string(change.moved) +
                                         "), but for a different interface (" +
                                         std::to_string(old) + "), so do nothing."));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_EQ(kNewInterface, forwardingIndex(change.family));
  EXPECT_TRUE(hasRoute(change.moved, kNewInterface));
  EXPECT_FALSE(hasRoute(change.moved, old));
  EXPECT_TRUE(hasRoute(change.kept, change.keptInterface));
  EXPECT_EQ(2u, routes().size());
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kNewInterface, stateOf(moved).routeInterfaceIndex);
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(moved).marks);
  EXPECT_EQ(change.keptInterface, stateOf(kept).routeInterfaceIndex);
  EXPECT_FALSE(trackerRecord(change.moved).has_value());
  EXPECT_FALSE(trackerRecord(change.kept).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Families, ForwardingChangeTest,
    ::testing::Values(
        FamilyChange{kAfInet, kV4, kV6, kForwardV6,
                     "forwarding interface index changed from 5 to 12 for IPv4; will remove "
                     "forwarded routes"},
        FamilyChange{kAfInet6, kV6, kV4, kForwardV4,
                     "forwarding interface index changed from 6 to 12 for IPv6; will remove "
                     "forwarded routes"}),
    [](const ::testing::TestParamInfo<FamilyChange>& info) {
      return info.param.family == kAfInet ? "IPv4" : "IPv6";
    });

TEST_F(ForwardingInterfaceTest, NoIndexLeavesTheFamilyWithoutForwarding) {
  auto forwarded = addEntry(kV4, kRouteWanted);
  addEntry("198.51.100.0/24", kBlacklisted);
  auto greylisted = addEntry("203.0.113.0/24");
  enable();
  quiet();
  ASSERT_EQ(1u, blockRulesFor("198.51.100.0/24"));
  ASSERT_EQ(1u, blockRulesFor("203.0.113.0/24"));

  update(kAfInet, kNoInterface);

  EXPECT_EQ(
      "forwarding interface index changed from 5 to 4294967295 for IPv4; will remove "
      "forwarded routes",
      lines(Level::kEvent).at(0));
  EXPECT_TRUE(traced(Level::kNotice,
                     "forwarding interface not available; can not add route for 192.0.2.0/24"));
  EXPECT_TRUE(routes().empty());
  EXPECT_EQ(kRouteWanted, stateOf(forwarded).marks);
  EXPECT_EQ(0u, stateOf(forwarded).filterId);
  EXPECT_EQ(0u, stateOf(greylisted).filterId);
  EXPECT_EQ(1u, blockRulesFor("198.51.100.0/24"));
  EXPECT_EQ(1u, filters().size());
  EXPECT_EQ(0u, machine->connect("192.0.2.1"));
}

TEST_F(ForwardingInterfaceTest, ValidationReadsNothingWithoutEntriesOrWhileDisabled) {
  enable();
  quiet();
  const uint32_t reads = machine->callCount("GetIpForwardTable2");
  validate();
  addEntry(kV4, kRouteWanted);
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });
  validate();
  EXPECT_EQ(reads, machine->callCount("GetIpForwardTable2"));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ForwardingInterfaceTest, ValidationWithoutTheTableOnlyTracesTheError) {
  auto entry = addEntry(kV4, kRouteWanted);
  enable();
  quiet();
  machine->failCall("GetIpForwardTable2", 8, 0, 1);
  validate();
  EXPECT_EQ(Lines({"failed to get the routing table for validation; err: 8"}), messages());
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
}

TEST_F(ForwardingInterfaceTest, RouteOverTheForwardingInterfaceBecomesTheEntrysAndLiftsItsBlock) {
  auto entry = addEntry(kV4);
  enable();
  const uint64_t ours = stateOf(entry).filterId;
  ASSERT_NE(0u, ours);
  addUnnoticed(kV4, kForwardV4);
  quiet();

  validate();

  EXPECT_EQ(Lines({"deleted block rule for 192.0.2.0/24, filterId " + std::to_string(ours),
                   "unsubscribed from block event for 192.0.2.0/24"}),
            messages());
  EntryState state = stateOf(entry);
  EXPECT_EQ(kRouteInPlace, state.marks);
  EXPECT_EQ(kForwardV4, state.routeInterfaceIndex);
  EXPECT_EQ(0u, state.filterId);
  EXPECT_EQ(0u, machine->connect("192.0.2.1"));
  EXPECT_EQ(kForwardV4, machine->routeInterface("192.0.2.1"));
  EXPECT_EQ(0u, machine->outstandingRouteTables());

  // Once that route is gone as well, the entry is blocked again; it has no
  // route of its own to put back.
  quiet();
  onWorker([&] {
    ASSERT_EQ(0u, machine->deleteRoute(kV4, kForwardV4));
    BlockerInternals::validateRoutingTable(*blocker);
    EXPECT_FALSE(entry->route.inPlace());
    EXPECT_EQ(kNoInterface, entry->route.interfaceIndex());
  });
  settle();
  EXPECT_EQ(1u, blockRulesFor(kV4));
  EXPECT_TRUE(routes().empty());
}

// A managed prefix and an address inside it, used to ask which interface traffic would take.
struct MissingRoute {
  const char* entry;
  const char* probe;
};

class MissingRouteTest : public ForwardingInterfaceTest,
                         public ::testing::WithParamInterface<MissingRoute> {};

TEST_P(MissingRouteTest, ValidationPutsBackAMissingManagedRoute) {
  const MissingRoute& c = GetParam();
  auto entry = addEntry(c.entry, kRouteWanted);
  enable();
  quiet();
  const uint32_t forwarding = recordOf(c.entry).family == kAfInet ? kForwardV4 : kForwardV6;

  // The route goes while the validation runs ahead of the removal's task.
  onWorker([&] {
    ASSERT_EQ(0u, machine->deleteRoute(c.entry, forwarding));
    BlockerInternals::validateRoutingTable(*blocker);
    EXPECT_NE(0u, entry->blockRule.filterId());  // blocked meanwhile
    EXPECT_TRUE(entry->route.inPlace());
    EXPECT_EQ(forwarding, entry->route.interfaceIndex());
  });
  const std::string family = forwarding == kForwardV4 ? "IPv4" : "IPv6";
  EXPECT_TRUE(traced(Level::kEvent, "added " + family + " route for " + c.entry +
                                        " via interface " + std::to_string(forwarding)));
  settle();

  EXPECT_TRUE(hasRoute(c.entry, forwarding));
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(forwarding, machine->routeInterface(c.probe));
}

INSTANTIATE_TEST_SUITE_P(Families, MissingRouteTest,
                         ::testing::Values(MissingRoute{kV4, "192.0.2.1"},
                                           MissingRoute{kV6, "2001:db8:1::1"}),
                         [](const ::testing::TestParamInfo<MissingRoute>& info) {
                           // Only IPv6 text contains a colon, so its absence gives the IPv4 name.
                           return std::string(info.param.entry).find(':') == std::string::npos
                                      ? "IPv4"
                                      : "IPv6";
                         });

TEST_F(ForwardingInterfaceTest, ValidationAddsTheRouteThatTheForwardingListAsksForOnceAFailureHasPassed) {
  auto entry = addEntry(kV4, kRouteWanted | kForwarded);
  machine->failCall("CreateIpForwardEntry2", 5, 0, 1);
  enable();
  // Blocked meanwhile, and said so.
  EXPECT_EQ(Lines{"failed to add IPv4 route for 192.0.2.0/24 via interface 5"}, lines(Level::kError));
  EXPECT_EQ(1u, blockRulesFor(kV4));
  EXPECT_TRUE(routes().empty());
  quiet();

  validate();
  EXPECT_TRUE(hasRoute(kV4, kForwardV4));
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kRouteInPlace | kRouteWanted | kForwarded, stateOf(entry).marks);
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(ForwardingInterfaceTest, ValidationRemovesForeignRoutesOfRoutedEntries) {
  auto entry = addEntry(kV4, kRouteWanted);
  enable();
  addUnnoticed(kV4, kOtherInterface);
  quiet();

  validate();

  EXPECT_EQ(Lines({"found a route for an address whose routes we should manage: 192.0.2.0/24 via "
                   "interface index 9",
                   "removed route for 192.0.2.0/24 over interface 9",
                   "somebody removed a route for an ip address we manage (192.0.2.0/24), but for "
                   "a different interface (9), so do nothing."}),
            messages());
  EXPECT_TRUE(hasRoute(kV4, kForwardV4));
  EXPECT_EQ(1u, routes().size());
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
}

TEST_F(ForwardingInterfaceTest, ValidationBlocksAroundAForeignRouteAndPutsOursInPlace) {
  auto entry = addEntry(kV4, kRouteWanted);
  enable();
  // Three removals hand the address over; once that has ended, neither our
  // route nor a block rule is in place.
  for (int removal = 0; removal < 3; ++removal) {
    othersDelete(kV4, kForwardV4);
    machine->advanceClock(1000);
  }
  machine->advanceClock(20000);
  ASSERT_TRUE(routes().empty());
  ASSERT_TRUE(filters().empty());
  addUnnoticed(kV4, kOtherInterface);
  quiet();

  validate();

  const Lines events = lines(Level::kEvent);
  ASSERT_LE(4u, events.size());
  EXPECT_EQ(
      "found a route for an address whose routes we should manage: 192.0.2.0/24 via "
      "interface index 9",
      events[0]);
  EXPECT_EQ(0u, events[1].rfind("Added block rule and event for 192.0.2.0/24 filterId ", 0));
  EXPECT_EQ("added IPv4 route for 192.0.2.0/24 via interface 5", events[2]);
  EXPECT_EQ("removed route for 192.0.2.0/24 over interface 9", events[3]);
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_TRUE(hasRoute(kV4, kForwardV4));
  EXPECT_EQ(1u, routes().size());
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
}

TEST_F(ForwardingInterfaceTest, ValidationRemovesForeignRoutesOfUnblockableEntries) {
  // No IPv6 forwarding interface: the greylist entry is neither routed nor
  // blocked, and every route to it is foreign.
  auto entry = addEntry(kV6);
  enable(kForwardV4, kNoInterface);
  addUnnoticed(kV6, kOtherInterface);
  quiet();

  validate();

  EXPECT_EQ(Lines({"found a route for an address whose routes we should manage: 2001:db8:1::/48 "
                   "via interface index 9",
                   "removed route for 2001:db8:1::/48 over interface 9",
                   "somebody removed a route for an ip address we manage (2001:db8:1::/48), but "
                   "for a different interface (9), so do nothing."}),
            messages());
  EXPECT_TRUE(routes().empty());
  EXPECT_EQ(0u, stateOf(entry).marks);
}

TEST_F(ForwardingInterfaceTest, ForeignRouteThatCannotBeDeletedIsTracedAndValidationGoesOn) {
  addEntry(kV4, kRouteWanted);
  addEntry("203.0.113.0/24", kRouteWanted);
  enable();
  addUnnoticed(kV4, kOtherInterface);
  addUnnoticed("203.0.113.0/24", kOtherInterface);
  quiet();
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 1);

  validate();

  // The first deletion fails, whichever row comes first; the other goes.
  const Lines errors = lines(Level::kError);
  ASSERT_EQ(1u, errors.size());
  const bool firstFailed = errors[0].find("192.0.2.0/24") != std::string::npos;
  const std::string kept = firstFailed ? kV4 : "203.0.113.0/24";
  const std::string removed = firstFailed ? "203.0.113.0/24" : kV4;
  EXPECT_EQ("failed to remove route for " + kept + " over interface 9; err 5", errors[0]);
  EXPECT_TRUE(traced(Level::kEvent, "removed route for " + removed + " over interface 9"));
  EXPECT_TRUE(hasRoute(kept, kOtherInterface));
  EXPECT_FALSE(hasRoute(removed, kOtherInterface));
}

TEST_F(ForwardingInterfaceTest, ValidationLeavesAddressesThatOtherSoftwareManages) {
  addEntry(kV4, kRouteWanted);
  enable();
  quiet();
  for (int removal = 0; removal < 3; ++removal) {
    othersDelete(kV4, kForwardV4);
    machine->advanceClock(1000);
  }
  othersAdd(kV4, kOtherInterface);  // left in place while the hand-over lasts
  ASSERT_TRUE(hasRoute(kV4, kOtherInterface));
  quiet();

  validate();

  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(hasRoute(kV4, kOtherInterface));
  EXPECT_TRUE(filters().empty());
}

}  // namespace
}  // namespace ostra::testing
