// The process-wide table of block rules that the handles made: whose a rule
// is, and how long a deleted one is remembered.
#include <gtest/gtest.h>

#include <cstdint>

#include "blocker/ProcessBlockRules.h"

namespace ostra::testing {
namespace {

// Ids far from those that the simulated engines of other tests hand out, and
// the process of the simulated machine's first one.
constexpr uint64_t kFirstId = 0xF000000000000000ULL;
constexpr uint32_t kProcess = 4100;

TEST(ProcessBlockRulesTest, ARuleIsAnotherHandlesUntilItsOwnHandleForgetsIt) {
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int first = 0;
  int second = 0;
  const auto* one = reinterpret_cast<const Blocker*>(&first);
  const auto* two = reinterpret_cast<const Blocker*>(&second);
  rules.add(kFirstId, one, kProcess);
  rules.add(kFirstId + 1, one, kProcess);
  rules.add(kFirstId + 2, two, kProcess);

  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId, one, kProcess));
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, two, kProcess));
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId + 3, two, kProcess));  // not this process's

  // Deleted, a rule is still this process's for every handle: a drop by it
  // may arrive late.
  rules.markDeleted(kFirstId);
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, one, kProcess));
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, two, kProcess));

  // A rule that its handle could not delete is nobody's; so is every rule of
  // a handle that goes, deleted or not.
  rules.remove(kFirstId + 1);
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId + 1, two, kProcess));
  rules.removeAll(two);
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId + 2, one, kProcess));
  EXPECT_TRUE(rules.madeByAnotherHandle(kFirstId, two, kProcess));
  rules.removeAll(one);
  EXPECT_FALSE(rules.madeByAnotherHandle(kFirstId, two, kProcess));
}

TEST(ProcessBlockRulesTest, OnlyTheLatestDeletionsAreRemembered) {
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int owner = 0;
  const auto* one = reinterpret_cast<const Blocker*>(&owner);
  const uint64_t base = kFirstId + 0x1000000;
  constexpr uint64_t kDeletions = 1024 + 10;
  for (uint64_t i = 0; i < kDeletions; ++i) {
    rules.add(base + i, one, kProcess);
    rules.markDeleted(base + i);
  }
  // The latest 1024 deletions are remembered; the ten before them are not.
  EXPECT_TRUE(rules.madeByAnotherHandle(base + kDeletions - 1, one, kProcess));
  EXPECT_TRUE(rules.madeByAnotherHandle(base + kDeletions - 1024, one, kProcess));
  EXPECT_FALSE(rules.madeByAnotherHandle(base, one, kProcess));
  EXPECT_FALSE(rules.madeByAnotherHandle(base + 9, one, kProcess));
  rules.removeAll(one);
}

TEST(ProcessBlockRulesTest, AHandleThatGoesTakesItsDeletionsWithIt) {
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int stays = 0;
  int goes = 0;
  const auto* staying = reinterpret_cast<const Blocker*>(&stays);
  const auto* going = reinterpret_cast<const Blocker*>(&goes);
  const uint64_t base = kFirstId + 0x2000000;
  rules.add(base, staying, kProcess);
  rules.markDeleted(base);
  for (uint64_t i = 1; i < 1024; ++i) {
    rules.add(base + i, going, kProcess);
    rules.markDeleted(base + i);
  }
  rules.removeAll(going);
  // Without the gone handle's deletions, the first one is among the latest
  // 1024 still.
  rules.add(base + 1024, staying, kProcess);
  rules.markDeleted(base + 1024);
  EXPECT_TRUE(rules.madeByAnotherHandle(base, staying, kProcess));
  EXPECT_FALSE(rules.madeByAnotherHandle(base + 1, staying, kProcess));
  // The deletions of the handle that stays are kept in their order: its first
  // is forgotten at the 1024th after it, and no sooner.
  for (uint64_t i = 1025; i < 2047; ++i) {
    rules.add(base + i, staying, kProcess);
    rules.markDeleted(base + i);
  }
  EXPECT_TRUE(rules.madeByAnotherHandle(base, staying, kProcess));
  rules.add(base + 2047, staying, kProcess);
  rules.markDeleted(base + 2047);
  EXPECT_FALSE(rules.madeByAnotherHandle(base, staying, kProcess));
  EXPECT_TRUE(rules.madeByAnotherHandle(base + 1024, staying, kProcess));
  rules.removeAll(staying);
}

TEST(ProcessBlockRulesTest, TheRulesOfAProcessThatEndedAreNoHandles) {
  // Under the simulated machine a process ends and the next one begins while
  // the table lives on; the filter ids of a reset machine start again.
  ProcessBlockRules& rules = ProcessBlockRules::instance();
  int ended = 0;
  int next = 0;
  const auto* ofTheEnded = reinterpret_cast<const Blocker*>(&ended);
  const auto* ofTheNext = reinterpret_cast<const Blocker*>(&next);
  const uint64_t base = kFirstId + 0x3000000;
  rules.add(base, ofTheEnded, kProcess);
  rules.add(base + 1, ofTheEnded, kProcess);
  rules.markDeleted(base + 1);
  // Asked from the next process, before and after it makes a rule of its own.
  EXPECT_FALSE(rules.madeByAnotherHandle(base, ofTheNext, kProcess + 4));
  rules.add(base + 2, ofTheNext, kProcess + 4);
  EXPECT_FALSE(rules.madeByAnotherHandle(base + 1, ofTheNext, kProcess + 4));
  // Gone from the table, also for a later process with the first one's id.
  EXPECT_FALSE(rules.madeByAnotherHandle(base, ofTheNext, kProcess));
  EXPECT_TRUE(rules.madeByAnotherHandle(base + 2, ofTheEnded, kProcess + 4));
  rules.removeAll(ofTheNext);
}

}  // namespace
}  // namespace ostra::testing
