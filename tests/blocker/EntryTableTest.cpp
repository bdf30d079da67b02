// The entry table of one handle: the ways of finding an entry, the
// block-rule index, and the filing of one list update's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blocker/EntryTable.h"
#include "support/BlockerInternals.h"
#include "support/EntryMarks.h"

namespace ostra::testing {
namespace {

IpAddressPrefix prefixOf(uint16_t family, const std::vector<uint8_t>& bytes, uint8_t length) {
  IpAddressPrefix prefix{};
  prefix.prefix.family = family;
  if (family == kAfInet6) {
    std::copy(bytes.begin(), bytes.end(), prefix.prefix.ipv6);
  } else {
    std::copy(bytes.begin(), bytes.end(), prefix.prefix.ipv4);
  }
  prefix.prefixLength = length;
  return prefix;
}

IpAddressRecord recordOf(const std::string& text) {
  IpAddressRecord record;
  EXPECT_TRUE(parseAddress(text, record)) << text;
  return record;
}

Ipv6Bytes ipv6BytesOf(const std::string& text) {
  IpAddressRecord record = recordOf(text);
  Ipv6Bytes bytes;
  std::memcpy(bytes.data(), record.v6.addr, bytes.size());
  return bytes;
}

class EntryTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wide = add("10.0.0.0/8");
    narrow = add("10.0.0.0/16");
    host = add("192.0.2.7");
    v6 = add("2001:db8::/32");
    v6Host = add("2001:db8::1");
  }

  std::shared_ptr<ManagedAddress> add(const std::string& text) {
    return fileWithMarks(table, recordOf(text), 0);
  }

  EntryTable table;
  std::shared_ptr<ManagedAddress> wide, narrow, host, v6, v6Host;
};

TEST_F(EntryTableTest, ByRouteFindsOnlyTheExactCanonicalText) {
  EXPECT_EQ(wide, table.findByRoute(prefixOf(kAfInet, {10, 0, 0, 0}, 8)));
  EXPECT_EQ(narrow, table.findByRoute(prefixOf(kAfInet, {10, 0, 0, 0}, 16)));
  EXPECT_EQ(host, table.findByRoute(prefixOf(kAfInet, {192, 0, 2, 7}, 32)));
  IpAddressPrefix v6Prefix{};
  toIpAddressPrefix(v6->address, v6Prefix);
  EXPECT_EQ(v6, table.findByRoute(v6Prefix));

  // Wider, narrower and unknown prefixes find nothing; nor does a length of 0
  // (a default route) or one beyond the family's, though the mask form reads
  // both as a single host.
  const std::vector<uint8_t> v6HostBytes(v6Host->address.v6.addr, v6Host->address.v6.addr + 16);
  for (const IpAddressPrefix& miss :
       {prefixOf(kAfInet, {10, 0, 0, 0}, 12), prefixOf(kAfInet, {10, 0, 0, 0}, 24),
        prefixOf(kAfInet, {192, 0, 2, 8}, 32), prefixOf(kAfUnspec, {0, 0, 0, 0}, 0),
        prefixOf(kAfInet, {192, 0, 2, 7}, 0), prefixOf(kAfInet, {192, 0, 2, 7}, 33),
        prefixOf(kAfInet6, v6HostBytes, 0), prefixOf(kAfInet6, v6HostBytes, 129)}) {
    EXPECT_EQ(nullptr, table.findByRoute(miss));
  }
}

TEST_F(EntryTableTest, ByBlockRuleFindsTheFirstEntryInKeyOrderAndNeverForZero) {
  // Every entry has filterId 0, yet 0 names no block rule.
  EXPECT_EQ(nullptr, table.findByBlockRule(0));

  BlockerInternals::setBlockRule(*host, 77);
  BlockerInternals::setBlockRule(*narrow, 77);  // "10.0.0.0/16" sorts before "192.0.2.7/32"
  BlockerInternals::setBlockRule(*v6, 78);
  EXPECT_EQ(narrow, table.findByBlockRule(77));
  EXPECT_EQ(v6, table.findByBlockRule(78));
  EXPECT_EQ(nullptr, table.findByBlockRule(79));
}

TEST_F(EntryTableTest, TheBlockRuleIndexIsAShortcutThatTheLookUpChecks) {
  const struct {
    const char* name;
    uint64_t hostRule;      // the block rule that the host entry holds
    const char* indexedAs;  // the key that the index gives rule 77; null: none
    const char* found;      // the entry found for 77; null: none
  } cases[] = {
      {"indexed", 77, "192.0.2.7/32", "192.0.2.7/32"},
      {"not indexed: found by the walk", 77, nullptr, "192.0.2.7/32"},
      {"indexed under an entry that holds another rule", 77, "10.0.0.0/8", "192.0.2.7/32"},
      {"indexed under an entry that is gone", 77, "198.51.100.1/32", "192.0.2.7/32"},
      {"indexed, but the rule is gone", 0, "192.0.2.7/32", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockerInternals::setBlockRule(*host, c.hostRule);
    BlockerInternals::setBlockRule(*wide, 5);
    table.unindexBlockRule(77);
    if (c.indexedAs != nullptr) table.indexBlockRule(77, c.indexedAs);
    const std::shared_ptr<ManagedAddress> found = table.findByBlockRule(77);
    if (c.found == nullptr) {
      EXPECT_EQ(nullptr, found);
    } else {
      EXPECT_EQ(table.find(CanonicalText(c.found)), found);
    }
    EXPECT_EQ(c.indexedAs != nullptr ? 1u : 0u, table.blockRuleIndex().size());
  }
}

TEST_F(EntryTableTest, ByIpv4AddressComparesTheAddressNotTheMask) {
  // "10.0.0.0/16" sorts before "10.0.0.0/8"; both hold 10.0.0.0.
  EXPECT_EQ(narrow, table.findByAddress(uint32_t{0x0A000000}));
  EXPECT_EQ(host, table.findByAddress(uint32_t{0xC0000207}));
  EXPECT_EQ(nullptr, table.findByAddress(uint32_t{0x0A000001}));
}

TEST_F(EntryTableTest, ByIpv6AddressComparesTheBytesNotThePrefixLength) {
  EXPECT_EQ(v6, table.findByAddress(ipv6BytesOf("2001:db8::")));
  EXPECT_EQ(v6Host, table.findByAddress(ipv6BytesOf("2001:db8::1")));
  EXPECT_EQ(nullptr, table.findByAddress(ipv6BytesOf("2001:db8::2")));
  // IPv4 entries are not IPv6 addresses, whatever their bytes.
  EXPECT_EQ(nullptr, table.findByAddress(Ipv6Bytes{10}));
}

// One line of an update: its key, its list, and whether the forwarding list
// names it.
struct Line {
  const char* key;
  ListKind kind;
  bool forwarded;
};

constexpr ListKind kGrey = ListKind::kGreylist;
constexpr ListKind kBlack = ListKind::kBlacklist;

TEST(EntryTableFilingTest, EachUpdateRefreshesTheListedAndMarksTheRestStale) {
  using Marks = std::map<std::string, uint32_t>;
  const struct {
    const char* name;
    std::vector<std::vector<Line>> updates;  // the greylist's lines first, as the update files them
    Marks after;
  } cases[] = {
      {"a new greylist line", {{{"192.0.2.1/32", kGrey, false}}}, {{"192.0.2.1/32", 0}}},
      {"a new forwarded line wants its route",
       {{{"192.0.2.1/32", kGrey, true}}},
       {{"192.0.2.1/32", kRouteWanted | kForwarded}}},
      {"a new blacklist line",
       {{{"192.0.2.1/32", kBlack, false}}},
       {{"192.0.2.1/32", kBlacklisted}}},
      {"unlisted by the next update: stale",
       {{{"192.0.2.1/32", kGrey, false}}, {{"192.0.2.2/32", kGrey, false}}},
       {{"192.0.2.1/32", kStale}, {"192.0.2.2/32", 0}}},
      {"listed again: no longer stale",
       {{{"192.0.2.1/32", kGrey, false}}, {}, {{"192.0.2.1/32", kGrey, false}}},
       {{"192.0.2.1/32", 0}}},
      {"blacklist, then greylist",
       {{{"192.0.2.1/32", kBlack, false}}, {{"192.0.2.1/32", kGrey, false}}},
       {{"192.0.2.1/32", 0}}},
      {"off the forwarding list: still wanted, no longer forwarded",
       {{{"192.0.2.1/32", kGrey, true}}, {{"192.0.2.1/32", kGrey, false}}},
       {{"192.0.2.1/32", kRouteWanted}}},
      {"greylisted forwarded and blacklisted in one update keeps forwarding",
       {{{"192.0.2.1/32", kGrey, true}, {"192.0.2.1/32", kBlack, false}}},
       {{"192.0.2.1/32", kBlacklisted | kRouteWanted | kForwarded}}},
      {"blacklisted alone in a later update forwards no more",
       {{{"192.0.2.1/32", kGrey, true}}, {{"192.0.2.1/32", kBlack, false}}},
       {{"192.0.2.1/32", kBlacklisted | kRouteWanted}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryTable table;
    uint32_t generation = table.generation();
    for (const std::vector<Line>& update : c.updates) {
      table.beginUpdate();
      EXPECT_NE(generation, table.generation());
      generation = table.generation();
      for (const Line& planned : update) {
        PlannedLine line{CanonicalText(planned.key), recordOf(planned.key), planned.forwarded};
        table.file(line, planned.kind);
      }
      table.markUnlisted();
    }
    Marks marks;
    for (const auto& [key, entry] : table.entries()) {
      marks[key.text()] = marksOf(*entry);
      if (!entry->stale) {
        EXPECT_EQ(generation, entry->listGeneration) << key;
      }
    }
    EXPECT_EQ(c.after, marks);
  }
}

TEST(EntryTableFilingTest, AnEntryIsFiledOnceAndKeptAcrossUpdatesUntilErased) {
  EntryTable table;
  table.beginUpdate();
  PlannedLine line{CanonicalText("192.0.2.1/32"), recordOf("192.0.2.1/32"), false};
  table.file(line, kGrey);
  const std::shared_ptr<ManagedAddress> first = table.find(CanonicalText("192.0.2.1/32"));
  ASSERT_NE(nullptr, first);
  table.beginUpdate();
  PlannedLine again{CanonicalText("192.0.2.1/32"), recordOf("192.0.2.1/32"), true};
  table.file(again, kGrey);
  EXPECT_EQ(first, table.find(CanonicalText("192.0.2.1/32")));
  EXPECT_EQ(1u, table.size());
  table.erase(CanonicalText("192.0.2.1/32"));
  EXPECT_TRUE(table.empty());
  // A task that still holds the entry goes on using it.
  EXPECT_TRUE(first->route.forwarded());
}

}  // namespace
}  // namespace ostra::testing
