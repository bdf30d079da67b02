// The process-wide table of routes that the handles hold over their tunnels:
// one route per destination, held together on one tunnel, used by handles on
// other tunnels; and the removals by one handle that the others are told of.
#include <gtest/gtest.h>

#include <cstdint>

#include "blocker/ProcessRoutes.h"

namespace ostra::testing {
namespace {

// Destinations that no Blocker of another test routes, and the process of
// the simulated machine's first one.
constexpr char kDestination[] = "198.18.0.1/32";
constexpr char kOther[] = "198.18.0.2/32";
constexpr uint32_t kProcess = 4100;

class ProcessRoutesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const Blocker* handle : {one, two, three}) routes.removeAll(handle);
  }

  ProcessRoutes& routes = ProcessRoutes::instance();
  int handles[3] = {};
  const Blocker* one = reinterpret_cast<const Blocker*>(&handles[0]);
  const Blocker* two = reinterpret_cast<const Blocker*>(&handles[1]);
  const Blocker* three = reinterpret_cast<const Blocker*>(&handles[2]);
};

TEST_F(ProcessRoutesTest, TheFirstClaimRoutesTheDestinationAndLaterOnesOnItsTunnelShareIt) {
  EXPECT_EQ(7u, routes.claim(kDestination, 7, one));
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 7, one));
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 7, two));
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 9, two));  // no route of ours
  EXPECT_FALSE(routes.heldByAnotherHandle(kOther, 7, two));

  // A handle on another tunnel is given the route in place; it holds nothing.
  EXPECT_EQ(7u, routes.claim(kDestination, 9, two));
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 9, one));
  // One on the same tunnel holds it with the first, and the route stays
  // until the last of them lets it go.
  EXPECT_EQ(7u, routes.claim(kDestination, 7, three));
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 7, one));
  routes.release(kDestination, 7, one);
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 7, two));
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 7, three));
  routes.release(kDestination, 9, three);  // not the route it holds: nothing
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 7, two));
  routes.release(kDestination, 7, three);
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 7, two));

  // With nobody holding it, the next claim routes the destination afresh.
  EXPECT_EQ(9u, routes.claim(kDestination, 9, two));
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 9, one));
}

TEST_F(ProcessRoutesTest, AHandleAloneOnItsFormerTunnelMovesTheRouteToItsNewOne) {
  EXPECT_EQ(7u, routes.claim(kDestination, 7, one));
  EXPECT_EQ(11u, routes.claim(kDestination, 11, one));
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 7, two));
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 11, two));

  // Sharing its former tunnel, it lets its share go and is given that route.
  EXPECT_EQ(11u, routes.claim(kDestination, 11, two));
  EXPECT_EQ(11u, routes.claim(kDestination, 5, one));
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 11, one));
  routes.release(kDestination, 11, two);
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 11, three));
}

TEST_F(ProcessRoutesTest, EachListenerIsToldOnceOfEachRemovalByAnotherHandle) {
  routes.listen(one, kProcess);
  routes.listen(two, kProcess);
  routes.listen(three, kProcess);
  routes.removed(kDestination, 7, one);
  routes.removed(kDestination, 7, one);
  routes.removed(kDestination, 9, two);

  // The remover is not told of its own removals.
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kDestination, 7, one));
  EXPECT_TRUE(routes.takeRemovalByAnotherHandle(kDestination, 9, one));
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kDestination, 9, one));

  // Until told, a handle takes a report of the route's addition for one of
  // another handle's, since the addition was reported before the removal.
  EXPECT_TRUE(routes.addedByAnotherHandle(kDestination, 7, two));
  EXPECT_TRUE(routes.takeRemovalByAnotherHandle(kDestination, 7, two));
  EXPECT_TRUE(routes.addedByAnotherHandle(kDestination, 7, two));
  EXPECT_TRUE(routes.takeRemovalByAnotherHandle(kDestination, 7, two));
  EXPECT_FALSE(routes.addedByAnotherHandle(kDestination, 7, two));
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kDestination, 7, two));
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kOther, 7, two));

  // A handle that no longer listens is told of nothing; one that goes takes
  // what it was still to be told with it.
  routes.stopListening(two);
  routes.removed(kOther, 7, one);
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kOther, 7, two));
  routes.removeAll(three);
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kDestination, 7, three));
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kOther, 7, three));
}

TEST_F(ProcessRoutesTest, AHandleThatGoesLeavesTheRoutesItHeldToTheOthers) {
  EXPECT_EQ(7u, routes.claim(kDestination, 7, one));
  EXPECT_EQ(7u, routes.claim(kDestination, 7, two));
  EXPECT_EQ(7u, routes.claim(kOther, 7, one));
  routes.removeAll(one);
  EXPECT_TRUE(routes.heldByAnotherHandle(kDestination, 7, three));
  EXPECT_FALSE(routes.heldByAnotherHandle(kOther, 7, three));
  EXPECT_EQ(9u, routes.claim(kOther, 9, three));
}

TEST_F(ProcessRoutesTest, WhatTheHandlesOfAProcessThatEndedHeldIsNobodys) {
  // Under the simulated machine a process ends and the next one begins while
  // the table lives on.
  routes.listen(one, kProcess);
  routes.listen(two, kProcess);
  EXPECT_EQ(7u, routes.claim(kDestination, 7, one));
  routes.removed(kOther, 7, one);
  // The next process's first handle finds none of it.
  routes.listen(three, kProcess + 4);
  EXPECT_FALSE(routes.heldByAnotherHandle(kDestination, 7, three));
  EXPECT_EQ(9u, routes.claim(kDestination, 9, three));
  EXPECT_FALSE(routes.takeRemovalByAnotherHandle(kOther, 7, two));
}

}  // namespace
}  // namespace ostra::testing
