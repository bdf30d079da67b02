// The compression's sweep over parts of a list side by side. Blocks in the
// sweep's order are cut into the nodes of length 16 (buckets), whose subtrees
// are swept on their own; the blocks above them, and what each bucket's node
// is, go to one sweep of the nodes above once the parts are joined. A part
// holds what left its buckets, its blocks above them, and the blocks of its
// first bucket as they are, since that bucket may have begun in the part
// before.
#ifndef OSTRA_TOOLS_OSTRASIM_SWEPTPARTS_H_
#define OSTRA_TOOLS_OSTRASIM_SWEPTPARTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "addresses/CidrCompression.h"

namespace ostra::sim {

// Parts are swept side by side, each on its own cache lines.
class alignas(64) SweptPart {
 public:
  // The first part has no part before it.
  explicit SweptPart(bool first) : first_(first) {}
  // The sweep points into the part.
  SweptPart(const SweptPart&) = delete;
  SweptPart& operator=(const SweptPart&) = delete;

  // Room for what leaves of `blocks` blocks at most, made at once; room that
  // is not used costs no memory until it is written.
  void reserve(size_t blocks) { left_.reserve(blocks); }

  // A block in the sweep's order; false, with nothing taken, for one that
  // comes before the block before it.
  bool add(const Ipv4Block& block) {
    // Most blocks lie in the bucket that the block before opened.
    if (block.length >= kBucketLength && open_ && (block.address & kBucketMask) == openNetwork_) {
      const uint64_t key =
          uint64_t{block.address & (0xFFFFFFFFu << (32 - block.length))} << 6 | block.length;
      if (key < lastKey_) return false;
      lastKey_ = key;
      sweep_.add(block.address, block.length);
      return true;
    }
    return addOther(block);
  }

  // Whether it held a block of length 1..32, and the first and last key.
  bool keyed() const { return keyed_; }
  uint64_t firstKey() const { return firstKey_; }
  uint64_t lastKey() const { return lastKey_; }

 private:
  friend class JoinedParts;

  static constexpr uint32_t kBucketLength = 16;
  static constexpr uint32_t kBucketMask = 0xFFFFFFFFu << (32 - kBucketLength);

  bool addOther(const Ipv4Block& block);

  // A bucket swept: its network, where what left it ends in `left_`, and
  // what its node is.
  struct Bucket {
    uint32_t network;
    size_t end;
    Ipv4BlockSweep::Node node;
  };

  void openBucket(uint32_t network);
  void closeBucket();

  bool first_;
  bool keyed_ = false;
  uint64_t firstKey_ = 0;
  uint64_t lastKey_ = 0;
  std::vector<Ipv4Block> left_;
  std::vector<Bucket> buckets_;
  std::vector<Ipv4Block> above_;  // blocks of length 0..15, in order
  // The first bucket's blocks as they came, unless this is the first part.
  bool inFirstBucket_ = false;
  uint32_t firstBucket_ = 0;
  std::vector<Ipv4Block> firstBlocks_;
  bool seenBucket_ = false;
  // The sweep of the latest bucket, still open.
  bool open_ = false;
  uint32_t openNetwork_ = 0;
  Ipv4BlockSweep sweep_{left_, 0, kBucketLength};
};

// The parts joined in their order, which the caller has checked to follow
// one another in the sweep's order; then every block that leaves the
// compression is known, in the sweep's order, the /0 blocks last.
class JoinedParts {
 public:
  explicit JoinedParts(std::deque<SweptPart>& parts);

  // Calls leave(block) for every block that left, in that order.
  template <typename Leave>
  void forEach(Leave leave) const {
    size_t top = 0;
    // A node above the buckets comes before one that it holds, and before
    // any that lies after it.
    auto aboveUpTo = [&](uint32_t network) {
      for (; top < top_.size() && top_[top].length != 0 &&
             (top_[top].address & (0xFFFFFFFFu << (32 - top_[top].length))) <= network;
           ++top) {
        leave(top_[top]);
      }
    };
    for (const Range& range : ranges_) {
      aboveUpTo(range.network);
      for (size_t k = range.begin; k < range.end; ++k) leave((*range.left)[k]);
    }
    for (; top < top_.size(); ++top) leave(top_[top]);
  }

 private:
  // What left one bucket.
  struct Range {
    uint32_t network;
    const std::vector<Ipv4Block>* left;
    size_t begin;
    size_t end;
  };

  void addBucket(uint32_t network, const std::vector<Ipv4Block>& left, size_t begin, size_t end,
                 const Ipv4BlockSweep::Node& node);

  std::vector<Range> ranges_;
  // What left the buckets whose sweep began here, and their sweeps, a
  // bucket each.
  std::vector<std::unique_ptr<std::vector<Ipv4Block>>> joinedLeft_;
  std::vector<std::unique_ptr<Ipv4BlockSweep>> sweeps_;
  // The present buckets' nodes, as blocks of length 16, in order.
  std::vector<Ipv4Block> nodes_;
  // What left the sweep of the nodes above the buckets, which took the
  // blocks above them and the buckets' nodes.
  std::vector<Ipv4Block> top_;
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_SWEPTPARTS_H_
