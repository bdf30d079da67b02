// Block rules of one entry: the filter and subscription that addBlock makes,
// its refusals, the clean-up after a failed subscription, and removal.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "blocker/RecordedBlockerTest.h"

namespace ostra::testing {
namespace {

class BlockRulesTest : public RecordedBlockerTest {
 protected:
  void SetUp() override {
    RecordedBlockerTest::SetUp();
    entry = addEntry("10.0.0.0/8");
    setEnabled();
    // Comes last, so that trace lines of the preparation cannot get into a test's exact
    // comparisons.
    quiet();
  }

  uint32_t addBlock(const std::shared_ptr<ManagedAddress>& target,
                    TraceSuccess traceSuccess = TraceSuccess::kYes) {
    uint32_t result = 0xFFFFFFFF;
    onWorker([&] { result = BlockerInternals::addBlock(*blocker, *target, traceSuccess); });
    return result;
  }
  void removeBlock(const std::shared_ptr<ManagedAddress>& target,
                   TraceSuccess traceSuccess = TraceSuccess::kYes) {
    onWorker([&] { BlockerInternals::removeBlock(*blocker, *target, traceSuccess); });
  }

  std::shared_ptr<ManagedAddress> entry;
};

// The condition's value as an address text ("198.51.100.0/24").
std::string conditionText(const FilterCondition& condition) {
  IpAddressRecord record;
  if (condition.valueType == kFwpV4AddrMask) {
    record.family = kAfInet;
    record.v4 = *static_cast<const V4AddrAndMask*>(condition.value);
  } else if (condition.valueType == kFwpV6AddrMask) {
    record.family = kAfInet6;
    record.v6 = *static_cast<const V6AddrAndMask*>(condition.value);
  } else {
    return "no address value";
  }
  return keyOf(record);
}

// One entry's rule, of either family: the same filter and subscription at
// the family's connect layer, with the entry's address as their condition.
struct FamilyRule {
  const char* family;
  const char* network;
  const char* addedLine;  // without the filter id, which the machine chooses
  const char* layer;      // as listFilters() names it
  Guid layerKey;
  uint32_t valueType;
  const char* inside;  // an address that the rule drops
  const char* outside;
};

void PrintTo(const FamilyRule& rule, std::ostream* out) { *out << rule.network; }

class FamilyRuleTest : public BlockRulesTest, public ::testing::WithParamInterface<FamilyRule> {};

TEST_P(FamilyRuleTest, AddBlockMakesOneFilterAndOneSubscriptionThatRemoveBlockTakesAway) {
  const FamilyRule& rule = GetParam();
  auto target = addEntry(rule.network);
  const uint64_t before = machine->GetSystemTimeAsFileTime();
  ASSERT_EQ(0u, addBlock(target));

  const EntryState state = stateOf(target);
  ASSERT_NE(0u, state.filterId);
  EXPECT_NE(nullptr, state.blockEventSubscription);
  const std::string id = std::to_string(state.filterId);
  std::string added = rule.addedLine;
  added.replace(added.find("<id>"), 4, id);
  EXPECT_EQ(std::vector<std::string>{added}, lines(Level::kEvent));
  const auto listed = filters();
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(state.filterId, listed[0].id);
  EXPECT_EQ(rule.layer, listed[0].layer);
  EXPECT_EQ("block", listed[0].action);
  EXPECT_EQ(rule.network, listed[0].condition);
  EXPECT_EQ(1u, machine->count("subscriptions"));

  auto recorded = recording->filters();
  ASSERT_EQ(1u, recorded.size());
  const Filter& filter = recorded[0].filter;
  EXPECT_EQ(u"Veltrix Ostra block rule", recorded[0].name);
  EXPECT_EQ(rule.layerKey, filter.layerKey);
  EXPECT_EQ(BlockerInternals::subLayerKey(*blocker), filter.subLayerKey);
  EXPECT_EQ(kFwpEmpty, filter.weightType);
  EXPECT_EQ(1u, filter.numFilterConditions);
  EXPECT_NE(nullptr, filter.filterCondition);
  EXPECT_EQ(kFwpActionBlock, filter.actionType);
  EXPECT_EQ(kConditionIpRemoteAddress, recorded[0].condition.fieldKey);
  EXPECT_EQ(kFwpMatchEqual, recorded[0].condition.matchType);
  EXPECT_EQ(rule.valueType, recorded[0].condition.valueType);
  EXPECT_EQ(rule.network, conditionText(recorded[0].condition));

  auto subscriptions = recording->subscriptions();
  ASSERT_EQ(1u, subscriptions.size());
  EXPECT_GE(subscriptions[0].eventTemplate.startTime, before);
  EXPECT_LE(subscriptions[0].eventTemplate.startTime, machine->GetSystemTimeAsFileTime());
  EXPECT_EQ(~0ULL, subscriptions[0].eventTemplate.endTime);
  EXPECT_EQ(1u, subscriptions[0].eventTemplate.numFilterConditions);
  EXPECT_NE(nullptr, subscriptions[0].eventTemplate.filterCondition);
  EXPECT_EQ(kConditionIpRemoteAddress, subscriptions[0].condition.fieldKey);
  EXPECT_EQ(rule.valueType, subscriptions[0].condition.valueType);
  EXPECT_EQ(rule.network, conditionText(subscriptions[0].condition));
  EXPECT_EQ(0u, subscriptions[0].flags);
  EXPECT_EQ(Guid{}, subscriptions[0].sessionKey);

  quiet();
  removeBlock(target);
  EXPECT_EQ((std::vector<std::string>{
                "deleted block rule for " + std::string(rule.network) + ", filterId " + id,
                "unsubscribed from block event for " + std::string(rule.network)}),
            lines(Level::kEvent));
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("subscriptions"));
  EXPECT_EQ(0u, machine->connect(rule.inside));

  // Last, since a drop may route the address on demand: a rule drops the
  // traffic to its network only.
  // The rule's id is read before the connect: the drop's task may route the
  // address and lift the rule while the connect returns.
  ASSERT_EQ(0u, addBlock(target));
  const uint64_t ruleId = stateOf(target).filterId;
  EXPECT_EQ(ruleId, machine->connect(rule.inside));
  EXPECT_EQ(0u, machine->connect(rule.outside));
}

// The IPv4 success line also shows the address in hexadecimal, host order.
INSTANTIATE_TEST_SUITE_P(
    Families, FamilyRuleTest,
    ::testing::Values(
        FamilyRule{"IPv4", "198.51.100.0/24",
                   "Added block rule and event for 198.51.100.0/24 filterId <id> addr "
                   "0xc6336400",
                   "v4", kLayerAleAuthConnectV4, kFwpV4AddrMask, "198.51.100.7", "198.51.101.7"},
        FamilyRule{"IPv6", "2001:db8:7::/48",
                   "Added block rule and event for 2001:db8:7::/48 filterId <id>", "v6",
                   kLayerAleAuthConnectV6, kFwpV6AddrMask, "2001:db8:7::1", "2001:db8:8::1"}),
    [](const ::testing::TestParamInfo<FamilyRule>& info) { return info.param.family; });

TEST_F(BlockRulesTest, RefusalsReturnTheirCodes) {
  // An entry of neither family, which no list line makes.
  auto noFamily = std::make_shared<ManagedAddress>(IpAddressRecord(), 0);
  auto managed = addEntry("10.9.0.0/16");
  const int64_t now = unixNow();
  onWorker([&] { recordRemovals("10.9.0.0/16", now, 3); });
  ASSERT_EQ(0u, addBlock(entry));
  quiet();

  // A rule in place already; a family other than IPv4 and IPv6: no trace at all.
  EXPECT_EQ(183u, addBlock(entry));
  EXPECT_EQ(50u, addBlock(noFamily));
  EXPECT_TRUE(blockerLines().empty());

  // Managed by other software: the notice, no engine call.
  EXPECT_EQ(170u, addBlock(managed));
  EXPECT_EQ(
      std::vector<std::string>{
          "attempting to add a block for route that is being manipulated: 10.9.0.0/16"},
      lines(Level::kNotice));
  EXPECT_EQ((std::vector<std::string>{"Blocker::addBlock"}), scopesEntered());

  // Not enabled: refused before anything else, even the scope trace.
  quiet();
  auto fresh = addEntry("10.8.0.0/16");
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });
  EXPECT_EQ(5023u, addBlock(fresh));
  EXPECT_TRUE(blockerLines().empty());

  EXPECT_EQ(1u, machine->callCount("FwpmFilterAdd0"));
  EXPECT_EQ(0u, stateOf(noFamily).filterId);
  EXPECT_EQ(0u, stateOf(managed).filterId);
  EXPECT_EQ(1u, machine->count("filters"));
}

// An addition whose platform calls fail returns the first failure's code,
// traces each failure and leaves the entry without a rule; a filter whose
// deletion failed too stays in the engine, no longer ours.
TEST_F(BlockRulesTest, FailedAdditionsReturnTheirCodeAndLeaveNoRule) {
  struct Case {
    const char* name;
    // Platform calls by name, each with the code it returns once.
    std::vector<std::pair<const char*, uint32_t>> failingCalls;
    uint32_t result;
    std::vector<std::string> errors;
    // Filters in the whole engine after the case, not just those the entry still knows of.
    size_t filtersLeft;
  };
  const std::string subscribeFailed =
      "Failed to subscribe to block event for 10.0.0.0/8; err: 1168.  Block rule will be removed.";
  // The last case leaves a filter in the engine that no later step removes. A case placed after it
  // would count that filter too, so it has to stay last.
  const std::vector<Case> cases = {
      {"filter",
       {{"FwpmFilterAdd0", 5}},
       5,
       {"failed to create a block rule for 10.0.0.0/8; err: 5"},
       0},
      {"subscription", {{"FwpmNetEventSubscribe0", 1168}}, 1168, {subscribeFailed}, 0},
      {"subscription and deletion",
       {{"FwpmNetEventSubscribe0", 1168}, {"FwpmFilterDeleteById0", 5}},
       1168,
       {subscribeFailed, "failed to delete block rule for 10.0.0.0/8; err: 5"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quiet();
    // Skips no call and fails one, so the fault is used up within its case and does not reach the
    // next.
    for (const auto& [call, code] : c.failingCalls) machine->failCall(call, code, 0, 1);
    // The cases share one entry. This works because each failed addition leaves it without a rule;
    // otherwise the next one would be refused with 183.
    EXPECT_EQ(c.result, addBlock(entry));
    EXPECT_EQ(c.errors, lines(Level::kError));
    const EntryState state = stateOf(entry);
    EXPECT_EQ(0u, state.filterId);
    EXPECT_EQ(nullptr, state.blockEventSubscription);
    EXPECT_EQ(c.filtersLeft, filters().size());
    EXPECT_EQ(0u, machine->count("subscriptions"));
  }
  // Only the filter's failure kept the subscription from being asked for.
  EXPECT_EQ(2u, machine->callCount("FwpmNetEventSubscribe0"));
}

TEST_F(BlockRulesTest, RemoveBlockDeletesTheRuleThenTheSubscription) {
  ASSERT_EQ(0u, addBlock(entry));
  // Saved before the removal, which sets the entry's id to 0, because the trace line names it.
  const uint64_t id = stateOf(entry).filterId;
  quiet();

  removeBlock(entry);
  const EntryState state = stateOf(entry);
  EXPECT_EQ(0u, state.filterId);
  EXPECT_EQ(nullptr, state.blockEventSubscription);
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("subscriptions"));
  EXPECT_EQ(
      (std::vector<std::string>{"deleted block rule for 10.0.0.0/8, filterId " + std::to_string(id),
                                "unsubscribed from block event for 10.0.0.0/8"}),
      lines(Level::kEvent));
  auto calls = recording->calls();
  // Guards the index below: size() - 2 is unsigned and would wrap around to a huge number with
  // fewer than two calls.
  ASSERT_GE(calls.size(), 2u);
  // Checked from the end of the list, since the addition's calls are recorded ahead of these two.
  EXPECT_EQ("FwpmFilterDeleteById0", calls[calls.size() - 2]);
  EXPECT_EQ("FwpmNetEventUnsubscribe0", calls.back());

  // Without a rule nothing happens, not even the scope trace.
  quiet();
  removeBlock(entry);
  EXPECT_TRUE(blockerLines().empty());
  EXPECT_EQ(1u, machine->callCount("FwpmFilterDeleteById0"));
}

// TraceSuccess::kNo silences the success lines but not the scopes. There is no quiet() between the
// two calls, so the list at the end spans both and shows that removeBlock cancels through
// unsubscribeFromBlockEvent.
TEST_F(BlockRulesTest, WithoutTraceSuccessOnlyScopesAreTraced) {
  ASSERT_EQ(0u, addBlock(entry, TraceSuccess::kNo));
  removeBlock(entry, TraceSuccess::kNo);
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("subscriptions"));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_TRUE(lines(Level::kEvent).empty());
  EXPECT_TRUE(lines(Level::kNotice).empty());
  EXPECT_EQ((std::vector<std::string>{"Blocker::addBlock", "Blocker::removeBlock",
                                      "Blocker::unsubscribeFromBlockEvent"}),
            scopesEntered());
}

TEST_F(BlockRulesTest, FailedDeleteStillForgetsTheRuleAndCancelsTheSubscription) {
  ASSERT_EQ(0u, addBlock(entry));
  quiet();
  // One failure is enough, as the removal does not try the deletion again.
  machine->failCall("FwpmFilterDeleteById0", 5, 0, 1);
  removeBlock(entry);
  EXPECT_EQ(std::vector<std::string>{"failed to delete block rule for 10.0.0.0/8; nothing much "
                                     "we can do about that (err: 5)"},
            lines(Level::kError));
  EXPECT_EQ(std::vector<std::string>{"unsubscribed from block event for 10.0.0.0/8"},
            lines(Level::kEvent));
  const EntryState state = stateOf(entry);
  EXPECT_EQ(0u, state.filterId);
  EXPECT_EQ(nullptr, state.blockEventSubscription);
  // The filter goes on blocking although the entry's id is 0. A further removeBlock would find no
  // rule and do nothing, so it cannot be used to retry.
  EXPECT_EQ(1u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("subscriptions"));
}

TEST_F(BlockRulesTest, FailedUnsubscribeKeepsTheHandleAndReturnsTheCode) {
  ASSERT_EQ(0u, addBlock(entry));
  quiet();
  machine->failCall("FwpmNetEventUnsubscribe0", 6, 0, 1);
  onWorker([&] {
    const Handle subscription = entry->blockRule.subscription();
    EXPECT_EQ(6u,
              BlockerInternals::unsubscribeFromBlockEvent(*blocker, *entry, TraceSuccess::kYes));
    EXPECT_EQ(subscription, entry->blockRule.subscription());
  });
  EXPECT_EQ(std::vector<std::string>{"failed to unsubscribe to block event for 10.0.0.0/8; "
                                     "nothing much we can do about that (err: 6)"},
            lines(Level::kError));
  EXPECT_EQ(1u, machine->count("subscriptions"));

  // Without a subscription: 0 and no trace.
  quiet();
  auto bare = addEntry("10.7.0.0/16");
  onWorker([&] {
    EXPECT_EQ(0u, BlockerInternals::unsubscribeFromBlockEvent(*blocker, *bare, TraceSuccess::kYes));
  });
  EXPECT_TRUE(blockerLines().empty());
}

}  // namespace
}  // namespace ostra::testing
