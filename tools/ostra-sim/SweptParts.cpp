/*
 * Sweeps each bucket of a sorted block list separately, then stitches the parts together. While a
 * part is filled, a change of bucket closes the running sweep and restarts it for the next one.
 * Joining walks the parts in order and carries an unfinished sweep from one part into the next, so
 * a bucket split between parts is still swept as a whole. The nodes of the buckets then go through
 * a last sweep together with the shorter blocks.
 */
#include "SweptParts.h"

#include <utility>

namespace ostra::sim {

namespace {

uint64_t keyOf(const Ipv4Block& block) {
  return uint64_t{block.address & (0xFFFFFFFFu << (32 - block.length))} << 6 | block.length;
}

}  // namespace

bool SweptPart::addOther(const Ipv4Block& block) {
  if (block.length != 0) {
    const uint64_t key = keyOf(block);
    // Equal keys pass, so duplicates are taken. Blocks of length 0 have no key and may come at any
    // point.
    if (keyed_ && key < lastKey_) return false;
    if (!keyed_) firstKey_ = key;
    keyed_ = true;
    lastKey_ = key;
  }
  if (block.length < kBucketLength) {
    above_.push_back(block);
    return true;
  }
  const uint32_t bucket = block.address & kBucketMask;
  if (!seenBucket_) {
    seenBucket_ = true;
    // Only the first part can sweep its first bucket at once; a later part keeps the blocks until
    // the join shows whether the part before ended in the same bucket.
    if (!first_) {
      inFirstBucket_ = true;
      firstBucket_ = bucket;
    } else {
      openBucket(bucket);
    }
  } else if (inFirstBucket_ && bucket != firstBucket_) {
    inFirstBucket_ = false;
    openBucket(bucket);
  } else if (open_ && bucket != openNetwork_) {
    closeBucket();
    openBucket(bucket);
  }
  if (inFirstBucket_) {
    firstBlocks_.push_back(block);
  } else {
    sweep_.add(block.address, block.length);
  }
  return true;
}

void SweptPart::openBucket(uint32_t network) {
  sweep_.restart(network, kBucketLength);
  openNetwork_ = network;
  open_ = true;
}

// Where this bucket's output ends in `left_` is also where the next one's begins, so buckets must
// be closed in order.
void SweptPart::closeBucket() {
  const Ipv4BlockSweep::Node node = sweep_.finish();  // before what left is counted
  buckets_.push_back(Bucket{openNetwork_, left_.size(), node});
  open_ = false;
}

// The ranges point into the `left_` vectors of the parts, so the parts must outlive this object
// and stay unchanged.
JoinedParts::JoinedParts(std::deque<SweptPart>& parts) {
  // The sweep of a bucket that may go on in the next part.
  Ipv4BlockSweep* open = nullptr;
  uint32_t openNetwork = 0;
  const std::vector<Ipv4Block>* openLeft = nullptr;
  size_t openBegin = 0;
  auto closeOpen = [&] {
    if (open == nullptr) return;
    const Ipv4BlockSweep::Node node = open->finish();
    addBucket(openNetwork, *openLeft, openBegin, openLeft->size(), node);
    open = nullptr;
  };
  for (SweptPart& part : parts) {
    if (!part.firstBlocks_.empty()) {
      if (open == nullptr || openNetwork != part.firstBucket_) {
        closeOpen();
        // Held by pointer, so that the sweep and the ranges keep valid references when the outer
        // vectors grow.
        auto& left = *joinedLeft_.emplace_back(std::make_unique<std::vector<Ipv4Block>>());
        sweeps_.emplace_back(std::make_unique<Ipv4BlockSweep>(left, part.firstBucket_,
                                                               SweptPart::kBucketLength));
        open = sweeps_.back().get();
        openNetwork = part.firstBucket_;
        openLeft = &left;
        openBegin = 0;
      }
      for (const Ipv4Block& block : part.firstBlocks_) open->add(block.address, block.length);
      // Swapping with an empty vector gives the memory back, which clear() would not do.
      std::vector<Ipv4Block>().swap(part.firstBlocks_);
    }
    // The part went on to another bucket, so the carried one is complete. Otherwise it stays open
    // and may span several parts.
    if (!part.buckets_.empty() || part.open_) closeOpen();
    size_t begin = 0;
    for (const SweptPart::Bucket& bucket : part.buckets_) {
      addBucket(bucket.network, part.left_, begin, bucket.end, bucket.node);
      begin = bucket.end;
    }
    if (part.open_) {
      open = &part.sweep_;
      openNetwork = part.openNetwork_;
      openLeft = &part.left_;
      openBegin = begin;
      part.open_ = false;
    }
  }
  closeOpen();
  // The nodes above the buckets, from the blocks above them and the nodes
  // of the buckets, in the sweep's order: a block above comes before a
  // bucket that it holds or that lies after it.
  Ipv4BlockSweep sweep(top_);
  size_t node = 0;
  for (const SweptPart& part : parts) {
    for (const Ipv4Block& block : part.above_) {
      if (block.length != 0) {
        const uint32_t network = block.address & (0xFFFFFFFFu << (32 - block.length));
        for (; node < nodes_.size() && (nodes_[node].address & 0xFFFF0000u) < network; ++node) {
          sweep.add(nodes_[node].address, SweptPart::kBucketLength);
        }
      }
      sweep.add(block.address, block.length);
    }
  }
  for (; node < nodes_.size(); ++node) sweep.add(nodes_[node].address, SweptPart::kBucketLength);
  static_cast<void>(sweep.finish());
}

// The range is kept even when it is empty or its node is absent; only a present node takes part in
// the sweep above.
void JoinedParts::addBucket(uint32_t network, const std::vector<Ipv4Block>& left, size_t begin,
                            size_t end, const Ipv4BlockSweep::Node& node) {
  ranges_.push_back(Range{network, &left, begin, end});
  if (node.present) nodes_.push_back(Ipv4Block{node.address, SweptPart::kBucketLength});
}

}  // namespace ostra::sim
