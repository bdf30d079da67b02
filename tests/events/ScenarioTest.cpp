// A long run through lists, enabling, connection attempts, changes that other
// software makes to the routing table, a forwarding change and validation.
// After every settled step, each managed address with a known forwarding
// interface that is not left to other software is either dropped by one of
// our block rules or leaves by the forwarding interface.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "events/EventsTest.h"

namespace ostra::testing {
namespace {

class ScenarioTest : public EventsTest {
 protected:
  struct Probe {
    std::string key;
    std::string address;
    uint32_t forwarding;
  };

  // Checks the invariant; returns the number of addresses probed. Probing
  // a blocked address is itself an attempt that routes it on demand, so the
  // system is settled again afterwards.
  size_t expectProtected(const std::string& step) {
    SCOPED_TRACE(step);
    settle();
    std::vector<Probe> probes;
    std::set<uint64_t> ours;
    onWorker([&] {
      if (!BlockerInternals::enabled(*blocker)) return;
      for (const auto& [key, entry] : BlockerInternals::entryTable(*blocker).entries()) {
        if (entry->blockRule.filterId() != 0) ours.insert(entry->blockRule.filterId());
        const uint32_t forwarding = entry->address.family == kAfInet
                                        ? BlockerInternals::forwardingInterfaces(*blocker).ipv4()
                                        : BlockerInternals::forwardingInterfaces(*blocker).ipv6();
        const std::string text = key;
        if (forwarding == kNoInterface ||
            BlockerInternals::isManagedByOtherSoftware(*blocker, text))
          continue;
        probes.push_back({text, text.substr(0, text.find('/')), forwarding});
      }
    });
    for (const Probe& probe : probes) {
      const uint64_t dropped = machine->connect(probe.address);
      if (dropped != 0) {
        EXPECT_EQ(1u, ours.count(dropped)) << probe.key << " dropped by filter " << dropped;
      } else {
        EXPECT_EQ(probe.forwarding, machine->routeInterface(probe.address)) << probe.key;
      }
    }
    settle();
    EXPECT_TRUE(lines(Level::kError).empty()) << ::testing::PrintToString(lines(Level::kError));
    return probes.size();
  }

  void setLists(const char* blacklist, const char* greylist, const char* forwarding) {
    blocker->setAddressLists(blacklist, greylist, "", forwarding);
  }
  void enable(uint32_t ipv4Index, uint32_t ipv6Index) {
    onWorker([&] { BlockerInternals::enableRules(*blocker, ipv4Index, ipv6Index); });
  }
  void forward(uint32_t family, uint32_t index) {
    onWorker([&] { BlockerInternals::changeForwardingInterface(*blocker, family, index); });
  }
  void validate() {
    onWorker([&] { BlockerInternals::validateRoutingTable(*blocker); });
  }
};

TEST_F(ScenarioTest, ManagedAddressesStayProtectedThroughoutAScriptedRun) {
  constexpr uint32_t kMoved = 12;
  setLists("198.51.100.0/24\n",
           "192.0.2.0/25\n192.0.2.128/25\n203.0.113.7\n10.20.0.0/16\n2001:db8:1::/48\n",
           "10.20.0.0/16\n2001:db8:1::/48\n");
  EXPECT_EQ(0u, expectProtected("lists before enabling"));
  EXPECT_TRUE(filters().empty());

  enable(kForwardV4, kForwardV6);
  EXPECT_EQ(5u, expectProtected("enabled"));
  EXPECT_TRUE(hasRoute("10.20.0.0/16", kForwardV4));
  EXPECT_TRUE(hasRoute("2001:db8:1::/48", kForwardV6));

  // The probes were attempts that routed the blocked addresses on demand.
  EXPECT_EQ(kForwardV4, machine->routeInterface("203.0.113.7"));
  EXPECT_EQ(kForwardV4, machine->routeInterface("192.0.2.200"));

  othersDelete("10.20.0.0/16", kForwardV4);
  EXPECT_EQ(5u, expectProtected("a managed route removed by others"));

  othersAdd("192.0.2.0/24", kOtherInterface);
  othersAdd("0.0.0.0/0", kOtherInterface);
  othersAdd("::/0", kOtherInterface);
  EXPECT_EQ(5u, expectProtected("foreign routes added"));
  EXPECT_FALSE(hasRoute("192.0.2.0/24", kOtherInterface));
  EXPECT_TRUE(hasRoute("0.0.0.0/0", kOtherInterface));

  for (int removal = 0; removal < 3; ++removal) {
    othersDelete("203.0.113.7/32", kForwardV4);
    machine->advanceClock(2000);
  }
  EXPECT_EQ(4u, expectProtected("one address left to other software"));
  EXPECT_FALSE(hasRoute("203.0.113.7/32", kForwardV4));
  machine->advanceClock(20000);
  validate();
  EXPECT_EQ(5u, expectProtected("hand-over ended, then validated"));

  forward(kAfInet, kMoved);
  EXPECT_EQ(5u, expectProtected("IPv4 forwarding moved"));
  EXPECT_TRUE(hasRoute("10.20.0.0/16", kMoved));
  EXPECT_FALSE(hasRoute("10.20.0.0/16", kForwardV4));
  EXPECT_TRUE(hasRoute("2001:db8:1::/48", kForwardV6));

  // A foreign route whose notification was lost is found by validation.
  machine->failCall("GetIpForwardEntry2", 1168, 0, 1);
  othersAdd("10.20.0.0/16", kOtherInterface);
  validate();
  EXPECT_EQ(5u, expectProtected("foreign route validated away"));
  EXPECT_FALSE(hasRoute("10.20.0.0/16", kOtherInterface));

  setLists("198.51.100.0/24\n", "203.0.113.7\n198.18.0.0/15\n10.20.0.0/16\n2001:db8:2::/48\n",
           "10.20.0.0/16\n2001:db8:2::/48\n");
  EXPECT_EQ(5u, expectProtected("lists changed"));
  EXPECT_FALSE(hasRoute("192.0.2.0/24", kMoved));
  EXPECT_FALSE(hasRoute("2001:db8:1::/48", kForwardV6));
  EXPECT_TRUE(hasRoute("2001:db8:2::/48", kForwardV6));
  EXPECT_EQ(0u, machine->connect("192.0.2.1"));

  forward(kAfInet, kNoInterface);
  EXPECT_EQ(1u, expectProtected("no IPv4 forwarding interface"));
  EXPECT_EQ(1u, blockRulesFor("198.51.100.0/24"));
  forward(kAfInet, kForwardV4);
  EXPECT_EQ(5u, expectProtected("IPv4 forwarding back"));

  onWorker([&] { BlockerInternals::disableRules(*blocker); });
  EXPECT_EQ(0u, expectProtected("disabled"));
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(2u, routes().size());  // the two default routes of the other software

  enable(kForwardV4, kForwardV6);
  EXPECT_EQ(5u, expectProtected("enabled again"));
}

}  // namespace
}  // namespace ostra::testing
