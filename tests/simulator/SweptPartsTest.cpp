/*
 * Checks that a sorted list of IPv4 blocks can be swept in separate parts and joined without
 * changing the outcome. The random test sweeps the list whole through Ipv4BlockSweep as its
 * reference, then cuts the same list into SweptPart pieces and compares what JoinedParts yields,
 * order included. The second test feeds one part by hand to pin down which blocks add() takes.
 * Order is the precondition throughout: by network address, then by length, with /0 blocks exempt.
 */
#include "SweptParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace ostra::sim {
namespace {

// The sweep's order as one number: the address without host bits, then the length, which fits in 6
// bits as it is at most 32. At equal network addresses the wider block comes first.
uint64_t keyOf(const Ipv4Block& block) {
  // Shifting a 32-bit value by 32 is undefined, so length 0 gets its mask separately.
  const uint32_t mask = block.length == 0 ? 0 : 0xFFFFFFFFu << (32 - block.length);
  return uint64_t{block.address & mask} << 6 | block.length;
}

// Keeps the host bits, unlike keyOf, so a comparison also notices a block that lost them.
std::vector<uint64_t> words(const std::vector<Ipv4Block>& blocks) {
  std::vector<uint64_t> result;
  for (const Ipv4Block& block : blocks) result.push_back(uint64_t{block.address} << 8 | block.length);
  return result;
}

// Blocks in the sweep's order cut into parts anywhere, inside a bucket or
// between buckets, leave the blocks of one sweep of them all, in its order:
// host bits, repeats, /0 blocks and blocks above the buckets included.
TEST(SweptPartsTest, PartsLeaveWhatOneSweepLeaves) {
  // The fixed seed gives the same blocks on every run, so the round printed on failure can be
  // repeated.
  std::mt19937 random(29);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    const uint32_t base = static_cast<uint32_t>(random()) & 0xFFF00000u;
    std::vector<Ipv4Block> blocks;
    const int count = 1 + static_cast<int>(pick(600));
    for (int k = 0; k < count; ++k) {
      Ipv4Block block;
      // Nine in ten addresses crowd into a span of 2^8 to 2^21 above the base, so that blocks
      // often cover or repeat one another.
      block.address = pick(10) == 0 ? static_cast<uint32_t>(random()) : base + pick(1u << (8 + pick(14)));
      const uint32_t roll = pick(10);
      block.length = roll < 5 ? 32 : roll < 8 ? 16 + pick(17) : pick(33);
      if (pick(3) != 0 && block.length != 0) block.address &= 0xFFFFFFFFu << (32 - block.length);
      if (pick(6) == 0 && !blocks.empty()) block = blocks[pick(static_cast<uint32_t>(blocks.size()))];
      blocks.push_back(block);
    }
    // Stable, so blocks with equal keys but different host bits keep the order they were drawn in.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Ipv4Block& a, const Ipv4Block& b) { return keyOf(a) < keyOf(b); });
    std::vector<Ipv4Block> expected;
    Ipv4BlockSweep whole(expected);
    for (const Ipv4Block& block : blocks) whole.add(block.address, block.length);
    static_cast<void>(whole.finish());

    std::vector<size_t> cuts{0, blocks.size()};
    // Up to four extra cuts make one to five parts; equal cuts leave an empty part, which must do
    // no harm.
    for (uint32_t k = pick(5); k > 0; --k) cuts.push_back(pick(static_cast<uint32_t>(blocks.size()) + 1));
    std::sort(cuts.begin(), cuts.end());
    std::deque<SweptPart> parts;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      SweptPart& part = parts.emplace_back(k == 0);
      for (size_t at = cuts[k]; at < cuts[k + 1]; ++at) ASSERT_TRUE(part.add(blocks[at]));
    }
    const JoinedParts joined(parts);
    std::vector<Ipv4Block> actual;
    joined.forEach([&](const Ipv4Block& block) { actual.push_back(block); });
    EXPECT_EQ(words(expected), words(actual)) << round;
  }
}

// A block before the one before it is refused and changes nothing.
TEST(SweptPartsTest, BlockOutOfOrderIsRefused) {
  std::deque<SweptPart> parts;
  SweptPart& part = parts.emplace_back(true);
  ASSERT_TRUE(part.add(Ipv4Block{0x0A000100u, 24}));
  EXPECT_FALSE(part.add(Ipv4Block{0x0A000000u, 24}));
  // The address equals the last one, but /23 masks it to 0x0A000000, which sorts before
  // 0x0A000100.
  EXPECT_FALSE(part.add(Ipv4Block{0x0A000100u, 23}));
  EXPECT_TRUE(part.add(Ipv4Block{0x0A000100u, 24}));  // an equal one
  EXPECT_TRUE(part.add(Ipv4Block{0x01020304u, 0}));   // /0 blocks anywhere
  // The /0 block was taken without moving the last key, which is still that of the /24.
  EXPECT_EQ(0x0A000100ull << 6 | 24, part.lastKey());
  const JoinedParts joined(parts);
  std::vector<uint64_t> left;
  joined.forEach([&](const Ipv4Block& block) { left.push_back(uint64_t{block.address} << 8 | block.length); });
  EXPECT_EQ((std::vector<uint64_t>{0x0A000100ull << 8 | 24, 0x01020304ull << 8}), left);
}

}  // namespace
}  // namespace ostra::sim
