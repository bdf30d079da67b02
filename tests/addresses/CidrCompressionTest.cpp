#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addresses/CidrCompression.h"

namespace ostra {
namespace {

using Lines = std::vector<std::string>;

// The output's pass-through lines (its first `passThrough` lines) and its
// blocks, sorted: the order of the blocks carries no meaning.
struct Split {
  Lines passThrough;
  Lines blocks;
};

// The caller states how many input lines are not IPv4 blocks, and the output is cut at that count.
// The checks are EXPECT rather than ASSERT because a function that returns a value cannot use
// ASSERT.
Split compressed(const Lines& input, size_t passThrough) {
  Lines output;
  ::testing::internal::CaptureStdout();  // IPv6 lines write their notice
  EXPECT_TRUE(compressCidrList(input, output));
  ::testing::internal::GetCapturedStdout();
  EXPECT_LE(output.size(), input.size());
  EXPECT_GE(output.size(), passThrough);
  Split split;
  // An output shorter than promised has already failed the check above; the clamp keeps the
  // iterators below within the vector.
  passThrough = std::min(passThrough, output.size());
  split.passThrough.assign(output.begin(), output.begin() + passThrough);
  split.blocks.assign(output.begin() + passThrough, output.end());
  std::sort(split.blocks.begin(), split.blocks.end());
  return split;
}

Lines sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(CidrCompressionTest, WorkedExamples) {
  struct Case {
    Lines input;
    Lines blocks;
  } cases[] = {
      {{"192.0.2.0/25", "192.0.2.128/25"}, {"192.0.2.0/24"}},
      {{"192.0.2.0", "192.0.2.1", "192.0.2.2", "192.0.2.3"}, {"192.0.2.0/30"}},
      {{"192.0.2.1", "192.0.2.2"}, {"192.0.2.1/32", "192.0.2.2/32"}},
      {{"192.0.2.0", "192.0.2.1", "192.0.2.2"}, {"192.0.2.0/31", "192.0.2.2/32"}},
      {{"192.0.2.5/24"}, {"192.0.2.5/24"}},
      {{"192.0.2.5/24", "192.0.3.0/24"}, {"192.0.2.0/23"}},
      {{"10.0.0.0/8", "10.1.0.0/16"}, {"10.0.0.0/8", "10.1.0.0/16"}},
      {{"0.0.0.0/2", "64.0.0.0/2"}, {"0.0.0.0/1"}},
      {{"10.0.0.0/0"}, {"10.0.0.0"}},
      {{"0.0.0.0/1", "128.0.0.0/1"}, {"0.0.0.0/1", "128.0.0.0/1"}},
      {{}, {}},
      // Every address of 10.0.0.0/24 merges back into one block, in any order.
      {[] {
         Lines all;
         // Counting down gives the reverse of address order. The 256 single addresses have to pair
         // up eight times, into 128 blocks of /31, then 64 of /30, and so on to one /24.
         for (int k = 255; k >= 0; --k) all.push_back("10.0.0." + std::to_string(k));
         return all;
       }(),
       {"10.0.0.0/24"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    // With a count of 0 every output line is compared as a block, so a line passed through by
    // mistake fails the test.
    const Split split = compressed(c.input, 0);
    EXPECT_EQ(sorted(c.blocks), split.blocks);
  }
}

TEST(CidrCompressionTest, RepeatedAndOverlappingBlocksNeverWiden) {
  struct Case {
    Lines input;
    Lines blocks;
  } cases[] = {
      // Two equal lines are one block, not the /31 that would take in .5.
      {{"192.0.2.4", "192.0.2.4"}, {"192.0.2.4/32"}},
      {{"192.0.2.4", "192.0.2.4", "192.0.2.4"}, {"192.0.2.4/32"}},
      // The same /31 written with and without its host bit.
      {{"192.0.2.4/31", "192.0.2.5/31"}, {"192.0.2.4/31"}},
      {{"192.0.2.5/31", "192.0.2.4/31"}, {"192.0.2.5/31"}},
      // Repeats beside both halves still merge.
      {{"192.0.2.4", "192.0.2.4", "192.0.2.5"}, {"192.0.2.4/31"}},
      {{"192.0.2.4", "192.0.2.5", "192.0.2.5", "192.0.2.4"}, {"192.0.2.4/31"}},
      // A listed block equal to a merged parent counts once.
      {{"192.0.2.0/25", "192.0.2.128/25", "192.0.2.0/24"}, {"192.0.2.0/24"}},
      {{"192.0.2.0/25", "192.0.2.128/25", "192.0.2.9/24", "192.0.3.0/24"}, {"192.0.2.0/23"}},
      {{"0.0.0.0/1", "0.0.0.1/1"}, {"0.0.0.0/1"}},
      // /0 lines print as their address alone, so different addresses stay.
      {{"10.0.0.0/0", "10.0.0.0/0", "11.0.0.0/0"}, {"10.0.0.0", "11.0.0.0"}},
      {{"10.0.0.0/0", "10.0.0.0/32"}, {"10.0.0.0", "10.0.0.0/32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(sorted(c.blocks), compressed(c.input, 0).blocks);
  }
}

TEST(CidrCompressionTest, OtherLinesPassThroughFirstInTheirOrder) {
  // Lengths outside 0 to 32 make a line pass through rather than being clamped. Blanks and
  // carriage returns are not trimmed, and the repeated IPv6 line stays twice, as repeats are
  // dropped among IPv4 blocks alone.
  const Lines onlyOthers = {
      "2001:db8::1",  "",           "host.example", "198.51.100.0/33", "2001:db8::1",
      "192.0.2.1/-1", " 192.0.2.1", "192.0.2.1\r"};
  const Split alone = compressed(onlyOthers, onlyOthers.size());
  EXPECT_EQ(onlyOthers, alone.passThrough);
  EXPECT_TRUE(alone.blocks.empty());

  const Lines mixed = {"192.0.2.0", "2001:db8::/32", "192.0.2.1", "", "junk", "192.0.2.3"};
  // Three lines are no IPv4 blocks: the IPv6 prefix, the empty line and the word. They move ahead
  // of the blocks but keep their own order. Of the rest, .0 and .1 merge, while .3 lacks its
  // sibling .2.
  const Split split = compressed(mixed, 3);
  EXPECT_EQ((Lines{"2001:db8::/32", "", "junk"}), split.passThrough);
  EXPECT_EQ((Lines{"192.0.2.0/31", "192.0.2.3/32"}), split.blocks);
}

TEST(CidrCompressionTest, MergePassWorksOnOneParentLength) {
  auto record = [](const char* text) {
    IpAddressRecord r;
    EXPECT_TRUE(parseCidr(text, r));
    return r;
  };
  const std::vector<IpAddressRecord> working = {record("192.0.2.0/25"), record("192.0.2.128/25"),
                                                record("192.0.3.0/25"), record("10.0.0.0/8"),
                                                record("192.0.4.0/26")};
  std::vector<IpAddressRecord> next;
  Lines blocks;
  EXPECT_TRUE(mergePass(working, next, blocks, 24));
  ASSERT_EQ(2u, next.size());
  std::string text;
  formatCidr(next[0], text);
  EXPECT_EQ("10.0.0.0/8", text);  // wider: waits for a later pass
  formatCidr(next[1], text);
  EXPECT_EQ("192.0.2.0/24", text);
  // Compared unsorted, so this also fixes the order in which a pass hands out finished blocks:
  // here the longer /26 comes before the /25.
  EXPECT_EQ((Lines{"192.0.4.0/26", "192.0.3.0/25"}), blocks);

  // Nothing merges and nothing waits: false.
  next.clear();
  blocks.clear();
  EXPECT_FALSE(mergePass({record("192.0.3.0/25")}, next, blocks, 24));
  EXPECT_TRUE(next.empty());
  EXPECT_EQ(Lines{"192.0.3.0/25"}, blocks);

  // Parent lengths outside 1 to 31 are refused. The working blocks then reach neither output, so a
  // caller cannot take an empty result to mean that there was nothing to merge.
  for (uint32_t n : {0u, 32u, 33u}) {
    next.clear();
    blocks.clear();
    EXPECT_FALSE(mergePass(working, next, blocks, n));
    EXPECT_TRUE(next.empty());
    EXPECT_TRUE(blocks.empty());
  }
}

// The IPv4 addresses that a list covers, as sorted disjoint closed intervals.
// A length-0 record stands for its address alone: its block prints without a
// suffix and is read back as that one address.
using Intervals = std::vector<std::pair<uint64_t, uint64_t>>;

Intervals covered(const Lines& lines) {
  Intervals raw;
  for (const std::string& line : lines) {
    IpAddressRecord record;
    // Lines that are no IPv4 block add nothing, so an input with pass-through lines can be
    // compared directly with its output.
    if (!parseCidr(line, record) || record.family != kAfInet) continue;
    const uint32_t length = record.v4.mask == 0 ? 32 : record.v4.mask;
    const uint64_t size = uint64_t{1} << (32 - length);
    const uint64_t start = record.v4.addr & ~(size - 1);
    raw.emplace_back(start, start + size - 1);
  }
  std::sort(raw.begin(), raw.end());
  Intervals merged;
  for (const auto& interval : raw) {
    // Intervals that touch are joined as well as those that overlap. Otherwise two /25 halves,
    // ending at .127 and starting at .128, would not equal the /24 they merge into.
    if (!merged.empty() && interval.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, interval.second);
    } else {
      merged.push_back(interval);
    }
  }
  return merged;
}

TEST(CidrCompressionTest, OutputCoversExactlyTheListedAddresses) {
  std::mt19937 random(2024);
  // Gives a number from 0 to n - 1; n must not be 0.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto text = [](uint32_t address, uint32_t length) {
    // Shifts bind tighter than the bitwise and, so each part is shifted down first and then cut to
    // eight bits.
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF) + "/" +
           std::to_string(length);
  };
  for (int round = 0; round < 400; ++round) {
    Lines input;
    // Dense clusters, so that siblings, repeats and overlaps all occur.
    const uint32_t base = static_cast<uint32_t>(random()) & 0xFFFFF000u;
    // Between 4 and 2048 addresses. The base has its low 12 bits clear, so base plus offset stays
    // inside its own 4096 addresses and cannot overflow.
    const uint32_t spread = 1u << (2 + pick(10));
    const int count = 1 + static_cast<int>(pick(300));
    for (int k = 0; k < count; ++k) {
      const uint32_t roll = pick(100);
      // Most blocks are single addresses or short runs, which have a good chance of finding
      // siblings. The last 3 percent take any length from 0 to 32, to reach the widest blocks and
      // the /0 case.
      uint32_t length = roll < 60   ? 32
                        : roll < 75 ? 31
                        : roll < 85 ? 30
                        : roll < 97 ? 20 + pick(13)
                                    : pick(33);
      uint32_t address = base + pick(spread);
      if (pick(4) == 0) address = static_cast<uint32_t>(random());
      // The test for an empty list comes before the inner pick, which would otherwise divide by
      // zero.
      if (pick(5) == 0 && !input.empty()) {
        input.push_back(input[pick(static_cast<uint32_t>(input.size()))]);  // a repeat
        continue;
      }
      if (pick(40) == 0) {
        input.push_back(pick(2) ? "2001:db8::" + std::to_string(k) : "not an address");
        continue;
      }
      input.push_back(text(address, length));
    }
    SCOPED_TRACE(::testing::PrintToString(input));
    const size_t others =
        static_cast<size_t>(std::count_if(input.begin(), input.end(), [](const std::string& line) {
          // A dot tells the kinds apart: the generated IPv4 lines have dots and valid lengths, and
          // the two kinds of other line have none.
          return line.find('.') == std::string::npos;
        }));
    Lines output;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(compressCidrList(input, output));
    // Lines held as views compress alike.
    const std::vector<std::string_view> views(input.begin(), input.end());
    Lines fromViews;
    ASSERT_TRUE(compressCidrList(views, fromViews));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, fromViews);
    ASSERT_LE(output.size(), input.size());
    // Pass-through lines first, then only IPv4 blocks.
    for (size_t k = others; k < output.size(); ++k) {
      IpAddressRecord record;
      ASSERT_TRUE(parseCidr(output[k], record)) << output[k];
      ASSERT_EQ(kAfInet, record.family);
    }
    // Equal coverage rules out both lost and added addresses. It does not show that the output is
    // as short as possible; the fixed examples and the comparison with the merge passes look at
    // that.
    ASSERT_EQ(covered(input), covered(output));
    // No block is listed twice.
    Lines blocks(output.begin() + static_cast<long>(others), output.end());
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks.end(), std::adjacent_find(blocks.begin(), blocks.end()));
  }
}

}  // namespace
}  // namespace ostra

namespace ostra {
namespace {

// The quick reader takes only texts that parseCidr reads to the same block,
// and leaves every other one to it.
TEST(CidrCompressionTest, QuickReadingAgreesWithParseCidr) {
  const struct {
    const char* text;
    bool quick;
  } cases[] = {
      {"192.0.2.7", true},       {"192.0.2.7/24", true},     {"192.0.2.7/0", true},
      {"192.0.2.7/32", true},    {"192.0.2.7/05", true},     {"0.0.0.0/1", true},
      {"255.255.255.255", true}, {"192.0.2.7/33", false},    {"192.0.2.7/", false},
      {"192.0.2.7/-1", false},   {"192.0.2.7/ 8", false},    {"192.0.2.7/8 ", false},
      {"192.0.2.7/008", false},  {"192.0.2.7/x", false},     {"192.0.2.07", false},
      {"192.0.2", false},        {"192.0.2.256", false},     {"192.0.2.7.1", false},
      {"2001:db8::1", false},    {"2001:db8::/32", false},   {"", false},
      {"/8", false},             {"1.2.3.4/2/", false},      {"192.0.2.7\r", false},
      {"1.2.3.45678", false},    {"1.2.3.4/3x", false},      {"1.2.3.4/123", false},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ipv4Block block{};
    EXPECT_EQ(c.quick, readIpv4BlockQuickly(c.text, block));
    // Read in place, the line ended by a line feed, or by a carriage return
    // and one, and followed by the next line or by the end of the text (a
    // text that ends in a carriage return is then another line).
    for (const char* end : {"\n", "\r\n"}) {
      if (std::string_view(c.text).find('\r') != std::string_view::npos) continue;
      for (const char* next : {"", "10.0.0.1\n"}) {
        const std::string text =
            std::string(c.text) + end + next + std::string(1 + kIpv4BlockLinePadding, '\0');
        Ipv4Block inPlace{};
        const char* after = readIpv4BlockLine(text.c_str(), inPlace);
        EXPECT_EQ(c.quick, after != nullptr) << end;
        if (after == nullptr || !c.quick) continue;
        EXPECT_EQ(text.c_str() + std::strlen(c.text) + std::strlen(end), after);
        EXPECT_EQ(block.address, inPlace.address);
        EXPECT_EQ(block.length, inPlace.length);
      }
    }
    if (!c.quick) continue;
    IpAddressRecord record;
    ASSERT_TRUE(parseCidr(c.text, record));
    EXPECT_EQ(kAfInet, record.family);
    EXPECT_EQ(record.v4.addr, block.address);
    EXPECT_EQ(record.v4.mask, block.length);
  }
  ::testing::internal::GetCapturedStdout();
}

Lines texts(const std::vector<Ipv4Block>& blocks) {
  Lines lines;
  for (const Ipv4Block& block : blocks) {
    IpAddressRecord record;
    record.family = kAfInet;
    record.v4.addr = block.address;
    record.v4.mask = block.length;
    formatCidr(record, lines.emplace_back());
  }
  return lines;
}

// By network, then length; /0 blocks anywhere (here first).
bool sweepOrder(const Ipv4Block& a, const Ipv4Block& b) {
  auto key = [](const Ipv4Block& block) {
    const uint32_t mask = block.length == 0 ? 0 : 0xFFFFFFFFu << (32 - block.length);
    return uint64_t{block.address & mask} << 6 | block.length;
  };
  return key(a) < key(b);
}

// The blocks that leave the sweep are exactly those that leave a chain of
// merge passes, host bits and repeats included, in whatever order they come
// and however the sweep is cut into nodes.
TEST(CidrCompressionTest, BlockListLeavesWhatTheMergePassesLeave) {
  std::mt19937 random(17);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int round = 0; round < 300; ++round) {
    const uint32_t base = static_cast<uint32_t>(random()) & 0xFFFF0000u;
    std::vector<IpAddressRecord> working;
    std::vector<IpAddressRecord> input;
    Ipv4BlockList list;
    const int count = 1 + static_cast<int>(pick(400));
    for (int k = 0; k < count; ++k) {
      IpAddressRecord record;
      record.family = kAfInet;
      record.v4.addr = pick(8) == 0 ? static_cast<uint32_t>(random()) : base + pick(1u << pick(14));
      const uint32_t roll = pick(10);
      record.v4.mask = roll < 5 ? 32 : roll < 9 ? 24 + pick(9) : pick(33);
      working.push_back(record);
      input.push_back(record);
      list.add(Ipv4Block{record.v4.addr, record.v4.mask});
    }
    Lines expected;
    for (uint32_t n = 31; n >= 1 && !working.empty(); --n) {
      std::vector<IpAddressRecord> next;
      mergePass(working, next, expected, n);
      working.swap(next);
    }
    // After the last pass: /1 blocks once per network, /0 blocks once per address.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const IpAddressRecord& record : working) {
      const uint32_t length = record.v4.mask;
      const uint32_t key = length == 0 ? record.v4.addr : record.v4.addr & 0x80000000u;
      if (std::find(seen.begin(), seen.end(), std::pair{length, key}) != seen.end()) continue;
      seen.emplace_back(length, key);
      formatCidr(record, expected.emplace_back());
    }
    std::vector<Ipv4Block> left;
    list.compress(left);
    EXPECT_EQ(sorted(expected), sorted(texts(left))) << round;
    EXPECT_EQ(0u, list.size());
    // The same blocks given in the sweep's order are swept as they come,
    // and leave the same blocks in the same order.
    std::vector<Ipv4Block> inOrder;
    for (const IpAddressRecord& record : input) inOrder.push_back({record.v4.addr, record.v4.mask});
    std::stable_sort(inOrder.begin(), inOrder.end(), sweepOrder);
    Ipv4BlockList sortedList;
    for (const Ipv4Block& block : inOrder) sortedList.add(block);
    std::vector<Ipv4Block> sortedLeft;
    sortedList.compress(sortedLeft);
    EXPECT_EQ(texts(left), texts(sortedLeft)) << round;
    // Swept node by node at some length, with what the nodes are handed to
    // a sweep of the nodes above, the same blocks leave.
    const uint32_t length = 1 + pick(32);
    std::vector<Ipv4Block> above;
    std::vector<Ipv4Block> below;
    for (size_t k = 0; k < inOrder.size();) {
      const Ipv4Block& block = inOrder[k];
      if (block.length < length) {
        above.push_back(block);
        ++k;
        continue;
      }
      const uint32_t network = block.address & (0xFFFFFFFFu << (32 - length));
      Ipv4BlockSweep node(below, network, length);
      for (; k < inOrder.size() && inOrder[k].length >= length &&
             (inOrder[k].address & (0xFFFFFFFFu << (32 - length))) == network;
           ++k) {
        node.add(inOrder[k].address, inOrder[k].length);
      }
      const Ipv4BlockSweep::Node what = node.finish();
      if (what.present) above.push_back({what.address, length});
    }
    std::stable_sort(above.begin(), above.end(), sweepOrder);
    Ipv4BlockSweep top(below);
    for (const Ipv4Block& block : above) top.add(block.address, block.length);
    static_cast<void>(top.finish());
    EXPECT_EQ(sorted(texts(left)), sorted(texts(below))) << round << " at /" << length;
  }
}

}  // namespace
}  // namespace ostra
