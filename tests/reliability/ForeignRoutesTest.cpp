// Routes of managed addresses that others make and take away, seen late:
// whatever route of ours is in the table, the Blocker must know of it, so
// that it can remove it again.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "reliability/MachinePicture.h"
#include "support/BlockerFixture.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kForwardV4 = 7;
constexpr uint32_t kForwardV6 = 9;
constexpr uint32_t kOther = 3;

class ForeignRoutesTest : public BlockerFixture {};

TEST_F(ForeignRoutesTest, ARouteOverTheForwardingInterfaceBesideAForeignOneIsAdoptedWithItsIndex) {
  // Both routes exist before this Blocker registers, so only the rule
  // application sees them.
  ASSERT_EQ(0u, machine->addRoute("2001:db8::5/128", kForwardV6));
  ASSERT_EQ(0u, machine->addRoute("2001:db8::5/128", kOther));
  settle();
  Blocker late(nullptr, nullptr, 0, capturingCallbacks(), machine->platform());
  ASSERT_EQ(0u, late.initialize());
  late.setAddressLists("", "2001:db8::5/128\n", "", "");
  static_cast<void>(BlockerInternals::schedule(late, "enable", Wait::kUntilHandled, [&] {
    BlockerInternals::enableRules(late, kNoInterface, kForwardV6);
  }));
  machine->settle();
  static_cast<void>(BlockerInternals::schedule(late, "wait", Wait::kUntilHandled, [] {}));

  EXPECT_EQ((std::vector<std::string>{"2001:db8::5/128 9"}), routesOf(*machine, false));
  uint32_t interfaceIndex = 0;
  bool routed = false;
  static_cast<void>(BlockerInternals::schedule(late, "look", Wait::kUntilHandled, [&] {
    const ManagedAddress& entry =
        *BlockerInternals::entryTable(late).entries().at("2001:db8::5/128");
    routed = entry.route.inPlace();
    interfaceIndex = entry.route.interfaceIndex();
  }));
  EXPECT_TRUE(routed);
  EXPECT_EQ(kForwardV6, interfaceIndex);

  // The route it took over goes with the disable, without an error.
  TraceCapture::instance().clear();
  static_cast<void>(BlockerInternals::schedule(late, "disable", Wait::kUntilHandled,
                                               [&] { BlockerInternals::disableRules(late); }));
  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
  EXPECT_EQ(std::vector<std::string>{}, routesOf(*machine, false));
  EXPECT_TRUE(late.uninitialize());
}

TEST_F(ForeignRoutesTest, AnAddressWhoseRouteIsThereAlreadyIsNotBlocked) {
  // The route exists before this Blocker registers: no notification of it
  // will come to lift a block rule.
  ASSERT_EQ(0u, machine->addRoute("203.0.113.5/32", kForwardV4));
  settle();
  Blocker late(nullptr, nullptr, 0, capturingCallbacks(), machine->platform());
  ASSERT_EQ(0u, late.initialize());
  late.setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  static_cast<void>(BlockerInternals::schedule(late, "enable", Wait::kUntilHandled, [&] {
    BlockerInternals::enableRules(late, kForwardV4, kNoInterface);
  }));
  machine->settle();
  static_cast<void>(BlockerInternals::schedule(late, "wait", Wait::kUntilHandled, [] {}));

  EXPECT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  EXPECT_EQ(0u, machine->connect("203.0.113.5")) << machine->listFilters();
  EXPECT_TRUE(late.uninitialize());
}

TEST_F(ForeignRoutesTest, ARouteOverTheForwardingInterfaceThatTheEntryTakesUpStays) {
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
  settle();
  // The entry forgets its route, which then goes without it noticing.
  onWorker([&] {
    ManagedAddress& forgetful =
        *BlockerInternals::entryTable(*blocker).entries().at("203.0.113.5/32");
    forgetful.route.forget();
  });
  ASSERT_EQ(0u, machine->deleteRoute("203.0.113.5/32", kForwardV4));
  settle();
  ASSERT_EQ(kNoInterface, machine->routeInterface("203.0.113.5"));
  const uint32_t deletes = machine->callCount("DeleteIpForwardEntry2");

  // Another program routes it over the forwarding interface: the entry takes
  // that route up, and it is not deleted under it.
  ASSERT_EQ(0u, machine->addRoute("203.0.113.5/32", kForwardV4));
  settle();
  EXPECT_EQ(deletes, machine->callCount("DeleteIpForwardEntry2"));
  EXPECT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  EXPECT_TRUE(entry("203.0.113.5/32")->route.inPlace());
  EXPECT_EQ(0u, machine->connect("203.0.113.5"));
  onWorker([&] {
    EXPECT_FALSE(BlockerInternals::isManagedByOtherSoftware(*blocker, "203.0.113.5/32"));
  });
  onWorker([&] {
    EXPECT_EQ(0u, BlockerInternals::removalTracker(*blocker).records().count("203.0.113.5/32"));
  });
}

TEST_F(ForeignRoutesTest, ARemovalHandledAfterTheRouteIsBackLeavesTheRouteKnown) {
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kNoInterface); });
  settle();
  // Two removals within the window: the third makes the address another
  // program's for a while.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0u, machine->deleteRoute("203.0.113.5/32", kForwardV4));
    settle();
    ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  }
  // The third removal reaches the worker only after a rule application that
  // has already put the route back.
  std::mutex gate;
  gate.lock();
  static_cast<void>(BlockerInternals::schedule(*blocker, "held", Wait::kNo,
                                               [&] { std::lock_guard<std::mutex> wait(gate); }));
  blocker->setAddressLists("", "203.0.113.5/32\n", "", "203.0.113.5/32\n");
  ASSERT_EQ(0u, machine->deleteRoute("203.0.113.5/32", kForwardV4));
  machine->settle();
  gate.unlock();
  settle();
  ASSERT_EQ(kForwardV4, machine->routeInterface("203.0.113.5"));
  EXPECT_TRUE(entry("203.0.113.5/32")->route.inPlace());

  // So the disable takes it away.
  onWorker([&] { BlockerInternals::disableRules(*blocker); });
  EXPECT_EQ(std::vector<std::string>{}, routesOf(*machine, true));
}

}  // namespace
}  // namespace ostra::testing
