// Rule application against the routing table, enable, disable and the clearing
// of managed routes, with the failures of the platform calls they make.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "blocker/RecordedBlockerTest.h"

namespace ostra::testing {
namespace {

class RuleApplicationTest : public RecordedBlockerTest {
 protected:
  // Routes as other software adds them, before any entry exists, so that no
  // route-change handling takes them for managed routes.
  void addForeignRoutes(const std::vector<std::string>& destinations,
                        uint32_t interfaceIndex = kOtherInterface) {
    for (const std::string& destination : destinations) {
      ASSERT_EQ(0u, machine->addRoute(destination, interfaceIndex)) << destination;
    }
    // Lets the notifications of these routes be handled while there is still no entry that they
    // could match.
    settle();
  }

  bool isEntry(const std::string& key) {
    bool found = false;
    onWorker([&] { found = BlockerInternals::entryTable(*blocker).entries().count(key) != 0; });
    return found;
  }

  size_t entryCount() {
    size_t count = 0;
    onWorker([&] { count = BlockerInternals::entryTable(*blocker).entries().size(); });
    return count;
  }

  uint32_t applyRules() {
    uint32_t result = 0xFFFFFFFF;
    onWorker([&] { result = BlockerInternals::applyRules(*blocker); });
    return result;
  }

  size_t ourRouteCount() {
    size_t count = 0;
    for (const RouteLine& route : routes()) {
      // Counts by interface and not by who added the route: a foreign route over a forwarding
      // interface would count as well.
      if (route.interfaceIndex == kForwardV4 || route.interfaceIndex == kForwardV6) ++count;
    }
    return count;
  }
};

TEST_F(RuleApplicationTest, EnableBlocksOrRoutesEveryManagedAddress) {
  addForeignRoutes({"10.1.0.0/16", "10.3.0.0/16", "10.4.0.0/16", "10.0.0.0/8", "2001:db8::/32"});
  auto grey = addEntry("10.1.0.0/16");
  auto forwarded = addEntry("10.2.0.0/16", kRouteWanted);
  auto black = addEntry("10.3.0.0/16", kBlacklisted);
  addEntry("10.4.0.0/16", kStale);
  auto v6 = addEntry("2001:db8::/32", kRouteWanted);

  enable();
  settle();

  // Foreign routes to exactly a managed prefix are gone, also for the
  // blacklisted and the stale entry; the wider one stays.
  for (const char* destination : {"10.1.0.0/16", "10.3.0.0/16", "10.4.0.0/16", "2001:db8::/32"}) {
    EXPECT_FALSE(hasRoute(destination, kOtherInterface)) << destination;
  }
  EXPECT_TRUE(hasRoute("10.0.0.0/8", kOtherInterface));
  for (const char* line :
       {"deleted unexpected route for 10.1.0.0/16 over interface 9 for IPv4",
        "deleted unexpected route for 10.3.0.0/16 over interface 9 for IPv4",
        "deleted unexpected route for 10.4.0.0/16 over interface 9 for IPv4",
        "deleted unexpected route for 2001:db8::/32 over interface 9 for IPv6"}) {
    EXPECT_TRUE(traced(Level::kEvent, line)) << line;
  }

  // Every IPv4 address is either dropped by exactly one rule of ours or leaves
  // by the forwarding interface; IPv6 addresses are routed.
  EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));
  EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));
  EXPECT_EQ(0u, blockRulesFor("10.4.0.0/16"));
  EXPECT_LE(blockRulesFor("10.2.0.0/16"), 1u);
  EXPECT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));
  EXPECT_TRUE(hasRoute("2001:db8::/32", kForwardV6));
  EXPECT_EQ(kOtherInterface, machine->routeInterface("10.1.2.3"));  // the wider route
  EXPECT_EQ(kForwardV4, machine->routeInterface("10.2.2.3"));
  for (const FilterLine& filter : filters()) EXPECT_EQ("v4", filter.layer);
  EXPECT_EQ(machine->count("filters"), machine->count("subscriptions"));

  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(forwarded).marks);
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(v6).marks);
  EXPECT_EQ(0u, stateOf(v6).filterId);
  EXPECT_EQ(0u, stateOf(grey).marks);

  // The stale entry is erased with its route and rule.
  EXPECT_FALSE(isEntry("10.4.0.0/16"));
  EXPECT_EQ(4u, entryCount());
  EXPECT_TRUE(traced(Level::kNotice, "applying filtering rules for 5 entries..."));
  EXPECT_TRUE(traced(Level::kNotice, "finished applying filtering rules for 4 entries"));

  // Last, since a drop routes the address on demand: our rules drop the traffic.
  const uint64_t greyRule = stateOf(grey).filterId;
  const uint64_t blackRule = stateOf(black).filterId;
  EXPECT_EQ(greyRule, machine->connect("10.1.2.3"));
  EXPECT_EQ(blackRule, machine->connect("10.3.2.3"));
}

TEST_F(RuleApplicationTest, RoutesAlreadyInTheTableAreTakenAsTheEntriesRoutes) {
  // Over the forwarding interface and over another one, both before the entry.
  addForeignRoutes({"10.2.0.0/16"}, kForwardV4);
  addForeignRoutes({"10.2.0.0/16"});
  auto entry = addEntry("10.2.0.0/16", kRouteWanted);
  auto other = addEntry("10.5.0.0/16", kRouteWanted);
  enable();
  settle();
  EXPECT_FALSE(hasRoute("10.2.0.0/16", kOtherInterface));
  EXPECT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(0u, blockRulesFor("10.2.0.0/16"));                 // never unprotected: no rule needed
  EXPECT_EQ(1u, machine->callCount("CreateIpForwardEntry2"));  // only the other entry's
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(other).marks);

  // Once every entry is in its state, a pass changes nothing.
  quiet();
  const uint32_t filterAdds = machine->callCount("FwpmFilterAdd0");
  EXPECT_EQ(0u, applyRules());
  settle();
  EXPECT_EQ(filterAdds, machine->callCount("FwpmFilterAdd0"));
  EXPECT_EQ(1u, machine->callCount("CreateIpForwardEntry2"));
  EXPECT_TRUE(AddressCapture::instance().routed().empty());
  EXPECT_TRUE(lines(Level::kEvent).empty());
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(RuleApplicationTest, WithoutAnIpv4ForwardingInterfaceOnlyTheBlacklistIsBlocked) {
  addForeignRoutes({"10.1.0.0/16"});
  auto grey = addEntry("10.1.0.0/16");
  auto black = addEntry("10.3.0.0/16", kBlacklisted);

  enable(kNoInterface, kNoInterface);
  settle();
  EXPECT_FALSE(hasRoute("10.1.0.0/16", kOtherInterface));
  // A drop is what gets a greylisted address routed on demand. With no interface to route over, a
  // rule would only cut the address off, so none is added, although the foreign route is still
  // deleted.
  EXPECT_EQ(0u, blockRulesFor("10.1.0.0/16"));
  EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));
  // Kept to show later that the blacklist rule stayed in place and was not removed and added again
  // under a new id.
  const uint64_t blackRule = stateOf(black).filterId;

  enable(kForwardV4, kNoInterface);
  settle();
  EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));

  // Losing the interface lifts the greylist rule and keeps the blacklist one.
  enable(kNoInterface, kNoInterface);
  settle();
  EXPECT_EQ(0u, blockRulesFor("10.1.0.0/16"));
  // The id must go together with the rule, or the entry would still count as blocked when an
  // interface returns.
  EXPECT_EQ(0u, stateOf(grey).filterId);
  EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));
  EXPECT_EQ(blackRule, stateOf(black).filterId);
  EXPECT_TRUE(
      traced(Level::kEvent, "forwarding interface index changed from 5 to 4294967295 for IPv4"));
}

TEST_F(RuleApplicationTest, EnableWithUnchangedIndexesClearsNothing) {
  addEntry("10.1.0.0/16", kRouteWanted);
  addEntry("2001:db8::/32", kRouteWanted);
  enable(7, kForwardV6);
  settle();
  ASSERT_TRUE(hasRoute("10.1.0.0/16", 7));
  ASSERT_TRUE(hasRoute("2001:db8::/32", kForwardV6));

  quiet();
  enable(7, kForwardV6);
  settle();
  EXPECT_TRUE(hasRoute("10.1.0.0/16", 7));
  EXPECT_TRUE(hasRoute("2001:db8::/32", kForwardV6));
  EXPECT_EQ(0u, machine->callCount("DeleteIpForwardEntry2"));
  for (const std::string& line : lines(Level::kEvent)) {
    EXPECT_EQ(std::string::npos, line.find("forwarding interface index changed")) << line;
    EXPECT_EQ(std::string::npos, line.find("clearing existing")) << line;
  }
}

// Enable naming another tunnel for one family.
struct TunnelChange {
  uint16_t family;
  uint32_t before, after;  // the family's tunnel
  uint32_t otherTunnel;    // the other family's, unchanged
  const char* moved;       // a forwarded prefix of the family
  const char* kept;        // one of the other family
  std::vector<std::string> events;
};

void PrintTo(const TunnelChange& change, std::ostream* out) {
  *out << (change.family == kAfInet ? "IPv4" : "IPv6") << " from " << change.before << " to "
       << change.after;
}

class EnableTunnelChangeTest : public RuleApplicationTest,
                               public ::testing::WithParamInterface<TunnelChange> {
 protected:
  void enableWith(uint32_t tunnel) {
    const TunnelChange& change = GetParam();
    if (change.family == kAfInet) {
      enable(tunnel, change.otherTunnel);
    } else {
      enable(change.otherTunnel, tunnel);
    }
  }
};

TEST_P(EnableTunnelChangeTest, ClearsTheOldRoutesOfThatFamilyOnlyBeforeThePass) {
  const TunnelChange& change = GetParam();
  auto moved = addEntry(change.moved, kRouteWanted);
  auto kept = addEntry(change.kept, kRouteWanted);
  enableWith(change.before);
  settle();
  ASSERT_TRUE(hasRoute(change.moved, change.before));
  ASSERT_TRUE(hasRoute(change.kept, change.otherTunnel));

  quiet();
  const size_t callsBefore = recording->calls().size();
  const uint32_t deletions = machine->callCount("DeleteIpForwardEntry2");
  const uint32_t creations = machine->callCount("CreateIpForwardEntry2");
  enableWith(change.after);
  settle();

  EXPECT_EQ(change.events, lines(Level::kEvent));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_FALSE(hasRoute(change.moved, change.before));
  EXPECT_TRUE(hasRoute(change.moved, change.after));
  EXPECT_EQ(change.after, stateOf(moved).routeInterfaceIndex);
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(moved).marks);
  // The other family's route is never touched: neither removed nor added again.
  EXPECT_TRUE(hasRoute(change.kept, change.otherTunnel));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(kept).marks);
  EXPECT_EQ(deletions + 1, machine->callCount("DeleteIpForwardEntry2"));
  EXPECT_EQ(creations + 1, machine->callCount("CreateIpForwardEntry2"));

  // The old route went before the pass read the table.
  const auto all = recording->calls();
  const std::vector<std::string> calls(all.begin() + callsBefore, all.end());
  const auto removal = std::find(calls.begin(), calls.end(), "DeleteIpForwardEntry2");
  const auto snapshot = std::find(calls.begin(), calls.end(), "GetIpForwardTable2");
  ASSERT_NE(calls.end(), removal);
  EXPECT_LT(removal, snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Families, EnableTunnelChangeTest,
    ::testing::Values(
        TunnelChange{kAfInet,
                     7,
                     9,
                     kForwardV6,
                     "10.1.0.0/16",
                     "2001:db8::/32",
                     {"forwarding interface index changed from 7 to 9 for IPv4",
                      "clearing existing IPv4 routes for interface index 7",
                      "Added block rule and event for 10.1.0.0/16 filterId 65538 addr 0xa010000",
                      "removed route for 10.1.0.0/16",
                      "route was added by us, removing block for 10.1.0.0/16",
                      "deleted block rule for 10.1.0.0/16, filterId 65538",
                      "unsubscribed from block event for 10.1.0.0/16"}},
        TunnelChange{kAfInet6,
                     6,
                     8,
                     kForwardV4,
                     "2001:db8::/32",
                     "10.1.0.0/16",
                     {"forwarding interface index changed from 6 to 8 for IPv6",
                      "clearing existing IPv6 routes for interface index 6",
                      "Added block rule and event for 2001:db8::/32 filterId 65538",
                      "removed route for 2001:db8::/32",
                      "route was added by us, removing block for 2001:db8::/32",
                      "deleted block rule for 2001:db8::/32, filterId 65538",
                      "unsubscribed from block event for 2001:db8::/32"}}),
    [](const ::testing::TestParamInfo<TunnelChange>& info) {
      return info.param.family == kAfInet ? "IPv4" : "IPv6";
    });

// Three removals of a managed route by others within 20 seconds leave the
// address to them. A second Enable goes on counting; an Enable after a
// Disable starts again.
TEST_F(RuleApplicationTest, ASecondEnableKeepsCountingRemovalsButAnEnableAfterDisableStartsAgain) {
  addEntry("10.1.0.0/16", kRouteWanted);
  enable();
  settle();
  const auto othersRemove = [&] {
    ASSERT_EQ(0u, machine->deleteRoute("10.1.0.0/16", kForwardV4));
    settle();
  };
  othersRemove();
  othersRemove();
  ASSERT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));  // repaired twice

  enable();
  settle();
  othersRemove();
  EXPECT_FALSE(hasRoute("10.1.0.0/16", kForwardV4));  // the third: left alone

  disable();
  enable();
  settle();
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));
  othersRemove();
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));  // repaired again
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(RuleApplicationTest, RoutedEntryWhoseRouteVanishedIsBlockedAndRoutedAgain) {
  auto entry = addEntry("10.1.0.0/16", kRouteInPlace | kRouteWanted);
  onWorker([&] { entry->route.attempt(kForwardV4); });
  enable();
  settle();
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(1u, machine->callCount("FwpmFilterAdd0"));  // blocked until the route is back
  EXPECT_EQ(std::vector<std::string>{"10.1.0.0/16"}, AddressCapture::instance().routed());
}

TEST_F(RuleApplicationTest, EntryManagedByOtherSoftwareGetsNeitherRuleNorRoute) {
  auto entry = addEntry("10.1.0.0/16");
  enable(kForwardV4, kNoInterface);
  settle();
  ASSERT_EQ(1u, blockRulesFor("10.1.0.0/16"));

  const int64_t now = unixNow();
  onWorker([&] {
    recordRemovals("10.1.0.0/16", now, 3);
    entry->route.want();
    BlockerInternals::removeBlock(*blocker, *entry, TraceSuccess::kNo);
  });
  enable(kForwardV4, kNoInterface);  // still enabled: the tracker stays
  settle();
  EXPECT_EQ(0u, blockRulesFor("10.1.0.0/16"));
  EXPECT_TRUE(routes().empty());
  EXPECT_EQ(0u, machine->callCount("CreateIpForwardEntry2"));

  // When the decision says unblock, a rule still goes.
  onWorker([&] {
    BlockerInternals::removalTracker(*blocker).clear();
    entry->route.failed();  // not wanted any more, as after a failed creation
  });
  enable(kForwardV4, kNoInterface);
  settle();
  ASSERT_EQ(1u, blockRulesFor("10.1.0.0/16"));
  onWorker([&] { recordRemovals("10.1.0.0/16", now, 3); });
  enable(kNoInterface, kNoInterface);
  settle();
  EXPECT_EQ(0u, blockRulesFor("10.1.0.0/16"));
}

TEST_F(RuleApplicationTest, DisableLeavesNothingOfOursAndKeepsTheEntries) {
  addForeignRoutes({"10.0.0.0/8"});
  auto grey = addEntry("10.1.0.0/16");
  auto forwarded = addEntry("10.2.0.0/16", kRouteWanted);
  auto v6 = addEntry("2001:db8::/32", kRouteWanted);
  enable();
  settle();
  ASSERT_EQ(2u, ourRouteCount());
  quiet();

  onWorker([&] { BlockerInternals::requestAbort(*blocker); });
  disable();
  settle();
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("subscriptions"));
  EXPECT_EQ(0u, ourRouteCount());
  EXPECT_TRUE(hasRoute("10.0.0.0/8", kOtherInterface));
  EXPECT_EQ(3u, entryCount());
  for (const auto& entry : {grey, forwarded, v6}) {
    const EntryState state = stateOf(entry);
    EXPECT_FALSE(state.marks & kRouteInPlace);
    EXPECT_EQ(0u, state.filterId);
    EXPECT_EQ(nullptr, state.blockEventSubscription);
  }
  EXPECT_EQ(kRouteWanted, stateOf(forwarded).marks);
  EXPECT_EQ(1u, TraceCapture::instance().count(Level::kNotice, "tearing down routes and blocks"));
  EXPECT_EQ(1u, TraceCapture::instance().count(Level::kNotice, "teardown complete"));
  onWorker([&] {
    EXPECT_FALSE(BlockerInternals::enabled(*blocker));
    EXPECT_FALSE(BlockerInternals::abortRequested(*blocker));
    EXPECT_EQ(kForwardV4, BlockerInternals::forwardingInterfaces(*blocker).ipv4());
    EXPECT_EQ(kForwardV6, BlockerInternals::forwardingInterfaces(*blocker).ipv6());
  });

  // While disabled, a pass does nothing at all.
  quiet();
  EXPECT_EQ(0u, applyRules());
  EXPECT_TRUE(blockerLines().empty());
}

TEST_F(RuleApplicationTest, DisableWithNoEntriesTracesNoTeardown) {
  enable();
  quiet();
  disable();
  EXPECT_TRUE(lines(Level::kNotice).empty());
  // Both the clearing and the teardown are entered without entries; only the teardown notices are
  // left out.
  EXPECT_EQ((std::vector<std::string>{"Blocker::scheduledDisable", "Blocker::scheduledClearRoutes",
                                      "Blocker::teardownBlocksAndRoutes"}),
            scopesEntered());
}

TEST_F(RuleApplicationTest, AbortBeforeTheRowsChangesNothing) {
  addForeignRoutes({"10.1.0.0/16"});
  addEntry("10.1.0.0/16", kRouteWanted);
  setEnabled();
  quiet();
  uint32_t result = 0xFFFFFFFF;
  onWorker([&] {
    BlockerInternals::requestAbort(*blocker);
    result = BlockerInternals::applyRules(*blocker);
    BlockerInternals::clearAbortRequest(*blocker);
  });
  EXPECT_EQ(0u, result);
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kOtherInterface));
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_TRUE(lines(Level::kNotice).empty());
  EXPECT_EQ(1u, machine->callCount("GetIpForwardTable2"));
  EXPECT_EQ(1u, machine->callCount("FreeMibTable"));
}

// The routed-address callback of the Blocker in DisableDuringAPass: holds the
// worker inside the pass until the host thread has requested the abort.
struct PassGate {
  // Guards the two flags and the list, which the worker writes in onRouted and the test thread
  // reads.
  std::mutex mutex;
  std::condition_variable signal;
  bool reached = false;
  // Stays set once the test has let the worker go, so the callbacks of all later entries pass
  // through without waiting.
  bool released = false;
  std::vector<std::string> routed;

  // The callback gets an address and no context pointer, so the gate has to be reachable without
  // one.
  static PassGate& instance() {
    static PassGate gate;
    return gate;
  }
  static void OSTRA_CALL onRouted(const char* address) {
    PassGate& gate = instance();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.routed.push_back(address);
    gate.reached = true;
    gate.signal.notify_all();
    // The wait gives up the mutex, which lets the test see reached and set released. The predicate
    // covers spurious wake-ups and a release that came before the wait.
    gate.signal.wait(lock, [&] { return gate.released; });
  }
  // The gate lives as long as the process, so a repeated run would otherwise find it released and
  // not hold the worker.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    reached = released = false;
    routed.clear();
  }
  std::vector<std::string> routedSoFar() {
    std::lock_guard<std::mutex> lock(mutex);
    return routed;
  }
};

TEST_F(RuleApplicationTest, DisableDuringAPassStopsItAtTheNextEntry) {
  EXPECT_TRUE(blocker->uninitialize());
  blocker.reset();
  PassGate& gate = PassGate::instance();
  gate.reset();
  blocker = std::make_unique<Blocker>(nullptr, &PassGate::onRouted, 0, capturingCallbacks(),
                                      recording->platform());
  ASSERT_EQ(0u, blocker->initialize());
  addEntry("10.1.0.0/16", kRouteWanted);
  addEntry("10.2.0.0/16", kRouteWanted);
  addEntry("10.3.0.0/16", kRouteWanted);

  ASSERT_EQ(0u, BlockerInternals::schedule(*blocker, "enable", Wait::kNo, [this] {
              BlockerInternals::enableRules(*blocker, kForwardV4, 6);
            }));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.signal.wait(lock, [&] { return gate.reached; });
  }
  // As Disable does: the flag first, then the task.
  BlockerInternals::requestAbort(*blocker);
  ASSERT_EQ(0u, BlockerInternals::schedule(*blocker, "disable", Wait::kNo,
                                           [this] { BlockerInternals::disableRules(*blocker); }));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.released = true;
  }
  gate.signal.notify_all();
  settle();

  // The pass handled the first entry only, then the disable removed its work.
  EXPECT_EQ(std::vector<std::string>{"10.1.0.0/16"}, gate.routedSoFar());
  EXPECT_EQ(1u, machine->callCount("CreateIpForwardEntry2"));
  EXPECT_TRUE(traced(Level::kNotice, "finished applying filtering rules for 3 entries"));
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, ourRouteCount());
  onWorker([&] { EXPECT_FALSE(BlockerInternals::abortRequested(*blocker)); });

  // The next enable applies the rules in full.
  enable();
  settle();
  EXPECT_EQ((std::vector<std::string>{"10.1.0.0/16", "10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16"}),
            gate.routedSoFar());
  EXPECT_EQ(3u, ourRouteCount());
}

TEST_F(RuleApplicationTest, AddressListUpdatesApplyTheRulesAndEraseWhatIsNoLongerListed) {
  enable(kForwardV4, kNoInterface);
  onWorker([&] {
    BlockerInternals::updateAddressLists(*blocker, "10.3.0.0/16", "10.1.0.0/16\n10.2.0.0/16", "",
                                         "10.2.0.0/16");
  });
  settle();
  EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));
  EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));
  EXPECT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));

  onWorker([&] { BlockerInternals::updateAddressLists(*blocker, "", "10.2.0.0/16", "", ""); });
  settle();
  EXPECT_FALSE(isEntry("10.1.0.0/16"));
  EXPECT_FALSE(isEntry("10.3.0.0/16"));
  EXPECT_EQ(0u, blockRulesFor("10.1.0.0/16"));
  EXPECT_EQ(0u, blockRulesFor("10.3.0.0/16"));
  EXPECT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));
  EXPECT_EQ(machine->count("filters"), machine->count("subscriptions"));
}

// ---- Failures of the platform calls ----

TEST_F(RuleApplicationTest, FailedRuleAdditionsAreTracedAndThePassGoesOn) {
  auto first = addEntry("10.1.0.0/16");
  auto second = addEntry("10.2.0.0/16");
  auto third = addEntry("10.3.0.0/16");
  machine->failCall("FwpmFilterAdd0", 5, 0, 1);
  // The first entry fails at its rule and does not get as far as subscribing, so this failure
  // meets the second entry. That one has its rule already and must give it up again, since a rule
  // without its event subscription is not kept.
  machine->failCall("FwpmNetEventSubscribe0", 1168, 0, 1);
  enable(kForwardV4, kNoInterface);
  settle();
  EXPECT_EQ((std::vector<std::string>{
                "failed to create a block rule for 10.1.0.0/16; err: 5",
                "Failed to subscribe to block event for 10.2.0.0/16; err: 1168.  Block rule will "
                "be removed."}),
            lines(Level::kError));
  EXPECT_EQ(0u, stateOf(first).filterId);
  EXPECT_EQ(0u, stateOf(second).filterId);
  EXPECT_EQ(nullptr, stateOf(second).blockEventSubscription);
  // Only the third entry is left with a rule, which shows that the two failures did not end the
  // pass.
  EXPECT_EQ(1u, machine->count("filters"));
  EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));

  // The next pass blocks them.
  quiet();
  EXPECT_EQ(0u, applyRules());
  // The third rule was kept and two were added; a second rule for the third entry would make it 4.
  EXPECT_EQ(3u, machine->count("filters"));
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(RuleApplicationTest, FailedRuleRemovalsDuringDisable) {
  auto first = addEntry("10.1.0.0/16");
  auto second = addEntry("10.2.0.0/16");
  enable(kForwardV4, kNoInterface);
  settle();
  quiet();
  machine->failCall("FwpmFilterDeleteById0", 5, 0, 1);
  machine->failCall("FwpmNetEventUnsubscribe0", 6, 1, 1);
  disable();
  EXPECT_EQ((std::vector<std::string>{
                "failed to delete block rule for 10.1.0.0/16; nothing much we can do about that "
                "(err: 5)",
                "failed to unsubscribe to block event for 10.2.0.0/16; nothing much we can do "
                "about that (err: 6)"}),
            lines(Level::kError));
  // The first rule is the entry's no more; its subscription went, and the disable's
  // try at the end, once the failure has passed, deleted it.
  EXPECT_EQ(0u, stateOf(first).filterId);
  EXPECT_EQ(nullptr, stateOf(first).blockEventSubscription);
  EXPECT_EQ(0u, blockRulesFor("10.1.0.0/16"));
  // The second rule went; its subscription handle stays.
  EXPECT_EQ(0u, stateOf(second).filterId);
  EXPECT_NE(nullptr, stateOf(second).blockEventSubscription);
  EXPECT_EQ(1u, machine->count("subscriptions"));
}

TEST_F(RuleApplicationTest, FailedRouteAdditionLeavesTheEntryBlocked) {
  auto entry = addEntry("10.2.0.0/16", kRouteWanted);
  machine->failCall("CreateIpForwardEntry2", 1168, 0, 1);
  enable();
  settle();
  EXPECT_EQ(std::vector<std::string>{"failed to add IPv4 route for 10.2.0.0/16 via interface 5"},
            lines(Level::kError));
  EXPECT_EQ(0u, stateOf(entry).marks);
  EXPECT_EQ(1u, blockRulesFor("10.2.0.0/16"));
  EXPECT_TRUE(routes().empty());
}

TEST_F(RuleApplicationTest, ForeignRouteThatCannotBeDeletedIsTriedAgainByTheNextPass) {
  addForeignRoutes({"10.1.0.0/16"});
  addEntry("10.1.0.0/16");
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 1);
  enable();
  settle();
  EXPECT_EQ(std::vector<std::string>{"failed to delete unexpected route for 10.1.0.0/16 over "
                                     "interface 9; err: 5 for IPv4"},
            lines(Level::kError));
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kOtherInterface));
  // The foreign route is still in the table, but the failed deletion does not keep the entry from
  // being blocked.
  EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));

  // The injected failure is used up, and the pass reads the table anew, so it finds the foreign
  // route again and deletes it.
  EXPECT_EQ(0u, applyRules());
  settle();
  EXPECT_FALSE(hasRoute("10.1.0.0/16", kOtherInterface));
  EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));
}

TEST_F(RuleApplicationTest, ManagedRouteThatCannotBeRemovedStaysRouted) {
  auto entry = addEntry("10.2.0.0/16", kRouteWanted);
  enable();
  settle();
  quiet();
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 2);
  disable();
  EXPECT_EQ((std::vector<std::string>{"failed to remove route for 10.2.0.0/16; err: 5",
                                      "failed to remove route for 10.2.0.0/16; err: 5"}),
            lines(Level::kError));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));
  EXPECT_EQ(0u, machine->count("filters"));

  // The next disable removes it.
  disable();
  EXPECT_FALSE(hasRoute("10.2.0.0/16", kForwardV4));
  EXPECT_EQ(kRouteWanted, stateOf(entry).marks);
}

// An unreadable table says nothing of the routes in place: each stays known
// and in place, its address unblocked, and the next disable removes it; a
// pass that read it as missing and could not put it back left it behind.
TEST_F(RuleApplicationTest, WithoutARoutingTableTheRoutesInPlaceStayKnown) {
  auto entry = addEntry("10.2.0.0/16", kRouteWanted);
  auto taken = addEntry("10.4.0.0/16");
  enable();
  settle();
  addForeignRoutes({"10.4.0.0/16"}, kForwardV4);
  settle();
  ASSERT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  ASSERT_EQ(kRouteInPlace, stateOf(taken).marks);
  quiet();

  // The routes could not be added again either.
  machine->failCall("GetIpForwardTable2", 8, 0, 1);
  machine->failCall("CreateIpForwardEntry2", 5, 0, 10);
  EXPECT_EQ(0u, applyRules());
  EXPECT_EQ(
      std::vector<std::string>{"could not get routing table; can not do route validation.  err: 8"},
      lines(Level::kError));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(kRouteInPlace, stateOf(taken).marks);
  EXPECT_EQ(1u, machine->callCount("CreateIpForwardEntry2"));
  EXPECT_TRUE(AddressCapture::instance().routed().empty());
  EXPECT_EQ(0u, machine->count("filters"));
  machine->failCall("CreateIpForwardEntry2", 0, 0, 0);

  disable();
  EXPECT_FALSE(hasRoute("10.2.0.0/16", kForwardV4));
  EXPECT_FALSE(hasRoute("10.4.0.0/16", kForwardV4));
}

// ---- Clearing managed routes ----

TEST_F(RuleApplicationTest, ClearRoutesRemovesTheRoutesOfTheFamily) {
  auto v4 = addEntry("10.2.0.0/16", kRouteWanted);
  auto v6 = addEntry("2001:db8::/32", kRouteWanted);
  auto blocked = addEntry("10.3.0.0/16");
  enable();
  settle();
  ASSERT_EQ(2u, ourRouteCount());

  // Checked within the task: once it has ended, the handling of the removal
  // puts a lost route back while enabled.
  onWorker([&] {
    BlockerInternals::clearRoutes(*blocker, kAfInet6);
    EXPECT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));
    EXPECT_FALSE(hasRoute("2001:db8::/32", kForwardV6));
    EXPECT_EQ(kRouteWanted, marksOf(*v6));
  });
  settle();

  // While enabled, the address is blocked before its route goes.
  const size_t callsBefore = recording->calls().size();
  onWorker([&] {
    BlockerInternals::clearRoutes(*blocker, kAfInet);
    EXPECT_FALSE(hasRoute("10.2.0.0/16", kForwardV4));
    EXPECT_EQ(1u, blockRulesFor("10.2.0.0/16"));
    EXPECT_EQ(kRouteWanted, marksOf(*v4));
  });
  EXPECT_TRUE(traced(Level::kEvent, "removed route for 10.2.0.0/16"));
  const auto all = recording->calls();
  const std::vector<std::string> calls(all.begin() + callsBefore, all.end());
  const auto removal = std::find(calls.begin(), calls.end(), "DeleteIpForwardEntry2");
  EXPECT_NE(calls.end(), removal);
  // A rule that is still in place (its route's addition not yet handled) needs no new one.
  const auto addition = std::find(calls.begin(), calls.end(), "FwpmFilterAdd0");
  EXPECT_TRUE(addition == calls.end() || addition < removal);
  EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));  // never routed: untouched
  EXPECT_EQ(0u, stateOf(blocked).marks);
}

TEST_F(RuleApplicationTest, ClearRoutesWhileNotEnabledAddsNoRules) {
  addForeignRoutes({"10.2.0.0/16", "2001:db8::/32"}, kForwardV4);
  auto v4 = addEntry("10.2.0.0/16", kRouteInPlace | kRouteWanted);
  auto v6 = addEntry("2001:db8::/32", kRouteInPlace | kRouteWanted);
  onWorker([&] {
    v4->route.attempt(kForwardV4);
    v6->route.attempt(kForwardV4);
    BlockerInternals::forwardingInterfaces(*blocker).set(kAfInet, kForwardV4);
  });
  quiet();
  onWorker([&] { BlockerInternals::clearRoutes(*blocker, kAfUnspec); });
  EXPECT_TRUE(routes().empty());
  EXPECT_EQ(0u, machine->callCount("FwpmFilterAdd0"));
  EXPECT_EQ(kRouteWanted, stateOf(v4).marks);
  EXPECT_EQ(kRouteWanted, stateOf(v6).marks);
  EXPECT_EQ((std::vector<std::string>{"removed route for 10.2.0.0/16",
                                      "removed route for 2001:db8::/32"}),
            lines(Level::kEvent));
}

}  // namespace
}  // namespace ostra::testing
