// The managed route of one address: its row, and what each step of its life
// records of it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blocker/ManagedRoute.h"

namespace ostra::testing {
namespace {

IpAddressRecord addressOf(const std::string& text) {
  IpAddressRecord address;
  EXPECT_TRUE(parseAddress(text, address)) << text;
  return address;
}

TEST(ManagedRouteTest, TheRowIsExactlyTheAddressPrefixOnLinkOverTheInterface) {
  IpAddressRecord zeroMask = addressOf("10.1.2.3");
  zeroMask.v4.mask = 0;
  const std::vector<uint8_t> documentation = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                              0,    0,    0,    0,    0, 0, 0, 0};
  const struct {
    const char* name;
    IpAddressRecord address;
    uint32_t interfaceIndex;
    uint16_t family;
    uint8_t prefixLength;
    std::vector<uint8_t> prefix;  // as stored, host bits kept
  } cases[] = {
      {"network", addressOf("10.1.2.3/8"), 12, kAfInet, 8, {10, 1, 2, 3}},
      {"host", addressOf("192.0.2.7"), 5, kAfInet, 32, {192, 0, 2, 7}},
      {"zero mask", zeroMask, 12, kAfInet, 0, {10, 1, 2, 3}},
      {"IPv6 network", addressOf("2001:db8::/32"), 13, kAfInet6, 32, documentation},
  };
  // As InitializeIpForwardEntry leaves a row: a site prefix longer than any
  // destination's, lifetimes, and the LUID, which selects no interface.
  RouteRow defaults{};
  defaults.sitePrefixLength = 255;
  defaults.validLifetime = 0xFFFFFFFF;
  defaults.metric = 7;
  defaults.loopback = true;
  defaults.publish = true;
  defaults.immortal = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RouteRow row = managedRouteRow(defaults, c.address, c.interfaceIndex);
    EXPECT_EQ(c.family, row.destinationPrefix.prefix.family);
    EXPECT_EQ(c.prefixLength, row.destinationPrefix.prefixLength);
    const uint8_t* bytes =
        c.family == kAfInet ? row.destinationPrefix.prefix.ipv4 : row.destinationPrefix.prefix.ipv6;
    EXPECT_EQ(0, std::memcmp(c.prefix.data(), bytes, c.prefix.size()));
    EXPECT_EQ(c.interfaceIndex, row.interfaceIndex);
    EXPECT_EQ(0u, row.interfaceLuid);
    // On-link: the unspecified address of the destination's family.
    EXPECT_EQ(c.family, row.nextHop.family);
    EXPECT_EQ(0, std::memcmp(SocketAddressInet{}.ipv4, row.nextHop.ipv4, 4));
    EXPECT_EQ(0, std::memcmp(SocketAddressInet{}.ipv6, row.nextHop.ipv6, 16));
    EXPECT_EQ(0, row.sitePrefixLength);
    EXPECT_EQ(100u, row.metric);
    EXPECT_EQ(kRouteProtocolNetMgmt, row.protocol);
    EXPECT_FALSE(row.loopback);
    EXPECT_FALSE(row.publish);
    EXPECT_FALSE(row.immortal);
    EXPECT_EQ(kNlroManual, row.origin);
    EXPECT_EQ(0xFFFFFFFFu, row.validLifetime);  // the defaults' own
  }
}

TEST(ManagedRouteTest, EachStepRecordsWhatItMeans) {
  using Step = std::function<void(ManagedRoute&)>;
  const Step forwarded = [](ManagedRoute& route) { route.listForwarding(); };
  const Step notForwarded = [](ManagedRoute& route) { route.unlistForwarding(); };
  const Step want = [](ManagedRoute& route) { route.want(); };
  const Step attempt = [](ManagedRoute& route) { route.attempt(5); };
  const Step added = [](ManagedRoute& route) { route.added(); };
  const Step failed = [](ManagedRoute& route) { route.failed(); };
  const Step takenElsewhere = [](ManagedRoute& route) { route.taken(9); };
  const Step lost = [](ManagedRoute& route) { route.lost(); };
  const Step forget = [](ManagedRoute& route) { route.forget(); };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool inPlace;
    bool wanted;
    bool forwarded;
    uint32_t interfaceIndex;
  } cases[] = {
      {"new", {}, false, false, false, kNoInterface},
      {"listed for forwarding", {forwarded}, false, true, true, kNoInterface},
      {"tried, not yet answered", {attempt}, false, false, false, 5},
      {"routed on demand", {attempt, added}, true, true, false, 5},
      {"on demand, failed", {attempt, failed}, false, false, false, 5},
      {"forwarded, failed: tried again", {forwarded, attempt, failed}, false, true, true, 5},
      {"forwarded no more, failed",
       {forwarded, notForwarded, attempt, failed},
       false,
       false,
       false,
       5},
      {"another handle's, failed", {want, attempt, failed}, false, false, false, 5},
      {"forwarded no more, still wanted",
       {forwarded, notForwarded},
       false,
       true,
       false,
       kNoInterface},
      {"lost, and so put back later", {attempt, added, lost}, false, true, false, 5},
      {"another route serves it", {takenElsewhere}, true, false, false, 9},
      {"a wanted route that another serves",
       {attempt, added, takenElsewhere},
       true,
       true,
       false,
       9},
      {"none in the table", {attempt, added, forget}, false, true, false, kNoInterface},
      {"found again after none", {attempt, added, forget, takenElsewhere}, true, true, false, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedRoute route;
    for (const Step& step : c.steps) step(route);
    EXPECT_EQ(c.inPlace, route.inPlace());
    EXPECT_EQ(c.wanted, route.wanted());
    EXPECT_EQ(c.forwarded, route.forwarded());
    EXPECT_EQ(c.interfaceIndex, route.interfaceIndex());
  }
}

}  // namespace
}  // namespace ostra::testing
