// Two handles of one process that manage the same address over the same
// tunnel: neither takes the other's block rule or route for somebody else's,
// and the address ends routed over the tunnel.
#include <cstring>
#include <string>
#include <vector>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

constexpr uint32_t kTunnel = 7;
constexpr char kAddress[] = "192.0.2.7";
constexpr char kEntry[] = "192.0.2.7/32";

class TwoHandlesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    OstraSim_AddRoute("0.0.0.0/0", 1);
    handles[0] = open<0>();
    handles[1] = open<1>();
    for (OstraHandle handle : handles) {
      SetAddressLists(handle, "", kAddress, "", "");
      Enable(handle, kTunnel, OSTRA_NO_INTERFACE);
    }
    settleBoth();
  }

  void settleBoth() { EXPECT_TRUE(ostra::testing::settleHandles({handles[0], handles[1]})); }

  static std::string filters() {
    char buffer[8192];
    OstraSim_ListFilters(buffer, sizeof buffer);
    return buffer;
  }

  // The lines of both handles that tell of a fight over the address.
  static void expectNoFight() {
    for (int sink = 0; sink < 2; ++sink) {
      SCOPED_TRACE(sink);
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, ".*but which was not created by us.*"));
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, ".*remove the block that we don't own.*"));
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, "route was added with unexpected .*"));
      EXPECT_EQ(0u, log(sink).count(Level::kEvent, "removed route for .*"));
      EXPECT_TRUE(log(sink).lines(Level::kError).empty());
    }
  }

  OstraHandle handles[2] = {};
};

TEST_F(TwoHandlesTest, WithTheSameTunnelTheySettleWithTheAddressRouted) {
  // Each handle blocks the address with a rule of its own.
  EXPECT_EQ(2u, OstraSim_Count("filters"));
  EXPECT_EQ(2u, OstraSim_Count("subscriptions"));
  log(0).clear();
  log(1).clear();

  // The rule with the lower id drops the attempt; both subscriptions see it.
  const uint64_t dropping = OstraSim_Connect(kAddress);
  ASSERT_NE(0u, dropping);
  settleBoth();
  const std::string id = std::to_string(dropping);
  const std::string owned =
      "IPv4 block event for " + literal(kEntry) + R"( \(filter id )" + id + R"(\))";
  const std::string leftAlone =
      "block event for " + literal(kEntry) + R"( \(filter id )" + id +
      R"(\) by a block rule that another handle of this process holds, or that this process )"
      R"(has deleted; left to its owner)";
  const int owner = log(0).count(Level::kEvent, owned) == 1 ? 0 : 1;
  EXPECT_EQ(1u, log(owner).count(Level::kEvent, owned));
  EXPECT_EQ(1u, log(1 - owner).count(Level::kEvent, leftAlone));
  EXPECT_EQ(0u, log(1 - owner).count(Level::kEvent, owned));

  // The owner routed the address; the other handle took that route as its
  // own, and both lifted their rules.
  EXPECT_EQ(kTunnel, OstraSim_RouteInterface(kAddress));
  EXPECT_NE(std::string::npos, routes().find(std::string(kEntry) + " 7 "));
  EXPECT_EQ("", filters());
  for (int sink = 0; sink < 2; ++sink) {
    EXPECT_EQ(1u, log(sink).count(Level::kEvent,
                                  "route was added by us, removing block for " + literal(kEntry)))
        << sink;
  }
  EXPECT_EQ(0u, OstraSim_CallCount("DeleteIpForwardEntry2"));
  expectNoFight();

  EXPECT_EQ(0u, OstraSim_Connect(kAddress));
  settleBoth();
  EXPECT_EQ(kTunnel, OstraSim_RouteInterface(kAddress));
  expectNoFight();
}

TEST_F(TwoHandlesTest, TheHandleThatStaysKeepsTheAddressOnTheTunnel) {
  ASSERT_NE(0u, OstraSim_Connect(kAddress));
  settleBoth();
  ASSERT_EQ(0u, OstraSim_Connect(kAddress));

  // The handle that goes takes its route and rules with it; the one that
  // stays puts the route back, or blocks the address and routes it on demand.
  EXPECT_EQ(0u, close(handles[0]));
  handles[0] = nullptr;
  settleBoth();
  if (OstraSim_Connect(kAddress) != 0) settleBoth();
  EXPECT_EQ(0u, OstraSim_Connect(kAddress));
  EXPECT_EQ(kTunnel, OstraSim_RouteInterface(kAddress));

  EXPECT_EQ(0u, close(handles[1]));
  handles[1] = nullptr;
  // With both gone, nothing of theirs is left.
  EXPECT_EQ(1u, OstraSim_RouteInterface(kAddress));
  EXPECT_EQ(0u, OstraSim_Count("filters"));
}

}  // namespace
}  // namespace ostra::library_testing
