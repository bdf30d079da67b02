// Every path of a managed address, run once for each family through the C
// interface: a blacklisted network, a greylist address routed on demand, a
// managed route that another program deletes, another program's block rule,
// a move of the tunnel, and Disable and Uninitialize. The families differ only
// in their layer, their addresses and the wording of a few trace lines.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

constexpr uint32_t kDefaultInterface = 1;
constexpr uint32_t kTunnelV4 = 7;
constexpr uint32_t kTunnelV6 = 8;
constexpr uint32_t kMoved = 12;
constexpr char kOurRule[] = "Veltrix Ostra block rule";

struct Family {
  const char* name;  // as the trace lines name the family
  uint32_t af;
  const char* layer;  // as the machine lists a filter's layer
  uint32_t tunnel;
  const char* blacklisted;  // a network, canonical
  const char* inBlacklisted;
  const char* grey;  // a greylist host, canonical
  const char* greyAddress;
  const char* kept;  // a greylist network on the forwarding list, canonical
  const char* inKept;
  // What the IPv4 success trace of a new rule adds after its id.
  const char* keptRuleSuffix;
  // The wording of a drop by another program's rule.
  const char* notOurs;
  const char* removeTheirs;
};

// One filter as the machine lists it.
struct Listed {
  uint64_t id = 0;
  std::string layer;
  std::string action;
  std::string condition;
  std::string name;
};

std::vector<Listed> listedFilters() {
  char buffer[8192];
  OstraSim_ListFilters(buffer, sizeof buffer);
  std::vector<Listed> result;
  std::istringstream text(buffer);
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    Listed filter;
    fields >> filter.id >> filter.layer >> filter.action >> filter.condition;
    std::getline(fields >> std::ws, filter.name);
    result.push_back(filter);
  }
  return result;
}

// The routes as "DESTINATION INTERFACE".
std::vector<std::string> routeList() {
  char buffer[8192];
  OstraSim_ListRoutes(buffer, sizeof buffer);
  std::vector<std::string> result;
  std::istringstream text(buffer);
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::string destination;
    uint32_t interfaceIndex = 0;
    fields >> destination >> interfaceIndex;
    result.push_back(destination + " " + std::to_string(interfaceIndex));
  }
  return result;
}

const std::vector<std::string> kDefaultRoutes = {"0.0.0.0/0 1", "::/0 1"};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

class BothFamiliesTest : public LibraryTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Without a route of ours, traffic leaves by the default routes.
    OstraSim_AddRoute("0.0.0.0/0", kDefaultInterface);
    OstraSim_AddRoute("::/0", kDefaultInterface);
    handle = open();
  }

  const Family& family() const { return GetParam(); }

  // Enable with this family's tunnel as given and the other family's as usual.
  void enable(uint32_t tunnel) {
    if (family().af == OSTRA_AF_INET) {
      Enable(handle, tunnel, kTunnelV6);
    } else {
      Enable(handle, kTunnelV4, tunnel);
    }
    settle(handle);
  }

  // The id of our one block rule for `condition` at this family's layer; 0
  // when there is none. Fails when there are several.
  uint64_t ourRule(const std::string& condition) {
    uint64_t id = 0;
    for (const Listed& filter : listedFilters()) {
      if (filter.name != kOurRule || filter.condition != condition) continue;
      EXPECT_EQ(family().layer, filter.layer) << condition;
      EXPECT_EQ("block", filter.action) << condition;
      EXPECT_EQ(0u, id) << "a second rule for " << condition;
      id = filter.id;
    }
    return id;
  }

  // A connection attempt and the library's reaction to it.
  uint64_t connect(const char* address) {
    const uint64_t droppedBy = OstraSim_Connect(address);
    settle(handle);
    return droppedBy;
  }

  // Nothing of ours is left in the machine.
  static void expectNothingLeft() {
    for (const Listed& filter : listedFilters()) {
      EXPECT_NE(kOurRule, filter.name) << filter.condition;
    }
    EXPECT_EQ(0u, OstraSim_Count("subscriptions"));
    EXPECT_EQ(kDefaultRoutes, routeList());
  }

  std::vector<std::string> events() { return log().lines(Level::kEvent); }

  OstraHandle handle = nullptr;
};

TEST_P(BothFamiliesTest, ABlacklistedNetworkIsDroppedWithOrWithoutATunnel) {
  const Family& f = family();
  SetAddressLists(handle, f.blacklisted, "", "", "");
  enable(OSTRA_NO_INTERFACE);
  const uint64_t rule = ourRule(f.blacklisted);
  ASSERT_NE(0u, rule);
  EXPECT_EQ(1u, OstraSim_Count("subscriptions"));

  // Without a tunnel every attempt is dropped and nothing is routed.
  log().clear();
  EXPECT_EQ(rule, connect(f.inBlacklisted));
  EXPECT_EQ(rule, connect(f.inBlacklisted));
  const std::string dropped = std::string(f.name) + " block event for " + f.blacklisted +
                              " (filter id " + std::to_string(rule) + ")";
  EXPECT_EQ((std::vector<std::string>{dropped, dropped}), events());
  EXPECT_EQ(2u, log().count(Level::kNotice,
                            "forwarding interface not available; can not add "
                            "route for " +
                                literal(f.blacklisted)));
  EXPECT_EQ((std::vector<std::string>{f.blacklisted, f.blacklisted}),
            AddressCapture::instance().blocked());
  EXPECT_EQ(kDefaultRoutes, routeList());

  // With a tunnel it stays dropped until its first attempt routes it there.
  SetFowardingInterface(handle, f.af, f.tunnel);
  settle(handle);
  EXPECT_EQ(rule, ourRule(f.blacklisted));
  EXPECT_EQ(rule, connect(f.inBlacklisted));
  EXPECT_EQ(0u, connect(f.inBlacklisted));
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.inBlacklisted));
  EXPECT_EQ(0u, ourRule(f.blacklisted));
  EXPECT_EQ(0u, OstraSim_Count("subscriptions"));
}

TEST_P(BothFamiliesTest, AGreylistAddressIsDroppedUntilItsFirstAttemptRoutesItOverTheTunnel) {
  const Family& f = family();
  SetAddressLists(handle, "", f.grey, "", "");
  enable(f.tunnel);
  const uint64_t rule = ourRule(f.grey);
  ASSERT_NE(0u, rule);
  EXPECT_EQ(1u, OstraSim_Count("subscriptions"));
  EXPECT_EQ(kDefaultRoutes, routeList());

  log().clear();
  EXPECT_EQ(rule, connect(f.greyAddress));
  const std::string key = f.grey;
  const std::string id = std::to_string(rule);
  EXPECT_EQ((std::vector<std::string>{
                std::string(f.name) + " block event for " + key + " (filter id " + id + ")",
                std::string("added ") + f.name + " route for " + key + " via interface " +
                    std::to_string(f.tunnel),
                "route was added by us, removing block for " + key,
                "deleted block rule for " + key + ", filterId " + id,
                "unsubscribed from block event for " + key}),
            events());
  EXPECT_EQ(std::vector<std::string>{key}, AddressCapture::instance().blocked());
  EXPECT_EQ(std::vector<std::string>{key}, AddressCapture::instance().routed());

  // The next attempt leaves by the tunnel.
  EXPECT_EQ(0u, connect(f.greyAddress));
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.greyAddress));
  EXPECT_EQ(0u, ourRule(f.grey));
  EXPECT_EQ(0u, OstraSim_Count("subscriptions"));
}

TEST_P(BothFamiliesTest, WithoutATunnelAGreylistAddressIsNeitherBlockedNorRouted) {
  const Family& f = family();
  SetAddressLists(handle, "", f.grey, "", "");
  enable(OSTRA_NO_INTERFACE);
  EXPECT_EQ(0u, ourRule(f.grey));
  EXPECT_EQ(0u, connect(f.greyAddress));
  EXPECT_EQ(kDefaultInterface, OstraSim_RouteInterface(f.greyAddress));
}

TEST_P(BothFamiliesTest, AManagedRouteThatAnotherProgramDeletesIsBlockedAroundAndPutBack) {
  const Family& f = family();
  const std::string key = f.kept;
  const std::string tunnelRoute = key + " " + std::to_string(f.tunnel);
  SetAddressLists(handle, "", f.kept, "", f.kept);
  enable(f.tunnel);
  EXPECT_EQ(0u, ourRule(f.kept));  // lifted once the route was reported

  log().clear();
  ASSERT_EQ(0u, OstraSim_DeleteRoute(f.kept, f.tunnel));
  settle(handle);
  EXPECT_NE(-1, log().find(Level::kNotice, "route for " + literal(key) +
                                               " was removed; it's an address we manage, so "
                                               "create a block rule for it"));
  std::vector<std::string> id;
  ASSERT_NE(-1, log().find(Level::kEvent,
                           "Added block rule and event for " + literal(key) + R"( filterId (\d+))" +
                               literal(f.keptRuleSuffix),
                           &id));
  EXPECT_EQ((std::vector<std::string>{
                "Added block rule and event for " + key + " filterId " + id[0] + f.keptRuleSuffix,
                std::string("added ") + f.name + " route for " + key + " via interface " +
                    std::to_string(f.tunnel),
                "route was added by us, removing block for " + key,
                "deleted block rule for " + key + ", filterId " + id[0],
                "unsubscribed from block event for " + key}),
            events());
  EXPECT_EQ(1u, routeList().size() - kDefaultRoutes.size());
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.inKept));
  EXPECT_EQ(0u, ourRule(f.kept));

  // The third removal within 20 seconds leaves the address to the other
  // program: no rule and no route until validation after the window.
  for (int removal = 2; removal <= 3; ++removal) {
    OstraSim_AdvanceClock(2000);
    ASSERT_EQ(0u, OstraSim_DeleteRoute(f.kept, f.tunnel)) << removal;
    settle(handle);
  }
  EXPECT_EQ(0u, ourRule(f.kept));
  EXPECT_EQ(0u, connect(f.inKept));
  EXPECT_EQ(kDefaultInterface, OstraSim_RouteInterface(f.inKept));
  OstraSim_AdvanceClock(20000);
  ValidateRoutes(handle);
  settle(handle);
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.inKept));
  EXPECT_EQ(0u, ourRule(f.kept));
}

TEST_P(BothFamiliesTest, AnotherProgramsBlockRuleOnAManagedAddressIsDeleted) {
  const Family& f = family();
  // Older than ours, so that it is the one that drops.
  const uint64_t theirs = OstraSim_AddForeignBlockFilter(f.grey);
  ASSERT_NE(0u, theirs);
  SetAddressLists(handle, "", f.grey, "", "");
  enable(f.tunnel);
  const uint64_t ours = ourRule(f.grey);
  ASSERT_NE(0u, ours);

  log().clear();
  EXPECT_EQ(theirs, connect(f.greyAddress));
  const std::string their = std::to_string(theirs);
  EXPECT_EQ((std::vector<std::string>{
                std::string("block event for an ") + f.name + " address we manage (filter id " +
                    their + ")" + f.notOurs,
                std::string("for now, remove the ") + f.removeTheirs +
                    " that we don't own (filterId " + their +
                    ") while keeping our block in place (filterId " + std::to_string(ours) + ")."}),
            events());
  const std::vector<Listed> left = listedFilters();
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(ours, left[0].id);
  EXPECT_TRUE(AddressCapture::instance().blocked().empty());

  // Our own rule drops the next attempt, which routes the address.
  EXPECT_EQ(ours, connect(f.greyAddress));
  EXPECT_EQ(0u, connect(f.greyAddress));
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.greyAddress));
}

TEST_P(BothFamiliesTest, MovingTheTunnelMovesTheRoutesAndBlocksMeanwhile) {
  const Family& f = family();
  const std::string key = f.kept;
  SetAddressLists(handle, "", (key + "\n" + f.grey).c_str(), "", f.kept);
  enable(f.tunnel);
  ASSERT_NE(0u, connect(f.greyAddress));  // routed on demand

  log().clear();
  SetFowardingInterface(handle, f.af, kMoved);
  settle(handle);
  const std::vector<std::string> traced = events();
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ("forwarding interface index changed from " + std::to_string(f.tunnel) + " to " +
                std::to_string(kMoved) + " for " + f.name + "; will remove forwarded routes",
            traced[0]);
  // The rule goes in before the old route goes, and out once the new one is
  // reported.
  std::vector<std::string> ofKept;
  for (const std::string& line : traced) {
    if (line.find(key) != std::string::npos) ofKept.push_back(line);
  }
  std::vector<std::string> id;
  ASSERT_NE(-1, log().find(Level::kEvent,
                           "Added block rule and event for " + literal(key) + R"( filterId (\d+))" +
                               literal(f.keptRuleSuffix),
                           &id));
  EXPECT_EQ((std::vector<std::string>{
                "Added block rule and event for " + key + " filterId " + id[0] + f.keptRuleSuffix,
                "removed route for " + key, "route was added by us, removing block for " + key,
                "deleted block rule for " + key + ", filterId " + id[0],
                "unsubscribed from block event for " + key}),
            ofKept);

  EXPECT_EQ(kMoved, OstraSim_RouteInterface(f.inKept));
  EXPECT_EQ(kMoved, OstraSim_RouteInterface(f.greyAddress));
  EXPECT_EQ(0u, ourRule(f.kept));
  EXPECT_EQ(0u, ourRule(f.grey));
  EXPECT_EQ(kDefaultRoutes.size() + 2, routeList().size());
}

TEST_P(BothFamiliesTest, DisableAndUninitializeLeaveNothingBehind) {
  const Family& f = family();
  SetAddressLists(handle, f.blacklisted, (std::string(f.kept) + "\n" + f.grey).c_str(), "", f.kept);
  enable(f.tunnel);
  EXPECT_NE(0u, ourRule(f.blacklisted));
  EXPECT_NE(0u, ourRule(f.grey));
  EXPECT_EQ(2u, OstraSim_Count("subscriptions"));
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.inKept));

  Disable(handle);
  settle(handle);
  expectNothingLeft();
  EXPECT_EQ(0u, connect(f.inBlacklisted));

  enable(f.tunnel);
  EXPECT_NE(0u, ourRule(f.blacklisted));
  EXPECT_NE(0u, ourRule(f.grey));
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.inKept));
  ASSERT_NE(0u, connect(f.greyAddress));  // routed on demand
  EXPECT_EQ(f.tunnel, OstraSim_RouteInterface(f.greyAddress));

  EXPECT_EQ(0u, close(handle));
  expectNothingLeft();
  EXPECT_EQ(0u, OstraSim_Count("sublayers"));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
}

INSTANTIATE_TEST_SUITE_P(
    Families, BothFamiliesTest,
    ::testing::Values(
        Family{"IPv4", OSTRA_AF_INET, "v4", kTunnelV4, "198.51.100.0/24", "198.51.100.9",
               "203.0.113.7/32", "203.0.113.7", "10.20.0.0/16", "10.20.1.1", " addr 0xa140000",
               ", but which was not created by us.", "block"},
        Family{"IPv6", OSTRA_AF_INET6, "v6", kTunnelV6, "2001:db8:dead::/48", "2001:db8:dead::9",
               "2001:db8:1::7/128", "2001:db8:1::7", "2001:db8:2::/48", "2001:db8:2::1", "",
               ", but whose block rule was not created by this process.", "block rule"}),
    [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostra::library_testing
