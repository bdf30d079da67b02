// The forwarding interfaces of both families, and the block decision of an
// address without its route, which reads them.
#include <gtest/gtest.h>

#include <string>

#include "blocker/ForwardingInterfaces.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kTunnelV4 = 5;
constexpr uint32_t kTunnelV6 = 6;

TEST(ForwardingInterfacesTest, EachFamilyHasItsOwnAndOthersNone) {
  ForwardingInterfaces interfaces;
  uint32_t index = 0;
  EXPECT_TRUE(interfaces.of(kAfInet, index));
  EXPECT_EQ(kNoInterface, index);
  EXPECT_TRUE(interfaces.of(kAfInet6, index));
  EXPECT_EQ(kNoInterface, index);

  interfaces.set(kAfInet, kTunnelV4);
  interfaces.set(kAfInet6, kTunnelV6);
  interfaces.set(kAfUnspec, 9);  // changes nothing
  EXPECT_EQ(kTunnelV4, interfaces.ipv4());
  EXPECT_EQ(kTunnelV6, interfaces.ipv6());
  EXPECT_TRUE(interfaces.of(kAfInet6, index));
  EXPECT_EQ(kTunnelV6, index);
  index = 77;
  EXPECT_FALSE(interfaces.of(kAfUnspec, index));
  EXPECT_EQ(77u, index);  // left as it was
  interfaces.set(kAfInet, kNoInterface);
  EXPECT_EQ(kNoInterface, interfaces.ipv4());
  EXPECT_EQ(kTunnelV6, interfaces.ipv6());
}

TEST(ForwardingInterfacesTest, ShouldBlockIfNotForwarded) {
  const struct {
    const char* address;  // empty: no family
    bool blacklisted;
    uint32_t ipv4Index;
    uint32_t ipv6Index;
    bool expected;
  } cases[] = {
      {"10.0.0.0/8", false, kTunnelV4, kNoInterface, true},
      {"10.0.0.0/8", false, kNoInterface, kTunnelV6, false},
      {"2001:db8::/32", false, kTunnelV4, kNoInterface, false},
      {"2001:db8::/32", false, kNoInterface, kTunnelV6, true},
      {"10.1.0.0/16", true, kNoInterface, kNoInterface, true},
      {"2001:db9::/32", true, kNoInterface, kNoInterface, true},
      {"", false, kNoInterface, kNoInterface, true},
  };
  for (const auto& c : cases) {
    IpAddressRecord address;
    if (*c.address != '\0') {
      ASSERT_TRUE(parseAddress(c.address, address)) << c.address;
    }
    ManagedAddress entry(address, 0);
    entry.blacklisted = c.blacklisted;
    ForwardingInterfaces interfaces;
    interfaces.set(kAfInet, c.ipv4Index);
    interfaces.set(kAfInet6, c.ipv6Index);
    EXPECT_EQ(c.expected, shouldBlockIfNotForwarded(entry, interfaces))
        << c.address << (c.blacklisted ? " blacklisted" : "") << " with " << c.ipv4Index << "/"
        << c.ipv6Index;
  }
}

}  // namespace
}  // namespace ostra::testing
