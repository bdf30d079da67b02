// Two handles of one process that list the same address, in every state the
// second can be in: without a tunnel for the family (never enabled, enabled
// and then disabled, enabled without an interface), on the first one's
// tunnel, or on a tunnel of its own. Whatever the order, the address comes to
// rest blocked or leaving by a tunnel of an enabled handle that lists it, with
// one route at most, also 21 s later and after both validate the table; and
// neither handle takes the other's routes or removals for other software's.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

constexpr uint32_t kDefaultInterface = 1;
constexpr uint32_t kFirstTunnel = 7;
constexpr uint32_t kSecondTunnel = 9;

struct Family {
  const char* name;
  uint32_t af;
  const char* address;
  const char* entry;  // the address's canonical text
};

const Family kIpv4{"IPv4", OSTRA_AF_INET, "192.0.2.7", "192.0.2.7/32"};
const Family kIpv6{"IPv6", OSTRA_AF_INET6, "2001:db8::7", "2001:db8::7/128"};

// The second handle's state.
enum class Second { kNeverEnabled, kDisabled, kNoInterface, kSameTunnel, kOwnTunnel };
// The list by which a handle holds the address: routed on demand, or kept routed.
enum class Kind { kGreylist, kForwarding };
// Whether the second handle takes its state before the first handle enables,
// or once the first has routed the address.
enum class Order { kSecondFirst, kSecondAfter };

const char* nameOf(Second second) {
  switch (second) {
    case Second::kNeverEnabled:
      return "NeverEnabled";
    case Second::kDisabled:
      return "EnabledThenDisabled";
    case Second::kNoInterface:
      return "EnabledWithoutInterface";
    case Second::kSameTunnel:
      return "OnTheSameTunnel";
    case Second::kOwnTunnel:
      return "OnATunnelOfItsOwn";
  }
  return "";
}

// Routes to exactly the entry, as "DESTINATION INTERFACE".
std::vector<uint32_t> routeInterfaces(const std::string& entry) {
  char buffer[8192];
  OstraSim_ListRoutes(buffer, sizeof buffer);
  std::vector<uint32_t> interfaces;
  std::istringstream text(buffer);
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::string destination;
    uint32_t interfaceIndex = 0;
    fields >> destination >> interfaceIndex;
    if (destination == entry) interfaces.push_back(interfaceIndex);
  }
  return interfaces;
}

class SharedAddressFixture : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    OstraSim_AddRoute("0.0.0.0/0", kDefaultInterface);
    OstraSim_AddRoute("::/0", kDefaultInterface);
    handles[0] = open<0>();
    handles[1] = open<1>();
  }

  void settleBoth() { EXPECT_TRUE(ostra::testing::settleHandles({handles[0], handles[1]})); }

  void list(int handle, Kind kind, const Family& f) {
    SetAddressLists(handles[handle], "", f.address, "", kind == Kind::kForwarding ? f.address : "");
  }

  // Enables with `tunnel` for the family and none for the other.
  void enable(int handle, const Family& f, uint32_t tunnel) {
    if (f.af == OSTRA_AF_INET) {
      Enable(handles[handle], tunnel, OSTRA_NO_INTERFACE);
    } else {
      Enable(handles[handle], OSTRA_NO_INTERFACE, tunnel);
    }
  }

  // Connection attempts until one is let through, each dropped one with the
  // reactions to it; false when the address stays blocked.
  bool reach(const Family& f) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (OstraSim_Connect(f.address) == 0) return true;
      settleBoth();
    }
    return false;
  }

  // A connection is dropped or leaves by one of `tunnels`, and the address
  // has one route at most.
  void expectAtRest(const Family& f, const std::vector<uint32_t>& tunnels) {
    const std::vector<uint32_t> routes = routeInterfaces(f.entry);
    EXPECT_LE(routes.size(), 1u) << "routes to " << f.entry;
    if (OstraSim_Connect(f.address) != 0) {
      settleBoth();
      return;
    }
    const uint32_t leaves = OstraSim_RouteInterface(f.address);
    EXPECT_NE(tunnels.end(), std::find(tunnels.begin(), tunnels.end(), leaves))
        << f.address << " leaves by interface " << leaves;
  }

  // The lines that tell of a fight: a handle removes the other's route, or
  // counts the other's removals until it leaves the address to other software.
  void expectNoFight() {
    for (int sink = 0; sink < 2; ++sink) {
      SCOPED_TRACE(sink);
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, "route was added with unexpected .*"));
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, "deleted unexpected route .*"));
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, "removed route for .* over interface .*"));
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, "found a route for an address .*"));
      EXPECT_EQ(0u, log(sink).count(Level::kNotice, ".*managed by other software.*"));
      EXPECT_EQ(std::vector<std::string>{}, log(sink).lines(Level::kError));
    }
  }

  OstraHandle handles[2] = {};
};

struct Case {
  const Family* family;
  Second second;
  Kind firstKind;
  Kind secondKind;
  Order order;
};

std::string nameOf(const Case& c) {
  return std::string(c.family->name) + "_" + nameOf(c.second) + "_" +
         (c.firstKind == Kind::kGreylist ? "OnDemand" : "Forwarded") + "_" +
         (c.secondKind == Kind::kGreylist ? "OnDemand" : "Forwarded") + "_" +
         (c.order == Order::kSecondFirst ? "SecondFirst" : "SecondAfter");
}

void PrintTo(const Case& c, std::ostream* out) { *out << nameOf(c); }

class SharedAddressTest : public SharedAddressFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void setUpSecond(const Case& c) {
    const Family& f = *c.family;
    switch (c.second) {
      case Second::kNeverEnabled:
        break;
      case Second::kDisabled:
        enable(1, f, kSecondTunnel);
        settleBoth();
        reach(f);
        Disable(handles[1]);
        break;
      case Second::kNoInterface:
        enable(1, f, OSTRA_NO_INTERFACE);
        break;
      case Second::kSameTunnel:
        enable(1, f, kFirstTunnel);
        break;
      case Second::kOwnTunnel:
        enable(1, f, kSecondTunnel);
        break;
    }
    settleBoth();
  }

  // The tunnels by which the address may leave: those of the enabled handles.
  std::vector<uint32_t> tunnels(const Case& c) {
    if (c.second == Second::kOwnTunnel) return {kFirstTunnel, kSecondTunnel};
    return {kFirstTunnel};
  }
};

TEST_P(SharedAddressTest, TheAddressRestsBlockedOrOnATunnelOfAHandleThatListsIt) {
  const Case& c = GetParam();
  const Family& f = *c.family;
  list(0, c.firstKind, f);
  list(1, c.secondKind, f);
  if (c.order == Order::kSecondFirst) setUpSecond(c);
  enable(0, f, kFirstTunnel);
  settleBoth();
  if (c.order == Order::kSecondAfter) {
    EXPECT_TRUE(reach(f));
    setUpSecond(c);
  }

  // Traffic to the address comes to leave by a tunnel, and stays there.
  EXPECT_TRUE(reach(f));
  expectAtRest(f, tunnels(c));
  const std::vector<uint32_t> rest = routeInterfaces(f.entry);
  EXPECT_EQ(1u, rest.size());

  OstraSim_AdvanceClock(21000);
  ValidateRoutes(handles[0]);
  ValidateRoutes(handles[1]);
  settleBoth();
  expectAtRest(f, tunnels(c));
  EXPECT_TRUE(reach(f));
  EXPECT_EQ(rest, routeInterfaces(f.entry));
  expectNoFight();
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Family* family : {&kIpv4, &kIpv6}) {
    for (Second second : {Second::kNeverEnabled, Second::kDisabled, Second::kNoInterface,
                          Second::kSameTunnel, Second::kOwnTunnel}) {
      for (Kind first : {Kind::kGreylist, Kind::kForwarding}) {
        for (Kind secondKind : {Kind::kGreylist, Kind::kForwarding}) {
          for (Order order : {Order::kSecondFirst, Order::kSecondAfter}) {
            cases.push_back({family, second, first, secondKind, order});
          }
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, SharedAddressTest, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return nameOf(info.param); });

TEST_F(SharedAddressFixture, AHandleWithoutATunnelLeavesTheOthersRouteToIt) {
  const Family& f = kIpv4;
  list(0, Kind::kGreylist, f);
  list(1, Kind::kGreylist, f);
  enable(0, f, kFirstTunnel);
  settleBoth();
  ASSERT_TRUE(reach(f));
  const std::string leftAlone = "route for " + literal(f.entry) +
                                " via interface 7 is held by another handle of this process; "
                                "left to its owner";
  // Told of the route's addition while never enabled, in its rule
  // application and in its validation once enabled without an interface.
  EXPECT_EQ(1u, log(1).count(Level::kEvent, leftAlone));
  enable(1, f, OSTRA_NO_INTERFACE);
  settleBoth();
  EXPECT_EQ(2u, log(1).count(Level::kEvent, leftAlone));
  ValidateRoutes(handles[1]);
  settleBoth();
  EXPECT_EQ(3u, log(1).count(Level::kEvent, leftAlone));
  EXPECT_EQ(0u, OstraSim_CallCount("DeleteIpForwardEntry2"));
  EXPECT_EQ(std::vector<uint32_t>{kFirstTunnel}, routeInterfaces(f.entry));
  EXPECT_EQ(0u, log(0).count(Level::kEvent, leftAlone));
  expectNoFight();
}

// Other software routes listed addresses over the tunnel of the enabled
// handle. The handle without a tunnel leaves each route to it, whether it
// hears of it before or after that handle takes it up, and the address
// leaves by the tunnel: it never removes the route before the other handle
// has taken it.
TEST_F(SharedAddressFixture, AHandleWithoutATunnelLeavesARouteOverTheOthersTunnelToIt) {
  // Hosts apart, so that no two merge into a network.
  constexpr int kAddresses = 24;
  const auto addressOf = [](int i) { return "192.0.2." + std::to_string(4 * i + 1); };
  std::string lines;
  for (int i = 0; i < kAddresses; ++i) lines += addressOf(i) + "\n";
  SetAddressLists(handles[0], "", lines.c_str(), "", "");
  SetAddressLists(handles[1], "", lines.c_str(), "", "");
  enable(0, kIpv4, kFirstTunnel);
  settleBoth();
  for (int i = 0; i < kAddresses; ++i) {
    const std::string address = addressOf(i);
    const std::string entry = address + "/32";
    SCOPED_TRACE(entry);
    ASSERT_EQ(0u, OstraSim_AddRoute(entry.c_str(), kFirstTunnel));
    settleBoth();
    EXPECT_EQ(std::vector<uint32_t>{kFirstTunnel}, routeInterfaces(entry));
    EXPECT_EQ(0u, OstraSim_Connect(address.c_str()));
    EXPECT_EQ(kFirstTunnel, OstraSim_RouteInterface(address.c_str()));
    const std::string overTheTunnel = "route for " + literal(entry) +
                                      " via interface 7 is over the tunnel of another handle of "
                                      "this process; left to that handle";
    const std::string heldByIt = "route for " + literal(entry) +
                                 " via interface 7 is held by another handle of this process; "
                                 "left to its owner";
    EXPECT_EQ(1u, log(1).count(Level::kEvent, overTheTunnel) +
                      log(1).count(Level::kEvent, heldByIt));
    EXPECT_EQ(1u, log(0).count(Level::kEvent,
                               "route was added by us, removing block for " + literal(entry)));
  }
  EXPECT_EQ(0u, OstraSim_CallCount("DeleteIpForwardEntry2"));
  EXPECT_EQ(0u, OstraSim_Count("filters"));
  expectNoFight();
}

// The second handle forwards the addresses, but its routes could not be
// added; once the failure has passed, other software routes each address
// over another interface. The first handle removes such a route as well as
// the second: whichever hears of it first, the second tries its own route
// again, and the address leaves by the tunnel.
TEST_F(SharedAddressFixture, AForwardedRouteIsTriedAgainWhenAnotherHandleRemovedTheRouteFirst) {
  constexpr uint32_t kOtherInterface = 3;
  constexpr int kAddresses = 24;
  const auto addressOf = [](int i) { return "192.0.2." + std::to_string(4 * i + 1); };
  std::string lines;
  for (int i = 0; i < kAddresses; ++i) lines += addressOf(i) + "\n";
  SetAddressLists(handles[0], "", lines.c_str(), "", "");
  enable(0, kIpv4, kFirstTunnel);
  enable(1, kIpv4, kFirstTunnel);
  settleBoth();
  OstraSim_FailCall("CreateIpForwardEntry2", 5, 0, 1000);
  SetAddressLists(handles[1], "", lines.c_str(), "", lines.c_str());
  settleBoth();
  OstraSim_FailCall("CreateIpForwardEntry2", 0, 0, 0);
  ASSERT_EQ(kAddresses, static_cast<int>(OstraSim_Count("filters")) / 2);
  for (int i = 0; i < kAddresses; ++i) {
    const std::string address = addressOf(i);
    const std::string entry = address + "/32";
    SCOPED_TRACE(entry);
    ASSERT_EQ(0u, OstraSim_AddRoute(entry.c_str(), kOtherInterface));
    settleBoth();
    EXPECT_EQ(std::vector<uint32_t>{kFirstTunnel}, routeInterfaces(entry));
    EXPECT_EQ(0u, OstraSim_Connect(address.c_str()));
    EXPECT_EQ(kFirstTunnel, OstraSim_RouteInterface(address.c_str()));
  }
  EXPECT_EQ(0u, OstraSim_Count("filters"));
}

TEST_F(SharedAddressFixture, OnTwoTunnelsTheRouteInPlaceServesBothUntilItsHandleRemovesIt) {
  const Family& f = kIpv4;
  list(0, Kind::kGreylist, f);
  list(1, Kind::kGreylist, f);
  // The second handle blocks first, so its rule drops the first attempt and
  // its route is the one in place.
  enable(1, f, kSecondTunnel);
  settleBoth();
  enable(0, f, kFirstTunnel);
  settleBoth();
  ASSERT_TRUE(reach(f));
  EXPECT_EQ(std::vector<uint32_t>{kSecondTunnel}, routeInterfaces(f.entry));
  EXPECT_EQ(1u, log(0).count(Level::kEvent, "using the route for " + literal(f.entry) +
                                                " via interface 9 that another handle of this "
                                                "process holds"));
  EXPECT_EQ(0u, OstraSim_Count("filters"));

  // Its handle takes it away: the other blocks the address, not counting the
  // removal as other software's, and routes it over its own tunnel.
  log(0).clear();
  Disable(handles[1]);
  settleBoth();
  EXPECT_EQ(1u, log(1).count(Level::kEvent, "removed route for " + literal(f.entry)));
  EXPECT_EQ(1u, log(0).count(Level::kNotice, "route for " + literal(f.entry) +
                                                 " was removed; it's an address we manage, so "
                                                 "create a block rule for it"));
  EXPECT_EQ(std::vector<uint32_t>{}, routeInterfaces(f.entry));
  EXPECT_NE(0u, OstraSim_Connect(f.address));
  settleBoth();
  EXPECT_TRUE(reach(f));
  EXPECT_EQ(kFirstTunnel, OstraSim_RouteInterface(f.address));
  expectNoFight();
}

TEST_F(SharedAddressFixture, OnOneTunnelTheRouteStaysForTheHandleThatStays) {
  const Family& f = kIpv6;
  list(0, Kind::kGreylist, f);
  list(1, Kind::kForwarding, f);
  enable(0, f, kFirstTunnel);
  enable(1, f, kFirstTunnel);
  settleBoth();
  ASSERT_TRUE(reach(f));
  EXPECT_EQ(std::vector<uint32_t>{kFirstTunnel}, routeInterfaces(f.entry));

  // Whichever goes first, the route stays, with no moment without it.
  EXPECT_EQ(0u, close(handles[0]));
  handles[0] = nullptr;
  EXPECT_EQ(0u, OstraSim_Connect(f.address));
  EXPECT_EQ(kFirstTunnel, OstraSim_RouteInterface(f.address));
  EXPECT_EQ(1u, log(0).count(Level::kEvent, "route for " + literal(f.entry) +
                                                " via interface 7 stays for another handle of "
                                                "this process"));
  EXPECT_EQ(0u, OstraSim_CallCount("DeleteIpForwardEntry2"));
  settleBoth();
  EXPECT_EQ(std::vector<uint32_t>{kFirstTunnel}, routeInterfaces(f.entry));

  // The last one takes it away.
  EXPECT_EQ(0u, close(handles[1]));
  handles[1] = nullptr;
  EXPECT_EQ(std::vector<uint32_t>{}, routeInterfaces(f.entry));
  expectNoFight();
}

// How the second handle lets the address go and takes it back; the first
// always drops it from its list and lists it again.
enum class Leave { kUnlisted, kDisabled };

class RemovalsByTheOtherHandleTest
    : public SharedAddressFixture,
      public ::testing::WithParamInterface<std::tuple<const Family*, Leave>> {};

// The handles take turns to let the address go and take it back, three times
// each within 20 s. Each time the one that stays has the route it used
// removed by the other, and routes the address over its own tunnel; counted
// as other software's, the third removal would leave the address to the
// default route.
TEST_P(RemovalsByTheOtherHandleTest, AreNotTakenForOtherSoftwares) {
  const Family& f = *std::get<0>(GetParam());
  const Leave secondLeaves = std::get<1>(GetParam());
  const uint32_t tunnel[2] = {kFirstTunnel, kSecondTunnel};
  list(0, Kind::kForwarding, f);
  list(1, Kind::kForwarding, f);
  enable(0, f, tunnel[0]);
  settleBoth();
  enable(1, f, tunnel[1]);
  settleBoth();
  ASSERT_EQ(std::vector<uint32_t>{tunnel[0]}, routeInterfaces(f.entry));

  for (int round = 0; round < 3; ++round) {
    for (int handle : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", handle " << handle);
      const bool disables = handle == 1 && secondLeaves == Leave::kDisabled;
      if (disables) {
        Disable(handles[handle]);
      } else {
        SetAddressLists(handles[handle], "", "", "", "");
      }
      settleBoth();
      EXPECT_EQ(std::vector<uint32_t>{tunnel[1 - handle]}, routeInterfaces(f.entry));
      expectAtRest(f, {tunnel[1 - handle]});
      if (disables) {
        enable(handle, f, tunnel[handle]);
      } else {
        list(handle, Kind::kForwarding, f);
      }
      settleBoth();
      EXPECT_EQ(std::vector<uint32_t>{tunnel[1 - handle]}, routeInterfaces(f.entry));
    }
    OstraSim_AdvanceClock(2000);
  }

  // Other software's first removal of the route is repaired as ever.
  ASSERT_EQ(std::vector<uint32_t>{tunnel[0]}, routeInterfaces(f.entry));
  EXPECT_EQ(0u, OstraSim_DeleteRoute(f.entry, tunnel[0]));
  settleBoth();
  EXPECT_EQ(1u, routeInterfaces(f.entry).size());
  expectAtRest(f, {tunnel[0], tunnel[1]});
  expectNoFight();
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, RemovalsByTheOtherHandleTest,
                         ::testing::Combine(::testing::Values(&kIpv4, &kIpv6),
                                            ::testing::Values(Leave::kUnlisted, Leave::kDisabled)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) +
                                  (std::get<1>(info.param) == Leave::kUnlisted ? "SecondUnlists"
                                                                               : "SecondDisables");
                         });

}  // namespace
}  // namespace ostra::library_testing
