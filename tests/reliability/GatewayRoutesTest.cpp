// Other software's routes through gateways, as another VPN client or
// `route add 192.0.2.44 mask 255.255.255.255 10.0.0.1` makes them: a route is
// deleted only with its own next hop, so each path that removes one must use
// the row it came with. The machine's default routes, through their
// gateways, are never touched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "reliability/MachinePicture.h"
#include "support/BlockerFixture.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kForwardV4 = 7;
constexpr uint32_t kForwardV6 = 9;
constexpr uint32_t kMovedV4 = 8;
constexpr uint32_t kLan = 3;
constexpr uint32_t kOtherVpn = 4;

const std::vector<std::string> kDefaultRoutes = {"0.0.0.0/0 3 256 3 192.168.1.1",
                                                 "::/0 3 256 3 fe80::1"};

class GatewayRoutesTest : public BlockerFixture {
 protected:
  void SetUp() override {
    BlockerFixture::SetUp();
    ASSERT_EQ(0u, machine->addRoute("0.0.0.0/0", kLan, "192.168.1.1"));
    ASSERT_EQ(0u, machine->addRoute("::/0", kLan, "fe80::1"));
    settle();
  }

  void listAndEnable() {
    blocker->setAddressLists("", "192.0.2.44/32\n2001:db8::44/128\n", "",
                             "192.0.2.44/32\n2001:db8::44/128\n");
    onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kForwardV6); });
    settle();
  }

  // Each route as its listing line.
  std::vector<std::string> routes() { return linesOf(machine->listRoutes()); }
  // The routes through a gateway: the default ones and what is left of the others'.
  std::vector<std::string> gatewayRoutes() {
    std::vector<std::string> found;
    for (const std::string& line : routes()) {
      if (line.find(" 0.0.0.0") == std::string::npos && line.find(" ::") == std::string::npos)
        found.push_back(line);
    }
    return found;
  }

  // Traffic to both addresses leaves by the tunnel, undropped.
  void expectTrafficByTheTunnel() {
    EXPECT_EQ(0u, machine->connect("192.0.2.44")) << machine->listFilters();
    EXPECT_EQ(kForwardV4, machine->routeInterface("192.0.2.44")) << machine->listRoutes();
    EXPECT_EQ(kForwardV6, machine->routeInterface("2001:db8::44")) << machine->listRoutes();
  }
};

// Added while enabled, the other program's route is removed by the
// route-added task with the notified row: no error line.
TEST_F(GatewayRoutesTest, AGatewayRouteAddedWhileEnabledIsRemovedWithItsOwnRow) {
  listAndEnable();
  TraceCapture::instance().clear();
  ASSERT_EQ(0u, machine->addRoute("192.0.2.44/32", kOtherVpn, "10.0.0.1"));
  ASSERT_EQ(0u, machine->addRoute("2001:db8::44/128", kOtherVpn, "fe80::44"));
  settle();

  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
  EXPECT_TRUE(traced(Level::kEvent, "removed route for 192.0.2.44/32 over interface 4"));
  EXPECT_TRUE(traced(Level::kEvent, "removed route for 2001:db8::44/128 over interface 4"));
  EXPECT_EQ(kDefaultRoutes, gatewayRoutes());
  expectTrafficByTheTunnel();
}

// Paths that find the other program's route in the table delete the table's
// row: rule application, and validation of a route whose notification was
// lost.
TEST_F(GatewayRoutesTest, RuleApplicationAndValidationRemoveGatewayRoutesWithTheTablesRow) {
  ASSERT_EQ(0u, machine->addRoute("192.0.2.44/32", kOtherVpn, "10.0.0.1"));
  settle();
  listAndEnable();
  EXPECT_TRUE(traced(Level::kEvent,
                     "deleted unexpected route for 192.0.2.44/32 over interface 4 for IPv4"));

  // The notification of the next one cannot be completed, so only
  // validation meets it.
  machine->failCall("GetIpForwardEntry2", kErrorNotFound, 0, 1);
  ASSERT_EQ(0u, machine->addRoute("2001:db8::44/128", kOtherVpn, "fe80::44"));
  settle();
  const std::vector<std::string> lost = {"0.0.0.0/0 3 256 3 192.168.1.1",
                                         "::/0 3 256 3 fe80::1",
                                         "2001:db8::44/128 4 256 3 fe80::44"};
  EXPECT_EQ(lost, gatewayRoutes());
  onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
  settle();

  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
  EXPECT_TRUE(traced(Level::kEvent, "removed route for 2001:db8::44/128 over interface 4"));
  EXPECT_EQ(kDefaultRoutes, gatewayRoutes());
  expectTrafficByTheTunnel();
}

// A route over the tunnel that the other software made through the tunnel's
// gateway serves the entry, which takes it up; when the entry's routes go
// (another tunnel, disable) it goes with the table's row, not an on-link one.
TEST_F(GatewayRoutesTest, ATakenUpGatewayRouteGoesWithTheTablesRow) {
  const struct {
    const char* name;
    std::function<void()> removeRoutes;
    std::vector<std::string> managedRoutesAfter;
  } cases[] = {
      {"another forwarding interface",
       [this] {
         onWorker(
             [&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, kMovedV4); });
       },
       {"192.0.2.44/32 8"}},
      {"disable", [this] { onWorker([&] { BlockerInternals::disableRules(*blocker); }); }, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0u, machine->addRoute("192.0.2.44/32", kForwardV4, "10.8.0.1")) << c.name;
    settle();
    blocker->setAddressLists("", "192.0.2.44/32\n", "", "192.0.2.44/32\n");
    onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
    settle();
    ASSERT_TRUE(entry("192.0.2.44/32")->route.inPlace()) << c.name;
    EXPECT_EQ(kForwardV4, machine->routeInterface("192.0.2.44")) << c.name;

    TraceCapture::instance().clear();
    c.removeRoutes();
    settle();
    EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError)) << c.name;
    EXPECT_TRUE(traced(Level::kEvent, "removed route for 192.0.2.44/32")) << c.name;
    EXPECT_EQ(kDefaultRoutes, gatewayRoutes()) << c.name;
    EXPECT_EQ(c.managedRoutesAfter, routesOf(*machine, true)) << c.name;

    // As the next case finds it.
    onWorker([&] { BlockerInternals::disableRules(*blocker); });
    onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, kAfInet, kForwardV4); });
    settle();
  }
}

}  // namespace
}  // namespace ostra::testing
