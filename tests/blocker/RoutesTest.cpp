// Managed routes of one entry: adding over the forwarding interface with its
// refusals, and the two kinds of removal (the row itself: ManagedRouteTest).
#include <gtest/gtest.h>

#include "blocker/RecordedBlockerTest.h"
#include "platform/ErrorCodes.h"

namespace ostra::testing {
namespace {

class RoutesTest : public RecordedBlockerTest {
 protected:
  void SetUp() override {
    RecordedBlockerTest::SetUp();
    setEnabled();
  }

  void addRoute(const std::shared_ptr<ManagedAddress>& target,
                TraceSuccess traceSuccess = TraceSuccess::kYes) {
    onWorker([&] { BlockerInternals::addRoute(*blocker, *target, traceSuccess); });
  }
  void removeRoute(const std::shared_ptr<ManagedAddress>& target,
                   TraceSuccess traceSuccess = TraceSuccess::kYes) {
    onWorker([&] {
      RouteLookup table(recording->platform().routes);
      BlockerInternals::removeRoute(*blocker, *target, traceSuccess, table);
    });
  }
  // The table's row of the route to the destination over the interface.
  RouteRow tableRow(const char* destination, uint32_t interfaceIndex) {
    RouteRow found;
    RouteTable* table = nullptr;
    EXPECT_EQ(0u, machine->GetIpForwardTable2(kAfUnspec, &table));
    for (uint32_t i = 0; table != nullptr && i < table->numEntries; ++i) {
      IpAddressRecord record;
      fromIpAddressPrefix(table->table[i].destinationPrefix, record);
      std::string text;
      formatAddress(record, text);
      if (text == destination && table->table[i].interfaceIndex == interfaceIndex) {
        found = table->table[i];
      }
    }
    machine->FreeMibTable(table);
    return found;
  }
};

TEST_F(RoutesTest, AddRouteRoutesOverTheForwardingInterfaceAndTellsTheHost) {
  auto v4 = addEntry("10.1.0.0/16");
  auto v6 = addEntry("2001:db8::/32");
  addRoute(v4);
  addRoute(v6);

  EXPECT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));
  EXPECT_TRUE(hasRoute("2001:db8::/32", kForwardV6));
  for (const RouteLine& route : routes()) {
    EXPECT_EQ(100u, route.metric);
    EXPECT_EQ(3u, route.protocol);
  }
  EXPECT_EQ(kForwardV4, machine->routeInterface("10.1.2.3"));
  for (const auto& entry : {v4, v6}) {
    const EntryState state = stateOf(entry);
    EXPECT_EQ(kRouteInPlace | kRouteWanted, state.marks);
  }
  EXPECT_EQ(kForwardV4, stateOf(v4).routeInterfaceIndex);
  EXPECT_EQ(kForwardV6, stateOf(v6).routeInterfaceIndex);
  EXPECT_TRUE(traced(Level::kEvent, "added IPv4 route for 10.1.0.0/16 via interface 5"));
  EXPECT_TRUE(traced(Level::kEvent, "added IPv6 route for 2001:db8::/32 via interface 6"));
  EXPECT_EQ((std::vector<std::string>{"10.1.0.0/16", "2001:db8::/32"}),
            AddressCapture::instance().routed());
}

TEST_F(RoutesTest, AddRouteDoesNothingWhenRoutedOrNotEnabled) {
  auto routed = addEntry("10.1.0.0/16", kRouteInPlace);
  auto idle = addEntry("10.2.0.0/16");
  quiet();
  addRoute(routed);
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });
  addRoute(idle);
  EXPECT_TRUE(blockerLines().empty());
  EXPECT_EQ(0u, machine->callCount("CreateIpForwardEntry2"));
  EXPECT_EQ(0u, stateOf(idle).marks);
  EXPECT_EQ(kNoInterface, stateOf(idle).routeInterfaceIndex);
}

TEST_F(RoutesTest, ExistingRouteCountsAsAdded) {
  ASSERT_EQ(0u, machine->addRoute("10.1.0.0/16", kForwardV4));
  settle();
  auto entry = addEntry("10.1.0.0/16");
  addRoute(entry, TraceSuccess::kNo);
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_FALSE(traced(Level::kEvent, "added IPv4 route for 10.1.0.0/16 via interface 5"));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_EQ(std::vector<std::string>{"10.1.0.0/16"}, AddressCapture::instance().routed());
  EXPECT_EQ(1u, routes().size());

  // The same with traceSuccess: the success line too.
  onWorker([&] { entry->route.lost(); });
  addRoute(entry, TraceSuccess::kYes);
  EXPECT_TRUE(traced(Level::kEvent, "added IPv4 route for 10.1.0.0/16 via interface 5"));
  EXPECT_EQ(2u, AddressCapture::instance().routed().size());
}

TEST_F(RoutesTest, FailedAddLosesTheRouteAndTracesWithoutTheCode) {
  // A route made on demand is wanted no more; one that the forwarding list
  // asks for stays wanted, for the next try.
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t after;
  } cases[] = {
      {"made on demand", kRouteWanted, 0},
      {"asked for by the forwarding list", kRouteWanted | kForwarded, kRouteWanted | kForwarded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = addEntry("10.1.0.0/16", c.flags);
    quiet();
    machine->failCall("CreateIpForwardEntry2", 1168, 0, 1);
    addRoute(entry);
    EXPECT_EQ(c.after, stateOf(entry).marks);
    EXPECT_EQ(kForwardV4, stateOf(entry).routeInterfaceIndex);
    EXPECT_EQ(std::vector<std::string>{"failed to add IPv4 route for 10.1.0.0/16 via interface 5"},
              lines(Level::kError));
    EXPECT_TRUE(AddressCapture::instance().routed().empty());
    EXPECT_TRUE(routes().empty());
  }
}

TEST_F(RoutesTest, RefusalsTraceTheirNotices) {
  auto v6 = addEntry("2001:db8::/32", kRouteWanted);
  auto managed = addEntry("10.9.0.0/16", kRouteWanted);
  IpAddressRecord noFamily;
  ManagedAddress unsupported(noFamily, 0);
  const int64_t now = unixNow();
  onWorker([&] {
    BlockerInternals::forwardingInterfaces(*blocker).set(kAfInet6, kNoInterface);
    recordRemovals("10.9.0.0/16", now, 3);
  });
  quiet();

  addRoute(v6);
  addRoute(managed);
  onWorker([&] { BlockerInternals::addRoute(*blocker, unsupported, TraceSuccess::kYes); });

  EXPECT_EQ((std::vector<std::string>{
                "forwarding interface not available; can not add route for 2001:db8::/32",
                "attempting to add a route for address that is being managed by other software: "
                "10.9.0.0/16"}),
            lines(Level::kNotice));
  EXPECT_EQ(std::vector<std::string>{"unsupported protocol family: 0"}, lines(Level::kError));
  EXPECT_EQ(0u, machine->callCount("CreateIpForwardEntry2"));
  // The flags stay; the refused address still names the interface it was meant for.
  EXPECT_EQ(kRouteWanted, stateOf(v6).marks);
  EXPECT_EQ(kNoInterface, stateOf(v6).routeInterfaceIndex);
  EXPECT_EQ(kRouteWanted, stateOf(managed).marks);
  EXPECT_EQ(kForwardV4, stateOf(managed).routeInterfaceIndex);
}

TEST_F(RoutesTest, RemoveRouteClearsRoutedAndKeepsTheRest) {
  auto entry = addEntry("10.1.0.0/16");
  addRoute(entry);
  // Not enabled, so that the removal's notification does not put the route back;
  // removal does not ask for it.
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });
  quiet();
  removeRoute(entry);
  EXPECT_FALSE(hasRoute("10.1.0.0/16", kForwardV4));
  EXPECT_EQ(kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(kForwardV4, stateOf(entry).routeInterfaceIndex);
  EXPECT_TRUE(traced(Level::kEvent, "removed route for 10.1.0.0/16"));

  // Not routed: nothing at all.
  quiet();
  removeRoute(entry);
  EXPECT_TRUE(blockerLines().empty());
  EXPECT_EQ(1u, machine->callCount("DeleteIpForwardEntry2"));
}

TEST_F(RoutesTest, RemoveRouteOfAVanishedRouteClearsRoutedSilently) {
  // The platform answers ERROR_NOT_FOUND for a route that is not there (as
  // this machine does), older versions ERROR_FILE_NOT_FOUND.
  for (const uint32_t gone : {0u, kErrorFileNotFound, kErrorNotFound}) {
    auto entry = addEntry("10.1.0.0/16", kRouteInPlace | kRouteWanted);
    onWorker([&] { entry->route.attempt(kForwardV4); });
    quiet();
    if (gone != 0) machine->failCall("DeleteIpForwardEntry2", gone, 0, 1);
    removeRoute(entry, TraceSuccess::kYes);
    EXPECT_EQ(kRouteWanted, stateOf(entry).marks) << gone;
    EXPECT_TRUE(lines(Level::kEvent).empty()) << gone;
    EXPECT_TRUE(lines(Level::kError).empty()) << gone;
    EXPECT_EQ((std::vector<std::string>{"Blocker::removeRoute"}), scopesEntered()) << gone;
  }
}

TEST_F(RoutesTest, FailedRemoveKeepsRouted) {
  auto entry = addEntry("10.1.0.0/16");
  addRoute(entry);
  quiet();
  machine->failCall("DeleteIpForwardEntry2", 5, 0, 1);
  removeRoute(entry);
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));
  EXPECT_EQ(std::vector<std::string>{"failed to remove route for 10.1.0.0/16; err: 5"},
            lines(Level::kError));
}

TEST_F(RoutesTest, RemoveRouteForOtherInterface) {
  ASSERT_EQ(0u, machine->addRoute("10.1.0.0/16", kOtherInterface));
  ASSERT_EQ(0u, machine->addRoute("10.1.0.0/16", kForwardV4));
  settle();
  auto entry = addEntry("10.1.0.0/16", kRouteInPlace | kRouteWanted);
  onWorker([&] { entry->route.attempt(kForwardV4); });
  quiet();

  const RouteRow foreign = tableRow("10.1.0.0/16", kOtherInterface);
  onWorker([&] { BlockerInternals::removeRouteForOtherInterface(*blocker, *entry, foreign); });
  EXPECT_FALSE(hasRoute("10.1.0.0/16", kOtherInterface));
  EXPECT_TRUE(hasRoute("10.1.0.0/16", kForwardV4));
  EXPECT_EQ(std::vector<std::string>{"removed route for 10.1.0.0/16 over interface 9"},
            lines(Level::kEvent));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(kForwardV4, stateOf(entry).routeInterfaceIndex);

  // A route that is already gone is an error here.
  quiet();
  onWorker([&] { BlockerInternals::removeRouteForOtherInterface(*blocker, *entry, foreign); });
  EXPECT_EQ(
      std::vector<std::string>{"failed to remove route for 10.1.0.0/16 over interface 9; err 1168"},
      lines(Level::kError));
  EXPECT_TRUE(lines(Level::kEvent).empty());
}

// Somebody else's route through a gateway is named by its next hop: it goes
// with the row it came with, which an on-link row of ours would not match.
TEST_F(RoutesTest, RemoveRouteForOtherInterfaceThroughAGateway) {
  ASSERT_EQ(0u, machine->addRoute("10.1.0.0/16", kOtherInterface, "10.0.0.1"));
  settle();
  auto entry = addEntry("10.1.0.0/16");
  quiet();
  onWorker([&] {
    BlockerInternals::removeRouteForOtherInterface(*blocker, *entry,
                                                   tableRow("10.1.0.0/16", kOtherInterface));
  });
  EXPECT_FALSE(hasRoute("10.1.0.0/16", kOtherInterface));
  EXPECT_EQ(std::vector<std::string>{"removed route for 10.1.0.0/16 over interface 9"},
            lines(Level::kEvent));
  EXPECT_TRUE(lines(Level::kError).empty());
}

// An entry may hold a route over the forwarding interface that somebody else
// added through a gateway (rule application and validation take it up): its
// removal finds it in the table when the on-link row names nothing, and a
// pass reads the table once for all such entries.
TEST_F(RoutesTest, RemoveRouteOfARouteTakenUpThroughAGateway) {
  ASSERT_EQ(0u, machine->addRoute("10.1.0.0/16", kForwardV4, "10.8.0.1"));
  ASSERT_EQ(0u, machine->addRoute("10.2.0.0/16", kForwardV4, "10.8.0.1"));
  settle();
  auto first = addEntry("10.1.0.0/16", kRouteInPlace | kRouteWanted);
  auto second = addEntry("10.2.0.0/16", kRouteInPlace | kRouteWanted);
  auto gone = addEntry("10.3.0.0/16", kRouteInPlace | kRouteWanted);
  onWorker([&] {
    first->route.attempt(kForwardV4);
    second->route.attempt(kForwardV4);
    gone->route.attempt(kForwardV4);
    // So that the removals' notifications put nothing back.
    BlockerInternals::setEnabled(*blocker, false);
  });
  quiet();
  onWorker([&] {
    RouteLookup table(recording->platform().routes);
    for (const auto& entry : {first, second, gone}) {
      BlockerInternals::removeRoute(*blocker, *entry, TraceSuccess::kYes, table);
    }
  });
  EXPECT_EQ("", machine->listRoutes());
  EXPECT_EQ((std::vector<std::string>{"removed route for 10.1.0.0/16",
                                      "removed route for 10.2.0.0/16"}),
            lines(Level::kEvent));
  EXPECT_TRUE(lines(Level::kError).empty());
  for (const auto& entry : {first, second, gone}) EXPECT_EQ(kRouteWanted, stateOf(entry).marks);
  EXPECT_EQ(1u, machine->callCount("GetIpForwardTable2"));
}

}  // namespace
}  // namespace ostra::testing
