// The process-wide table of block rules that the handles made: whose a rule
// is, and how long a deleted one is remembered.
#include <gtest/gtest.h>

#include <cstdint>

#include "blocker/ProcessBlockRules.h"

namespace ostra::testing {
namespace {

// Ids far from those that the simulated engines of other tests hand out.
constexpr uint64_t kFirstId = 0xF000000000000000ULL;

TEST(ProcessBlockRulesTest, ARuleIsAnotherHandlesUntilItsOwnHandleForgetsIt) {
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int first = 0;
  int second = 0;
  const auto* one = reinterpret_cast<const Blocker*>(&first);
  const auto* two = reinterpret_cast<const Blocker*>(&second);
  rules.add(kFirstId, one);
  rules.add(kFirstId + 1, one);
  rules.add(kFirstId + 2, two);

  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId, one));
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, two));
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId + 3, two));  // not this process's

  // Deleted, a rule is still this process's for every handle: a drop by it
  // may arrive late.
  rules.markDeleted(kFirstId);
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, one));
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, two));

  // A rule that its handle could not delete is nobody's; so is every rule of
  // a handle that goes, deleted or not.
  rules.remove(kFirstId + 1);
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId + 1, two));
  rules.removeAll(two);
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId + 2, one));
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, two));
  rules.removeAll(one);
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId, two));
}

TEST(ProcessBlockRulesTest, OnlyTheLatestDeletionsAreRemembered) {
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int owner = 0;
  const auto* one = reinterpret_cast<const Blocker*>(&owner);
  const uint64_t base = kFirstId + 0x1000000;
  constexpr uint64_t kDeletions = 1024 + 10;
  for (uint64_t i = 0; i < kDeletions; ++i) {
    rules.add(base + i, one);
    rules.markDeleted(base + i);
  }
  // The latest 1024 deletions are remembered; the ten before them are not.
  EXPECT_TRUE(rules.madeByAnotherHandle(base + kDeletions - 1, one));
  EXPECT_TRUE(rules.madeByAnotherHandle(base + kDeletions - 1024, one));
  EXPECT_FALSE(rules.madeByAnotherHandle(base, one));
  EXPECT_FALSE(rules.madeByAnotherHandle(base + 9, one));
  rules.removeAll(one);
}

TEST(ProcessBlockRulesTest, AHandleThatGoesTakesItsDeletionsWithIt) {
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int stays = 0;
  int goes = 0;
  const auto* staying = reinterpret_cast<const Blocker*>(&stays);
  const auto* going = reinterpret_cast<const Blocker*>(&goes);
  const uint64_t base = kFirstId + 0x2000000;
  rules.add(base, staying);
  rules.markDeleted(base);
  for (uint64_t i = 1; i < 1024; ++i) {
    rules.add(base + i, going);
    rules.markDeleted(base + i);
  }
  rules.removeAll(going);
  // Without the gone handle's deletions, the first one is among the latest
  // 1024 still.
  rules.add(base + 1024, staying);
  rules.markDeleted(base + 1024);
  EXPECT_TRUE(rules.madeByAnotherHandle(base, staying));
  EXPECT_FALSE(rules.madeByAnotherHandle(base + 1, staying));
  // The deletions of the handle that stays are kept in their order: its first
  // is forgotten at the 1024th after it, and no sooner.
  for (uint64_t i = 1025; i < 2047; ++i) {
    rules.add(base + i, staying);
    rules.markDeleted(base + i);
  }
  EXPECT_TRUE(rules.madeByAnotherHandle(base, staying));
  rules.add(base + 2047, staying);
  rules.markDeleted(base + 2047);
  EXPECT_FALSE(rules.madeByAnotherHandle(base, staying));
  EXPECT_TRUE(rules.madeByAnotherHandle(base + 1024, staying));
  rules.removeAll(staying);
}

}  // namespace
}  // namespace ostra::testing
