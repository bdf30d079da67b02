// The OstraSim_* functions act on the process's default machine, the one
// behind defaultPlatform().
#include <gtest/gtest.h>

#include <string>

#include "ostra/simulation.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra::testing {
namespace {

// The OstraSim_* calls reach one machine shared by the whole process, so each test starts from a
// reset and leaves one behind. Without it, call counts, routes or injected failures would leak
// from test to test.
class SimulationExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { OstraSim_Reset(); }
  void TearDown() override {
    // Work still queued, such as dial notifications, runs before the reset takes away the state it
    // belongs to.
    OstraSim_Settle();
    OstraSim_Reset();
  }
};

TEST_F(SimulationExportsTest, TheyControlTheDefaultPlatform) {
  Platform& platform = defaultPlatform();
  EXPECT_EQ(&SimulatedMachine::defaultMachine().platform(), &platform);
  // The last two arguments are how many calls to let through and how many then fail. With 1 and 1
  // the first WSAStartup returns 0 and the second 10091, and the count of 2 includes the failed
  // call.
  OstraSim_FailCall("WSAStartup", 10091, 1, 1);
  EXPECT_EQ(0u, platform.sockets.WSAStartup(0x0202));
  EXPECT_EQ(10091u, platform.sockets.WSAStartup(0x0202));
  EXPECT_EQ(2u, OstraSim_CallCount("WSAStartup"));
  // Balances the one WSAStartup that succeeded; the failed one needs no cleanup.
  EXPECT_EQ(0u, platform.sockets.WSACleanup());

  const uint64_t tick = platform.kernel.GetTickCount64();
  OstraSim_AdvanceClock(1500);
  EXPECT_EQ(tick + 1500, platform.kernel.GetTickCount64());
}

TEST_F(SimulationExportsTest, RoutesAndTheirListing) {
  EXPECT_EQ(0u, OstraSim_AddRoute("10.0.0.0/8", 3));
  EXPECT_EQ(0u, OstraSim_AddRoute("10.1.0.0/16", 4));
  // The same prefix on the same interface is a duplicate (5010). Input that can't be read as an
  // IPv4 network gives 87: a length of 40 exceeds 32 bits, and null is refused, not dereferenced.
  EXPECT_EQ(5010u, OstraSim_AddRoute("10.0.0.0/8", 3));
  EXPECT_EQ(87u, OstraSim_AddRoute("10.0.0.0/40", 3));
  EXPECT_EQ(87u, OstraSim_AddRoute(nullptr, 3));
  EXPECT_EQ(4u, OstraSim_RouteInterface("10.1.2.3"));
  EXPECT_EQ(3u, OstraSim_RouteInterface("10.2.2.3"));
  EXPECT_EQ(0xFFFFFFFFu, OstraSim_RouteInterface("192.0.2.1"));

  const std::string expected = "10.0.0.0/8 3 256 3 0.0.0.0\n10.1.0.0/16 4 256 3 0.0.0.0\n";
  char buffer[128];
  EXPECT_EQ(expected.size(), OstraSim_ListRoutes(buffer, sizeof buffer));
  EXPECT_EQ(expected, buffer);
  // The result is the full length without the terminator, whatever fits. Six bytes hold five
  // characters and the terminator, and null with size 0 just asks for the length.
  char small[6];
  EXPECT_EQ(expected.size(), OstraSim_ListRoutes(small, sizeof small));
  EXPECT_EQ("10.0.", std::string(small));
  EXPECT_EQ(expected.size(), OstraSim_ListRoutes(nullptr, 0));

  // A route is found by prefix and interface together, so the /8 on interface 3 is not found under
  // interface 4.
  EXPECT_EQ(2u, OstraSim_DeleteRoute("10.0.0.0/8", 4));
  EXPECT_EQ(0u, OstraSim_DeleteRoute("10.0.0.0/8", 3));
  EXPECT_EQ(87u, OstraSim_DeleteRoute("ten", 3));

  // Through a gateway; null and "" are on-link.
  EXPECT_EQ(0u, OstraSim_AddRouteVia("192.0.2.44/32", 3, "10.0.0.1"));
  EXPECT_EQ(0u, OstraSim_AddRouteVia("192.0.2.45/32", 3, nullptr));
  // A duplicate of the line before, because "" and null give the same next hop.
  EXPECT_EQ(5010u, OstraSim_AddRouteVia("192.0.2.45/32", 3, ""));
  // An IPv6 gateway can't serve an IPv4 destination.
  EXPECT_EQ(87u, OstraSim_AddRouteVia("192.0.2.46/32", 3, "fe80::1"));
  char listed[256];
  OstraSim_ListRoutes(listed, sizeof listed);
  EXPECT_EQ(
      "10.1.0.0/16 4 256 3 0.0.0.0\n192.0.2.44/32 3 256 3 10.0.0.1\n"
      "192.0.2.45/32 3 256 3 0.0.0.0\n",
      std::string(listed));
  EXPECT_EQ(0u, OstraSim_DeleteRoute("192.0.2.44/32", 3));
}

TEST_F(SimulationExportsTest, ElevationAndItsReset) {
  Platform& platform = defaultPlatform();
  RouteRow row;
  // The defaults go in first, since initializing later would overwrite the fields set below.
  platform.routes.InitializeIpForwardEntry(&row);
  row.destinationPrefix.prefix.family = kAfInet;
  row.destinationPrefix.prefixLength = 8;
  row.destinationPrefix.prefix.ipv4[0] = 10;
  row.nextHop.family = kAfInet;
  row.sitePrefixLength = 0;
  row.interfaceIndex = 3;
  OstraSim_SetElevated(0);
  EXPECT_EQ(5u, platform.routes.CreateIpForwardEntry2(row));
  OstraSim_SetElevated(1);
  EXPECT_EQ(0u, platform.routes.CreateIpForwardEntry2(row));
  // Elevation is off when the reset comes, so the last success shows two things: the reset
  // restored elevation, and it removed the route created above, which would otherwise be a
  // duplicate.
  OstraSim_SetElevated(0);
  OstraSim_Reset();
  EXPECT_EQ(0u, platform.routes.CreateIpForwardEntry2(row));
}

TEST_F(SimulationExportsTest, FiltersAndConnections) {
  const uint64_t id = OstraSim_AddForeignBlockFilter("192.0.2.0/24");
  EXPECT_NE(0u, id);
  EXPECT_EQ(0u, OstraSim_AddForeignBlockFilter("192.0.2.0/x"));
  EXPECT_EQ(id, OstraSim_Connect("192.0.2.55"));
  EXPECT_EQ(0u, OstraSim_Connect("192.0.3.55"));
  EXPECT_EQ(1u, OstraSim_Count("filters"));
  // An unknown kind differs from a count of zero, so a misspelt name can't pass for an empty list.
  EXPECT_EQ(0xFFFFFFFFu, OstraSim_Count("widgets"));
  char buffer[128];
  OstraSim_ListFilters(buffer, sizeof buffer);
  EXPECT_EQ(std::to_string(id) + " v4 block 192.0.2.0/24 foreign block rule\n", buffer);
  EXPECT_EQ(0u, OstraSim_Settle());  // no subscription heard of the drop
}

TEST_F(SimulationExportsTest, RemoteAccessConnections) {
  OstraSim_SetHangUpDelay(100);
  const uint32_t handle = OstraSim_AddRasConnection(u"Office VPN");
  EXPECT_NE(0u, handle);
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(u"Office VPN"));
  // Names match whole, not by prefix; null counts connections without regard to name.
  EXPECT_EQ(0u, OstraSim_RasConnectionCount(u"Office"));
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(nullptr));
  IRemoteAccess& remoteAccess = defaultPlatform().remoteAccess;
  const Handle connection = reinterpret_cast<Handle>(static_cast<uintptr_t>(handle));
  // The hang-up is accepted at once, but the connection stays counted until the simulated clock
  // has moved the 100 ms set above.
  EXPECT_EQ(0u, remoteAccess.RasHangUpW(connection));
  EXPECT_EQ(1u, OstraSim_Count("rasConnections"));
  OstraSim_AdvanceClock(100);
  EXPECT_EQ(0u, OstraSim_Count("rasConnections"));

  OstraSim_SetDialOutcome(800);
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  Handle dialed = nullptr;
  // Static, so that the lambda needs no capture and still converts to a plain callback pointer.
  static uint32_t lastError = 0;
  auto notifier = [](uintptr_t, uint32_t, Handle, uint32_t, uint32_t, uint32_t error,
                     uint32_t) -> uint32_t {
    lastError = error;
    return error == 0 ? 1 : 0;
  };
  // Dialing returns 0 although it will fail: the 800 arrives later, through the notifier, once
  // Settle runs the queued work.
  ASSERT_EQ(0u,
            remoteAccess.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, notifier, &dialed));
  EXPECT_GT(OstraSim_Settle(), 1u);
  EXPECT_EQ(800u, lastError);
  // A failed dial still leaves a connection handle that the caller must hang up.
  EXPECT_EQ(0u, remoteAccess.RasHangUpW(dialed));
}

}  // namespace
}  // namespace ostra::testing
