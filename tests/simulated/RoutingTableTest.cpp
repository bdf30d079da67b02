/*
 * Exercises a simulated machine's IP routing calls, which mirror the Windows IP Helper functions:
 * creating, deleting, finding and listing routes, and telling registered callbacks about changes.
 * Routes come in either as filled-in rows or as texts given to controls such as addRoute; both act
 * on one table, so a route added one way can be removed the other. Callbacks run on another
 * thread, so a test calls settle before it reads what a recorder or callback has stored. Handles
 * and tables obtained by a test have to be given back before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "simulated/MachineTestSupport.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {
namespace {

// GoogleTest builds a new fixture for each test, so routes and registrations do not carry over.
// The recorder is declared after the machine and is therefore destroyed first: cancel a
// registration that points at it before the test ends.
class RoutingTableTest : public ::testing::Test {
 protected:
  SimulatedMachine machine;
  RouteRecorder recorder;

  // Checks with EXPECT because the ASSERT macros cannot be used in a function that returns a
  // value; after a failure the caller may get a null handle. The target's address becomes the
  // callback's context, so the target must outlive the registration. Passing false asks for no
  // initial notification, which keeps the recorded events to real changes.
  Handle registerFor(uint16_t family, RouteRecorder& target) {
    Handle handle = nullptr;
    EXPECT_EQ(
        0u, machine.NotifyRouteChange2(family, &RouteRecorder::callback, &target, false, &handle));
    EXPECT_NE(nullptr, handle);
    return handle;
  }
};

TEST_F(RoutingTableTest, InitializeIpForwardEntryFillsThePlatformDefaults) {
  RouteRow row;
  machine.InitializeIpForwardEntry(&row);
  EXPECT_EQ(0xFFFFFFFFu, row.validLifetime);
  EXPECT_EQ(0xFFFFFFFFu, row.preferredLifetime);
  EXPECT_TRUE(row.loopback);
  EXPECT_TRUE(row.autoconfigureAddress);
  EXPECT_TRUE(row.publish);
  EXPECT_TRUE(row.immortal);
  // 0xFF is longer than any prefix, and creation refuses a row that still holds it, so a caller
  // has to set this member before using the row.
  EXPECT_EQ(0xFFu, row.sitePrefixLength);
  EXPECT_EQ(0xFFFFFFFFu, row.metric);
  EXPECT_EQ(0xFFFFFFFFu, row.protocol);
  // Interface and family start out naming nothing. The caller must fill them in, since creation
  // refuses a row with either left like this.
  EXPECT_EQ(0u, row.interfaceIndex);
  EXPECT_EQ(0u, row.interfaceLuid);
  EXPECT_EQ(kAfUnspec, row.destinationPrefix.prefix.family);
  EXPECT_EQ(0u, row.age);
  EXPECT_EQ(0u, row.origin);
}

TEST_F(RoutingTableTest, CreateAndDeleteAnswerAsTheRoutingTableDoes) {
  const RouteRow row = routeRow(machine, "192.0.2.0", 24, 7);
  EXPECT_EQ(0u, machine.CreateIpForwardEntry2(row));
  EXPECT_EQ(kErrorObjectAlreadyExists, machine.CreateIpForwardEntry2(row));
  // Same destination over another interface, or another length: other routes.
  EXPECT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.0", 24, 8)));
  EXPECT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.0", 25, 7)));
  // A listed line reads destination and length, interface, metric, protocol, next hop. Rows from
  // routeRow carry metric 100 and an all-zero next hop, which stands for on-link.
  EXPECT_EQ("192.0.2.0/24 7 100 3 0.0.0.0\n192.0.2.0/24 8 100 3 0.0.0.0\n192.0.2.0/25 7 100 3 0.0.0.0\n",
            machine.listRoutes());

  // Takes away only the route that matches in length and interface; the /24 over 8 and the /25
  // over 7 share its address and stay.
  EXPECT_EQ(0u, machine.DeleteIpForwardEntry2(row));
  EXPECT_EQ(kErrorNotFound, machine.DeleteIpForwardEntry2(row));
  EXPECT_EQ("192.0.2.0/24 8 100 3 0.0.0.0\n192.0.2.0/25 7 100 3 0.0.0.0\n", machine.listRoutes());

  RouteRow noFamily = row;
  noFamily.destinationPrefix.prefix.family = kAfUnspec;
  EXPECT_EQ(kErrorInvalidParameter, machine.CreateIpForwardEntry2(noFamily));
  // One more than the 32 bits of an IPv4 address.
  RouteRow tooLong = routeRow(machine, "192.0.2.0", 33, 7);
  EXPECT_EQ(kErrorInvalidParameter, machine.CreateIpForwardEntry2(tooLong));
  EXPECT_EQ(kErrorInvalidParameter,
            machine.CreateIpForwardEntry2(routeRow(machine, "10.0.0.0", 8, 0)));
  // Index 0 makes a row malformed, whereas kNoInterface is a well-formed index that matches no
  // interface. The answer therefore changes from invalid parameter to 1168, ERROR_NOT_FOUND.
  EXPECT_EQ(1168u, machine.CreateIpForwardEntry2(routeRow(machine, "10.0.0.0", 8, kNoInterface)));
}

// A row whose destination is that of a route over its interface is a
// duplicate, whatever its next hop; CreateIpForwardEntry2 refuses it.
TEST_F(RoutingTableTest, ARouteToTheSameDestinationOverTheSameInterfaceIsADuplicate) {
  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.0", 24, 7)));
  const struct {
    const char* destination;
    uint8_t length;
    uint32_t interfaceIndex;
    uint8_t nextHop;  // last byte of 192.0.2.x; 0: on-link
    uint32_t result;
  } cases[] = {
      {"192.0.2.0", 24, 7, 0, kErrorObjectAlreadyExists},
      {"192.0.2.0", 24, 7, 1, kErrorObjectAlreadyExists},
      {"192.0.2.0", 24, 8, 1, 0},
      {"192.0.2.0", 25, 7, 1, 0},
      {"192.0.3.0", 24, 7, 1, 0},
  };
  // The cases share one table and build on each other, so their order matters: a route created by
  // one case is there for the next, and the listing at the end shows them all.
  for (const auto& c : cases) {
    RouteRow row = routeRow(machine, c.destination, c.length, c.interfaceIndex);
    // routeRow already yields an on-link row, so 0 leaves it alone; 1 turns the next hop into
    // 192.0.2.1.
    if (c.nextHop != 0) {
      const uint8_t nextHop[4] = {192, 0, 2, c.nextHop};
      std::memcpy(row.nextHop.ipv4, nextHop, sizeof nextHop);
    }
    EXPECT_EQ(c.result, machine.CreateIpForwardEntry2(row))
        << c.destination << "/" << int{c.length} << " via " << c.interfaceIndex << " next hop "
        << int{c.nextHop};
  }
  EXPECT_EQ(
      "192.0.2.0/24 7 100 3 0.0.0.0\n192.0.2.0/24 8 100 3 192.0.2.1\n"
      "192.0.2.0/25 7 100 3 192.0.2.1\n192.0.3.0/24 7 100 3 192.0.2.1\n",
      machine.listRoutes());
}

// Takes a row that names an existing route and spoils one member at a time, so each refusal has a
// single cause. Left unspoiled, the row would be a duplicate to creation and a match to deletion
// and lookup.
TEST_F(RoutingTableTest, RowsThatNameNoRouteAreRefused) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*spoil)(RouteRow&);
    bool createOnly;  // only creation reads the member
  };
  // Limits are crossed narrowly where that is possible: a site prefix of 25 is one beyond the
  // row's own length of 24.
  const Case cases[] = {
      {"no next hop", [](RouteRow& r) { r.nextHop.family = kAfUnspec; }, false},
      {"next hop of the other family", [](RouteRow& r) { r.nextHop.family = kAfInet6; }, false},
      {"no interface", [](RouteRow& r) { r.interfaceIndex = 0; }, false},
      {"preferred beyond valid lifetime", [](RouteRow& r) { r.validLifetime = 10; }, true},
      {"site prefix beyond the prefix", [](RouteRow& r) { r.sitePrefixLength = 25; }, true},
      {"site prefix as InitializeIpForwardEntry leaves it",
       [](RouteRow& r) { r.sitePrefixLength = 0xFF; }, true},
  };
  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.0", 24, 7)));
  for (const Case& c : cases) {
    RouteRow row = routeRow(machine, "192.0.2.0", 24, 7);
    c.spoil(row);
    EXPECT_EQ(kErrorInvalidParameter, machine.CreateIpForwardEntry2(row)) << c.name;
    // Deletion and lookup do not read these members and would accept the row. The deletion would
    // then remove the route that the later cases and the final listing rely on.
    if (c.createOnly) continue;
    EXPECT_EQ(kErrorInvalidParameter, machine.DeleteIpForwardEntry2(row)) << c.name;
    EXPECT_EQ(kErrorInvalidParameter, machine.GetIpForwardEntry2(&row)) << c.name;
  }
  // A site prefix as long as the destination's is one.
  RouteRow sitePrefix = routeRow(machine, "198.51.100.0", 24, 7);
  sitePrefix.sitePrefixLength = 24;
  EXPECT_EQ(0u, machine.CreateIpForwardEntry2(sitePrefix));
  EXPECT_EQ("192.0.2.0/24 7 100 3 0.0.0.0\n198.51.100.0/24 7 100 3 0.0.0.0\n", machine.listRoutes());
}

TEST_F(RoutingTableTest, AFamilyWithoutRoutesHasNoTable) {
  // Starts as a non-null pointer that is never followed, so the null check below proves that the
  // failing call itself cleared it.
  RouteTable* table = reinterpret_cast<RouteTable*>(uintptr_t{8});
  EXPECT_EQ(kErrorNotFound, machine.GetIpForwardTable2(kAfUnspec, &table));
  EXPECT_EQ(nullptr, table);
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  // A family with no routes is answered with an error and not with an empty table, even while the
  // other family has one.
  EXPECT_EQ(kErrorNotFound, machine.GetIpForwardTable2(kAfInet6, &table));
  ASSERT_EQ(0u, machine.GetIpForwardTable2(kAfInet, &table));
  EXPECT_EQ(1u, table->numEntries);
  // A returned table belongs to the caller until it is freed here; outstandingRouteTables counts
  // those not yet given back.
  machine.FreeMibTable(table);
  EXPECT_EQ(0u, machine.outstandingRouteTables());
}

TEST_F(RoutingTableTest, ARowAsTheTableReturnedItDeletesTheRoute) {
  ASSERT_EQ(0u, machine.addRoute("2001:db8::/32", 4));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  RouteTable* table = nullptr;
  ASSERT_EQ(0u, machine.GetIpForwardTable2(kAfUnspec, &table));
  // Rows come in the order of addition, so index 0 is the IPv6 route and index 1 the IPv4 one.
  ASSERT_EQ(2u, table->numEntries);
  EXPECT_EQ(1u, machine.outstandingRouteTables());
  // The table's rows carry the interface's LUID and a next hop of their family.
  EXPECT_NE(0u, table->table[0].interfaceLuid);
  EXPECT_EQ(kAfInet6, table->table[0].nextHop.family);
  // The table is a snapshot: row 0 can still be read and used after the route of row 1 has been
  // deleted.
  EXPECT_EQ(0u, machine.DeleteIpForwardEntry2(table->table[1]));
  EXPECT_EQ(0u, machine.DeleteIpForwardEntry2(table->table[0]));
  machine.FreeMibTable(table);
  EXPECT_EQ(0u, machine.outstandingRouteTables());
  EXPECT_EQ("", machine.listRoutes());
}

TEST_F(RoutingTableTest, TablesHoldTheRoutesOfTheAskedFamily) {
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  ASSERT_EQ(0u, machine.addRoute("2001:db8::/32", 4));
  ASSERT_EQ(0u, machine.addRoute("192.0.2.1", 5));
  const struct {
    uint16_t family;
    std::vector<std::string> destinations;
  } cases[] = {
      {kAfUnspec, {"10.0.0.0/8", "2001:db8::/32", "192.0.2.1/32"}},
      {kAfInet, {"10.0.0.0/8", "192.0.2.1/32"}},
      {kAfInet6, {"2001:db8::/32"}},
  };
  for (const auto& c : cases) {
    RouteTable* table = nullptr;
    ASSERT_EQ(0u, machine.GetIpForwardTable2(c.family, &table));
    std::vector<std::string> destinations;
    for (uint32_t i = 0; i < table->numEntries; ++i) {
      // The texts are collected before the table is freed, because its rows go with it.
      destinations.push_back(destinationText(table->table[i]));
    }
    machine.FreeMibTable(table);
    EXPECT_EQ(c.destinations, destinations) << c.family;
  }
  EXPECT_EQ(0u, machine.outstandingRouteTables());
}

TEST_F(RoutingTableTest, ControlTextsAreCheckedAndRoutesListedWithTheirLength) {
  EXPECT_EQ(0u, machine.addRoute("0.0.0.0/0", 1));
  EXPECT_EQ(0u, machine.addRoute("198.51.100.7", 2));
  EXPECT_EQ(0u, machine.addRoute("2001:db8::/48", 2));
  EXPECT_EQ(kErrorObjectAlreadyExists, machine.addRoute("0.0.0.0/0", 1));
  EXPECT_EQ(kErrorInvalidParameter, machine.addRoute("10.0.0.0/8", 0));
  // The control answers invalid parameter for an unknown interface too, unlike
  // CreateIpForwardEntry2, which answers 1168.
  EXPECT_EQ(kErrorInvalidParameter, machine.addRoute("10.0.0.0/8", kNoInterface));
  for (const char* bad :
       {"", "10.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/8x", "::/129", "host.example"}) {
    EXPECT_EQ(kErrorInvalidParameter, machine.addRoute(bad, 1)) << bad;
    EXPECT_EQ(kErrorInvalidParameter, machine.deleteRoute(bad, 1)) << bad;
  }
  // Routes added by the control get metric 256, against the 100 of routeRow. Later tests use the
  // difference to tell where a row's values came from.
  EXPECT_EQ("0.0.0.0/0 1 256 3 0.0.0.0\n198.51.100.7/32 2 256 3 0.0.0.0\n2001:db8::/48 2 256 3 ::\n",
            machine.listRoutes());
  // The destination exists, but over interface 1. For a missing route the control answers file not
  // found, where the row call answers kErrorNotFound.
  EXPECT_EQ(kErrorFileNotFound, machine.deleteRoute("0.0.0.0/0", 2));
  EXPECT_EQ(0u, machine.deleteRoute("0.0.0.0/0", 1));
  EXPECT_EQ("198.51.100.7/32 2 256 3 0.0.0.0\n2001:db8::/48 2 256 3 ::\n", machine.listRoutes());
}

// Other software's routes through a gateway: listed with their next hop,
// found and deleted only with it, taken as duplicates of a route over the
// same interface whatever their next hop.
TEST_F(RoutingTableTest, ControlRoutesThroughAGatewayCarryTheirNextHop) {
  EXPECT_EQ(0u, machine.addRoute("192.0.2.44/32", 3, "10.0.0.1"));
  EXPECT_EQ(0u, machine.addRoute("2001:db8::44/128", 3, "fe80::1"));
  EXPECT_EQ(kErrorObjectAlreadyExists, machine.addRoute("192.0.2.44/32", 3));
  EXPECT_EQ(kErrorObjectAlreadyExists, machine.addRoute("192.0.2.44/32", 3, "10.0.0.2"));
  // A next hop must be a bare address of the destination's family: a length, an IPv6 address for
  // an IPv4 route, an incomplete address and a name all fail.
  for (const char* bad : {"10.0.0.1/32", "fe80::1", "10.0.0", "gateway"}) {
    EXPECT_EQ(kErrorInvalidParameter, machine.addRoute("192.0.2.45/32", 3, bad)) << bad;
  }
  EXPECT_EQ(kErrorInvalidParameter, machine.addRoute("2001:db8::45/128", 3, "10.0.0.1"));
  EXPECT_EQ(
      "192.0.2.44/32 3 256 3 10.0.0.1\n"
      "2001:db8::44/128 3 256 3 fe80::1\n",
      machine.listRoutes());
  EXPECT_EQ(3u, machine.routeInterface("192.0.2.44"));

  // An on-link row names another route.
  RouteRow onLink = routeRow(machine, "192.0.2.44", 32, 3);
  EXPECT_EQ(kErrorNotFound, machine.GetIpForwardEntry2(&onLink));
  EXPECT_EQ(kErrorNotFound, machine.DeleteIpForwardEntry2(onLink));
  RouteRow viaGateway = onLink;
  const uint8_t gateway[4] = {10, 0, 0, 1};
  std::memcpy(viaGateway.nextHop.ipv4, gateway, sizeof gateway);
  ASSERT_EQ(0u, machine.GetIpForwardEntry2(&viaGateway));
  // routeRow had set 100, so 256 shows that the lookup overwrote the row with the route's own
  // values.
  EXPECT_EQ(256u, viaGateway.metric);
  EXPECT_EQ(0u, machine.DeleteIpForwardEntry2(viaGateway));
  // The control deletes by destination and interface, whatever the next hop.
  EXPECT_EQ(0u, machine.deleteRoute("2001:db8::44/128", 3));
  EXPECT_EQ("", machine.listRoutes());
}

TEST_F(RoutingTableTest, RouteInterfaceTakesTheLongestPrefixThenTheLowestMetric) {
  ASSERT_EQ(0u, machine.addRoute("0.0.0.0/0", 1));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 2));
  ASSERT_EQ(0u, machine.addRoute("10.1.0.0/16", 3));
  ASSERT_EQ(0u, machine.addRoute("10.1.0.0/16", 4));
  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "10.1.0.0", 16, 5)));  // 100
  ASSERT_EQ(0u, machine.addRoute("2001:db8::/32", 6));
  const struct {
    const char* address;
    uint32_t interfaceIndex;
  } cases[] = {
      {"192.0.2.1", 1},
      {"10.200.0.1", 2},
      {"10.1.2.3", 5},
      {"10.1.255.255", 5},
      {"2001:db8::1", 6},
      {"2001:db9::1", kNoInterface},
      {"not an address", kNoInterface},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.interfaceIndex, machine.routeInterface(c.address)) << c.address;
}

// The table finds routes by destination however they were added and removed:
// equal metrics go to the route added first, host bits of a destination do
// not count, and a deleted route is no longer taken.
TEST_F(RoutingTableTest, RouteLookupsFollowAdditionsAndDeletions) {
  ASSERT_EQ(0u, machine.addRoute("10.1.2.3/16", 7));  // host bits kept
  ASSERT_EQ(0u, machine.addRoute("10.1.0.0/16", 3));
  ASSERT_EQ(0u, machine.addRoute("10.1.0.0/16", 2));
  EXPECT_EQ(7u, machine.routeInterface("10.1.200.1"));
  ASSERT_EQ(0u, machine.deleteRoute("10.1.2.3/16", 7));
  EXPECT_EQ(3u, machine.routeInterface("10.1.200.1"));
  ASSERT_EQ(0u, machine.DeleteIpForwardEntry2(routeRow(machine, "10.1.0.0", 16, 3)));
  EXPECT_EQ(2u, machine.routeInterface("10.1.200.1"));
  EXPECT_EQ(kErrorFileNotFound, machine.deleteRoute("10.1.0.0/16", 3));
  // A route through a gateway is found by its next hop, and the control
  // deletes it by its destination and interface.
  RouteRow viaGateway = routeRow(machine, "10.9.0.0", 16, 4);
  viaGateway.nextHop.family = kAfInet;
  viaGateway.nextHop.ipv4[0] = 10;
  viaGateway.nextHop.ipv4[3] = 1;
  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(viaGateway));
  RouteRow onLink = routeRow(machine, "10.9.0.0", 16, 4);
  EXPECT_EQ(1168u, machine.GetIpForwardEntry2(&onLink));  // ERROR_NOT_FOUND
  ASSERT_EQ(0u, machine.deleteRoute("10.9.0.0/16", 4));
  EXPECT_EQ(1168u, machine.GetIpForwardEntry2(&viaGateway));
  EXPECT_EQ("10.1.0.0/16 2 256 3 0.0.0.0\n", machine.listRoutes());
}

TEST_F(RoutingTableTest, EveryChangeIsNotifiedToEveryRegistrationOfTheFamily) {
  RouteRecorder v4;
  RouteRecorder v6;
  const Handle both = registerFor(kAfUnspec, recorder);
  const Handle onlyV4 = registerFor(kAfInet, v4);
  const Handle onlyV6 = registerFor(kAfInet6, v6);
  EXPECT_EQ(3u, machine.count("routeRegistrations"));

  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.0", 24, 7)));
  ASSERT_EQ(0u, machine.addRoute("2001:db8::/32", 4));
  ASSERT_EQ(0u, machine.deleteRoute("192.0.2.0/24", 7));
  ASSERT_EQ(0u, machine.DeleteIpForwardEntry2(routeRow(machine, "2001:db8::", 32, 4)));
  // Four changes, each told to the registration for both families and to the one for its own
  // family, make eight. The count starts afresh with each call, hence the 0 that follows.
  EXPECT_EQ(8u, machine.settle());
  EXPECT_EQ(0u, machine.settle());

  EXPECT_EQ((std::vector<std::string>{"add 192.0.2.0/24 via 7", "add 2001:db8::/32 via 4",
                                      "delete 192.0.2.0/24 via 7", "delete 2001:db8::/32 via 4"}),
            recorder.events());
  EXPECT_EQ((std::vector<std::string>{"add 192.0.2.0/24 via 7", "delete 192.0.2.0/24 via 7"}),
            v4.events());
  EXPECT_EQ((std::vector<std::string>{"add 2001:db8::/32 via 4", "delete 2001:db8::/32 via 4"}),
            v6.events());
  // The rows are the routes as they were, metric and protocol included.
  EXPECT_EQ(100u, recorder.rows()[0].metric);
  EXPECT_EQ(256u, recorder.rows()[1].metric);
  // Never on the caller's thread.
  for (std::thread::id thread : recorder.threads()) EXPECT_NE(std::this_thread::get_id(), thread);

  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(both));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(onlyV4));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(onlyV6));
  EXPECT_EQ(kErrorInvalidHandle, machine.CancelMibChangeNotify2(onlyV6));
  EXPECT_EQ(0u, machine.count("routeRegistrations"));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  EXPECT_EQ(0u, machine.settle());
  // Still the four events from before: the route added after the cancels reached nobody.
  EXPECT_EQ(4u, recorder.events().size());
}

TEST_F(RoutingTableTest, AskedForTheInitialNotificationARegistrationGetsOneWithoutRow) {
  Handle handle = nullptr;
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &RouteRecorder::callback, &recorder, true,
                                           &handle));
  // The table is empty and nothing changes, so the one delivery is what the true argument asked
  // for.
  EXPECT_EQ(1u, machine.settle());
  EXPECT_EQ(std::vector<std::string>{"initial 3"}, recorder.events());
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(handle));
}

// A callback that completes its row, as the system's route-change handler does.
struct Completion {
  // Must be set before registering, because the callback calls back into the machine through it.
  SimulatedMachine* machine = nullptr;
  // Guards results and rows while callbacks append to them; the test reads them without it, after
  // settle.
  std::mutex mutex;
  std::vector<uint32_t> results;
  std::vector<RouteRow> rows;

  static void callback(void* context, const RouteRow* row, uint32_t) {
    auto* self = static_cast<Completion*>(context);
    RouteRow copy;
    // Copies only the members that name a route, so a metric or protocol found in the copy later
    // can have come only from the lookup.
    copy.destinationPrefix = row->destinationPrefix;
    copy.nextHop = row->nextHop;
    copy.interfaceIndex = row->interfaceIndex;
    // Done before the lock is taken, so the mutex is not held during a call into the machine.
    const uint32_t result = self->machine->GetIpForwardEntry2(&copy);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->results.push_back(result);
    self->rows.push_back(copy);
  }
};

TEST_F(RoutingTableTest, ARemovedRouteCanBeCompletedWhileItsRemovalIsNotified) {
  Completion completion;
  completion.machine = &machine;
  Handle first = nullptr;
  Handle second = nullptr;
  ASSERT_EQ(
      0u, machine.NotifyRouteChange2(kAfUnspec, &Completion::callback, &completion, false, &first));
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &Completion::callback, &completion, false,
                                           &second));
  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.0", 24, 7)));
  ASSERT_EQ(0u, machine.deleteRoute("192.0.2.0/24", 7));
  // Two changes times two registrations. Deliveries of the removal are among the four, and the
  // loop below demands that their lookups succeed as well.
  EXPECT_EQ(4u, machine.settle());
  ASSERT_EQ(4u, completion.results.size());
  for (size_t i = 0; i < completion.results.size(); ++i) {
    EXPECT_EQ(0u, completion.results[i]) << i;
    EXPECT_EQ(100u, completion.rows[i].metric) << i;
    EXPECT_EQ(kRouteProtocolNetMgmt, completion.rows[i].protocol) << i;
  }
  // Once every removal notification has been delivered, the route is gone.
  RouteRow lookup = routeRow(machine, "192.0.2.0", 24, 7);
  EXPECT_EQ(1168u, machine.GetIpForwardEntry2(&lookup));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(first));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(second));
}

TEST_F(RoutingTableTest, ARemovedRouteIsFoundWhileItsRemovalIsStillQueued) {
  Gate gate;
  Handle gated = nullptr;
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &Gate::callback, &gate, false, &gated));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  while (!gate.entered) std::this_thread::yield();
  // Registered after the addition was already being delivered, so this recorder hears only of the
  // deletion.
  const Handle recorded = registerFor(kAfUnspec, recorder);
  ASSERT_EQ(0u, machine.deleteRoute("10.0.0.0/8", 3));

  RouteRow row = routeRow(machine, "10.0.0.0", 8, 3);
  // The row lookup still finds the route because its removal has not been delivered, while the
  // listing and the control below already treat it as gone.
  EXPECT_EQ(0u, machine.GetIpForwardEntry2(&row));
  EXPECT_EQ(256u, row.metric);
  EXPECT_EQ("", machine.listRoutes());
  EXPECT_EQ(kErrorFileNotFound, machine.deleteRoute("10.0.0.0/8", 3));
  // Has to come before settle, since the held callback keeps the removal behind it in the queue.
  gate.open = true;
  machine.settle();
  EXPECT_EQ(std::vector<std::string>{"delete 10.0.0.0/8 via 3"}, recorder.events());
  // Built again so that the lookup starts from the route's key and not from the row filled in
  // above.
  row = routeRow(machine, "10.0.0.0", 8, 3);
  EXPECT_EQ(1168u, machine.GetIpForwardEntry2(&row));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(gated));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(recorded));
}

TEST_F(RoutingTableTest, RemovedRoutesAreForgottenOnceTheirRemovalsAreDelivered) {
  // A hundred routes added and deleted, with no lookups between.
  const auto churn = [&] {
    for (int i = 0; i < 100; ++i) {
      const std::string destination = "10.0." + std::to_string(i) + ".0/24";
      ASSERT_EQ(0u, machine.addRoute(destination, 3));
      ASSERT_EQ(0u, machine.deleteRoute(destination, 3));
    }
    machine.settle();
  };
  // Told to nobody, as when the last handle has gone, and then told to a
  // registration that looks nothing up.
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    Handle handle = nullptr;
    if (registered) {
      ASSERT_EQ(0u,
                machine.NotifyRouteChange2(
                    kAfUnspec, [](void*, const RouteRow*, uint32_t) {}, nullptr, false, &handle));
    }
    // One round before measuring lets containers reach their working size, so that growth is not
    // taken for kept rows.
    churn();
    const LiveAllocations before = liveAllocations();
    for (int round = 0; round < 20; ++round) churn();
    // Without forgetting, each round would keep a hundred rows; the queue of
    // notifications may keep a few blocks more or less.
    const LiveAllocations after = liveAllocations();
    // The slack is small against 20 rounds: even one block kept per round would add 20 and exceed
    // the 4 allowed.
    EXPECT_LE(after.count, before.count + 4);
    EXPECT_LE(after.bytes, before.bytes + 4096);
    if (handle != nullptr) {
      EXPECT_EQ(0u, machine.CancelMibChangeNotify2(handle));
    }
  }
}

TEST_F(RoutingTableTest, GetIpForwardEntryFindsARouteByDestinationInterfaceAndNextHop) {
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  // Filled by hand to show which members are enough: destination, length, interface and next hop.
  // The untouched next hop bytes mean on-link.
  RouteRow row;
  row.destinationPrefix.prefix.family = kAfInet;
  row.destinationPrefix.prefix.ipv4[0] = 10;
  row.destinationPrefix.prefixLength = 8;
  row.nextHop.family = kAfInet;
  row.interfaceIndex = 3;
  ASSERT_EQ(0u, machine.GetIpForwardEntry2(&row));
  EXPECT_EQ(256u, row.metric);
  EXPECT_EQ(kRouteProtocolNetMgmt, row.protocol);
  row.interfaceIndex = 4;
  // The successful lookup may have filled in the LUID of interface 3; clearing it leaves index 4
  // as the only thing that names the interface.
  row.interfaceLuid = 0;
  EXPECT_EQ(1168u, machine.GetIpForwardEntry2(&row));
  row.interfaceIndex = 3;
  row.nextHop.ipv4[0] = 10;
  EXPECT_EQ(1168u, machine.GetIpForwardEntry2(&row));
}

// Cancels its own registration from inside the callback.
struct SelfCancel {
  SimulatedMachine* machine = nullptr;
  Handle handle = nullptr;
  // Atomic because the callback writes on another thread while the test reads on its own.
  std::atomic<int> calls{0};
  // Starts at a nonzero value so that a callback that never ran cannot pass for a successful
  // cancel, which is 0.
  std::atomic<uint32_t> result{0xFFFF};

  static void callback(void* context, const RouteRow*, uint32_t) {
    auto* self = static_cast<SelfCancel*>(context);
    ++self->calls;
    self->result = self->machine->CancelMibChangeNotify2(self->handle);
  }
};

TEST_F(RoutingTableTest, ACallbackCannotCancelItsOwnRegistration) {
  // On the platform the cancel would wait for the callback that makes it.
  SelfCancel self;
  self.machine = &machine;
  // The handle is stored before the first route is added, and no initial notification is asked
  // for, so the callback finds it set.
  ASSERT_EQ(
      0u, machine.NotifyRouteChange2(kAfUnspec, &SelfCancel::callback, &self, false, &self.handle));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  EXPECT_EQ(1u, machine.settle());
  // The cancel is refused at once instead of waiting, which is why settle could return.
  EXPECT_EQ(kErrorPossibleDeadlock, self.result.load());
  // The registration lives on.
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 4));
  EXPECT_EQ(1u, machine.settle());
  EXPECT_EQ(2, self.calls.load());
  // The same cancel succeeds here because it is made outside the callback.
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(self.handle));
}

}  // namespace
}  // namespace ostra::testing
