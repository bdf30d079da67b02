/*
 * Exercises the registry that leads from a Blocker's id to its VpnConnection while reports arrive
 * and Blockers go away. Reports run inside withConnection, which says whether the id was found.
 * Two ways of taking an entry out are contrasted: erase() returns at once and lets the id be set
 * again, while remove() waits for a report running on another thread and bars the id for good. The
 * registry is a single shared instance, so sizes are compared with a starting value instead of
 * zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/BlockerFixture.h"
#include "support/BlockerInternals.h"
#include "vpn/DialRegistry.h"

namespace ostra::testing {
namespace {

// Blockers that are constructed only: the registry never calls them.
class DialRegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<Blocker> makeBlocker() {
    return std::make_unique<Blocker>(nullptr, nullptr, 0, TraceCallbacks{}, machine.platform());
  }

  // The connection belongs to the Blocker, so the pointer is valid only as long as that Blocker
  // lives.
  static VpnConnection* vpnOf(const std::unique_ptr<Blocker>& blocker) {
    return &BlockerInternals::vpnConnection(*blocker);
  }

  // Looks the id up by running an empty report on it. With an expected connection it also checks
  // that the report was given that very one.
  bool registered(uint32_t id, VpnConnection* expected = nullptr) {
    VpnConnection* found = nullptr;
    const bool result =
        registry.withConnection(id, [&](VpnConnection& connection) { found = &connection; });
    if (result && expected != nullptr) {
      EXPECT_EQ(expected, found);
    }
    return result;
  }

  // Outlives the Blockers, which are locals of the test bodies and are built on its platform.
  SimulatedMachine machine;
  DialRegistry& registry = DialRegistry::instance();
};

TEST_F(DialRegistryTest, FindsWhatWasSetUntilErasedOrRemoved) {
  auto first = makeBlocker();
  auto second = makeBlocker();
  EXPECT_FALSE(registered(BlockerInternals::instanceId(*first)));

  registry.set(BlockerInternals::instanceId(*first), vpnOf(first));
  registry.set(BlockerInternals::instanceId(*second), vpnOf(second));
  EXPECT_TRUE(registered(BlockerInternals::instanceId(*first), vpnOf(first)));
  EXPECT_TRUE(registered(BlockerInternals::instanceId(*second), vpnOf(second)));

  // Taking out one id must leave the other entry as it was.
  registry.erase(BlockerInternals::instanceId(*first));
  EXPECT_FALSE(registered(BlockerInternals::instanceId(*first)));
  EXPECT_TRUE(registered(BlockerInternals::instanceId(*second), vpnOf(second)));

  registry.remove(BlockerInternals::instanceId(*second));
  EXPECT_FALSE(registered(BlockerInternals::instanceId(*second)));
  // Both are harmless without an entry.
  registry.erase(BlockerInternals::instanceId(*second));
  registry.remove(BlockerInternals::instanceId(*second));
}

TEST_F(DialRegistryTest, ARemovedIdIsNeverRegisteredAgain) {
  auto blocker = makeBlocker();
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  // The Blocker is still alive here, so it is the removal and not its destruction that makes the
  // later set() have no effect.
  registry.remove(id);
  registry.set(id, vpnOf(blocker));
  EXPECT_FALSE(registered(id));
}

TEST_F(DialRegistryTest, BlockersThatComeAndGoLeaveNothingBehindAndStayRefused) {
  const size_t before = registry.size();
  auto kept = makeBlocker();
  // Construction alone adds one to the size, before any connection is set.
  EXPECT_EQ(before + 1, registry.size());
  // Zero means that no id has been noted yet; the loop then keeps the id of its first Blocker.
  uint32_t firstGone = 0;
  for (int i = 0; i < 1000; ++i) {
    auto brief = makeBlocker();
    if (firstGone == 0) firstGone = BlockerInternals::instanceId(*brief);
    // Only every second Blocker gets a connection, so 500 with one and 500 without must both
    // disappear completely.
    if (i % 2 == 0) registry.set(BlockerInternals::instanceId(*brief), vpnOf(brief));
    brief.reset();
  }
  EXPECT_EQ(before + 1, registry.size());
  // Long gone, and still never registered again.
  registry.set(firstGone, vpnOf(kept));
  EXPECT_FALSE(registered(firstGone));
  EXPECT_EQ(before + 1, registry.size());
  kept.reset();
  EXPECT_EQ(before, registry.size());
}

TEST_F(DialRegistryTest, DestroyingABlockerRemovesItsEntry) {
  auto blocker = makeBlocker();
  // Read in advance, because the Blocker can't be asked for its id once it is destroyed.
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  registry.set(id, vpnOf(blocker));
  blocker.reset();
  EXPECT_FALSE(registered(id));
}

TEST_F(DialRegistryTest, RemoveWaitsForAReportRunningOnAnotherThread) {
  auto blocker = makeBlocker();
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  registry.set(id, vpnOf(blocker));

  std::atomic<bool> reportEntered{false};
  std::atomic<bool> releaseReport{false};
  std::atomic<bool> reportEnded{false};
  // Keeps a report open until the test releases it, so that remove() is certain to meet a running
  // one.
  std::thread reporter([&] {
    registry.withConnection(id, [&](VpnConnection&) {
      reportEntered = true;
      while (!releaseReport) std::this_thread::yield();
      reportEnded = true;
    });
  });
  while (!reportEntered) std::this_thread::yield();

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    registry.remove(id);
    removed = true;
  });
  // The entry is gone for new reports as soon as remove() has begun...
  while (registered(id)) std::this_thread::yield();
  // ...but remove() itself waits for the report that is running.
  EXPECT_FALSE(removed);
  releaseReport = true;
  // The remover is joined first on purpose. Joining the reporter earlier would make reportEnded
  // true in any case and prove nothing about the waiting.
  remover.join();
  EXPECT_TRUE(reportEnded);
  reporter.join();
}

TEST_F(DialRegistryTest, RemoveFromInsideAReportOnTheSameThreadDoesNotWaitForItself) {
  auto blocker = makeBlocker();
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  registry.set(id, vpnOf(blocker));
  // Starts as true, so the check below fails if the report never ran.
  bool foundDuringReport = true;
  EXPECT_TRUE(registry.withConnection(id, [&](VpnConnection&) {
    // Both calls are made from within the report. Waiting here for running reports to end would
    // never finish, as this thread is running one itself.
    registry.remove(id);
    foundDuringReport = registered(id);
  }));
  EXPECT_FALSE(foundDuringReport);
  EXPECT_FALSE(registered(id));
}

TEST_F(DialRegistryTest, DestroyingTheBlockerFromInsideItsReportDoesNotDeadlock) {
  auto blocker = makeBlocker();
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  registry.set(id, vpnOf(blocker));
  // The report destroys the connection it was given, so withConnection must not use it after the
  // callback returns. It still yields true because the entry was there at the start.
  EXPECT_TRUE(registry.withConnection(id, [&](VpnConnection&) { blocker.reset(); }));
  EXPECT_FALSE(registered(id));
}

TEST_F(DialRegistryTest, EraseDoesNotWaitForARunningReport) {
  auto blocker = makeBlocker();
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  registry.set(id, vpnOf(blocker));

  std::atomic<bool> reportEntered{false};
  std::atomic<bool> releaseReport{false};
  std::thread reporter([&] {
    registry.withConnection(id, [&](VpnConnection&) {
      reportEntered = true;
      while (!releaseReport) std::this_thread::yield();
    });
  });
  while (!reportEntered) std::this_thread::yield();
  // Would hang here if erase() waited for the report.
  registry.erase(id);
  EXPECT_FALSE(registered(id));

  // A new dial may register the Blocker again before the old report ends.
  registry.set(id, vpnOf(blocker));
  // Must come before the join, as the reporter spins until it sees this flag.
  releaseReport = true;
  reporter.join();
  // The end of the old report must not take the new entry with it.
  EXPECT_TRUE(registered(id, vpnOf(blocker)));
  registry.remove(id);
  EXPECT_FALSE(registered(id));
}

}  // namespace
}  // namespace ostra::testing
