// What the four lists mean to a host, with and without a tunnel, as ostra.h
// and the README tell it: one address on each list, then a connection
// attempt to each, through the C interface only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host.h"

namespace ostra::library_testing {
namespace {

constexpr uint32_t kPhysical = 1;
constexpr uint32_t kTunnel = 7;

class ListMeaningTest : public LibraryTest {
 protected:
  // The lists of every case: 198.51.100.1 blacklisted, 192.0.2.1 and
  // 192.0.2.2 on the greylist (the second also a forwarding line), and
  // 203.0.113.1 on the greylist and the exclusion list.
  OstraHandle openWithLists(uint32_t ipv4Tunnel) {
    EXPECT_EQ(0u, OstraSim_AddRoute("0.0.0.0/0", kPhysical));
    OstraHandle handle = open();
    SetAddressLists(handle, "198.51.100.1", "192.0.2.1\n192.0.2.2\n203.0.113.1", "203.0.113.1",
                    "192.0.2.2");
    Enable(handle, ipv4Tunnel, OSTRA_NO_INTERFACE);
    settle(handle);
    return handle;
  }

  // Where a connection attempt ends: "dropped", "tunnel" or "physical".
  static std::string attempt(OstraHandle handle, const char* address) {
    const bool dropped = OstraSim_Connect(address) != 0;
    settle(handle);
    if (dropped) return "dropped";
    return OstraSim_RouteInterface(address) == kTunnel ? "tunnel" : "physical";
  }
};

TEST_F(ListMeaningTest, WithoutATunnelOnlyTheBlacklistIsBlocked) {
  OstraHandle handle = openWithLists(OSTRA_NO_INTERFACE);
  struct Case {
    const char* address;
    const char* first;  // the first attempt, then every later one
  } cases[] = {
      {"198.51.100.1", "dropped"},  // blacklist: blocked, tunnel or not
      {"192.0.2.1", "physical"},    // greylist: neither blocked nor routed
      {"192.0.2.2", "physical"},    // forwarding: no route without a tunnel
      {"203.0.113.1", "physical"},  // excluded: not managed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.first, attempt(handle, c.address)) << c.address;
    EXPECT_EQ(c.first, attempt(handle, c.address)) << c.address << ", again";
  }
  EXPECT_EQ(1u, log().count(Level::kNotice,
                            literal("forwarding interface not available; can not add route for "
                                    "192.0.2.2/32")));
}

TEST_F(ListMeaningTest, WithATunnelTheFirstAttemptRoutesTheBlockedOnes) {
  OstraHandle handle = openWithLists(kTunnel);
  struct Case {
    const char* address;
    const char* first;
    const char* later;
  } cases[] = {
      {"198.51.100.1", "dropped", "tunnel"},  // blacklist: routed on demand
      {"192.0.2.1", "dropped", "tunnel"},     // greylist: the same
      {"192.0.2.2", "tunnel", "tunnel"},      // forwarding: routed at once
      {"203.0.113.1", "physical", "physical"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.first, attempt(handle, c.address)) << c.address;
    EXPECT_EQ(c.later, attempt(handle, c.address)) << c.address << ", again";
  }
  EXPECT_EQ((std::vector<std::string>{"198.51.100.1/32", "192.0.2.1/32"}),
            AddressCapture::instance().blocked());
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

// Interface index 0 names no interface of the machine, yet is taken as the
// tunnel: addresses are blocked as with one, and every route over it fails.
TEST_F(ListMeaningTest, InterfaceZeroIsTakenAsATunnelWhoseRoutesFail) {
  OstraHandle handle = openWithLists(0);
  EXPECT_EQ("dropped", attempt(handle, "192.0.2.1"));
  EXPECT_EQ("dropped", attempt(handle, "192.0.2.1"));
  EXPECT_EQ(1u, log().count(Level::kError,
                            literal("failed to add IPv4 route for 192.0.2.2/32 via interface 0")));
  EXPECT_EQ(2u, log().count(Level::kError,
                            literal("failed to add IPv4 route for 192.0.2.1/32 via interface 0")));
}

}  // namespace
}  // namespace ostra::library_testing
