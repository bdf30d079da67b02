// Merges sibling IPv4 blocks of equal length into their parent, pass after
// pass from /32 up to /1. Other lines pass through unchanged, first.
#ifndef OSTRA_ADDRESSES_CIDRCOMPRESSION_H_
#define OSTRA_ADDRESSES_CIDRCOMPRESSION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/IpAddressRecord.h"

namespace ostra {

// A merged IPv4 block: its address with the host bits as they were read, and
// its prefix length (0..32).
struct Ipv4Block {
  uint32_t address;
  uint32_t length;
};

// Reads the common IPv4 line forms "a.b.c.d" and "a.b.c.d/n" (n of one or
// two digits) straight into a block, exactly as parseCidr reads them. False
// for any other text, which parseCidr then reads or refuses.
bool readIpv4BlockQuickly(std::string_view text, Ipv4Block& block);

// The same for the line at `text` in a text in memory, without looking for its
// end first: a line "a.b.c.d" or "a.b.c.d/n" ended by a line feed, or by a
// carriage return and a line feed, reads as readIpv4BlockQuickly reads it
// without them, and the result is the start of the next line. Null for any
// other line, which is then read as a text. The text must go on after the
// line to a character that no such line holds there (a NUL does), and
// kIpv4BlockLinePadding further bytes must be readable after that one.
constexpr size_t kIpv4BlockLinePadding = 32;
const char* readIpv4BlockLine(const char* text, Ipv4Block& block);

// The compression as one walk over blocks in the order of their networks,
// then of their lengths (a node of the binary tree of networks before the
// nodes below it). A node is present when a block is it or both its halves
// are present; a present node whose sibling is not present leaves, with the
// address of the first block that is it (host bits as read), or with its
// network when it was made of its halves. The /1 nodes never merge, and /0
// blocks leave once per address. Exactly the blocks of the merge passes leave,
// in the walk's order: by network, then length, the /0 blocks last.
//
// Only the path from the top to the latest block is held, a frame per node
// that holds a block or both of whose halves hold one; what leaves is put in
// place before the blocks that left below it.
//
// A sweep can also take the blocks of one node alone (its subtree): what
// leaves below it is decided there, and whether the node itself is present
// is handed back, for a sweep of the nodes above to take as a block.
class Ipv4BlockSweep {
 public:
  // The whole address space.
  explicit Ipv4BlockSweep(std::vector<Ipv4Block>& left);
  // The node of `network` and `length` (1..32) alone.
  Ipv4BlockSweep(std::vector<Ipv4Block>& left, uint32_t network, uint32_t length);

  // `address` as read, `length` 0..32. Blocks of length 1..32 come in the
  // walk's order, equal ones in the order of their lines; /0 blocks at any
  // time. The sweep of a node takes only blocks that are it or lie below it.
  void add(uint32_t address, uint32_t length);

  // What the node of a sweep of one node is.
  struct Node {
    bool present;
    uint32_t address;  // the address it leaves with, if it does
  };
  // Puts what is left of the walk out; the sweep of the whole address space
  // can start anew.
  Node finish();
  // After finish: a sweep of another node of `length`.
  void restart(uint32_t network, uint32_t length);

 private:
  // A half of a node: whether it is present, the address it leaves with and
  // where it goes among what left.
  struct Child {
    bool present = false;
    uint32_t address = 0;
    size_t start = 0;
  };
  struct Frame {
    uint32_t network = 0;
    uint32_t mask = 0;  // of the length
    uint32_t length = 0;
    uint32_t address = 0;
    bool input = false;  // a block is this node
    Child left;
    Child right;
    size_t start = 0;
  };
  // A divergence that no node has.
  static constexpr uint32_t kNoBlock = 64;

  void close(uint32_t divergence);
  Node closeRoot();
  void leave(const Child& child, uint32_t length);

  std::vector<Ipv4Block>& left_;
  // The path from the sweep's node (frames_[0]) to the latest block:
  // each frame a node below the one before, so at most one per length.
  std::array<Frame, 34> frames_{};
  size_t depth_ = 0;
  std::vector<uint32_t> whole_;  // the addresses of /0 blocks
};

// Sorts blocks (address above, length in the low byte) stably into the
// sweep's order.
void sortForSweep(std::vector<uint64_t>& blocks);
// The same in two steps, for a caller that spreads them over threads: the
// blocks are distributed stably into kSweepShares shares by
// sweepShareOf, in the order of the shares, and each share is then sorted
// on its own. `scratch` holds at least as many blocks as a share of more
// than 48 blocks.
constexpr size_t kSweepShares = size_t{1} << 11;
inline size_t sweepShareOf(uint64_t block) {
  const auto length = static_cast<uint32_t>(block & 0xFF);
  const uint32_t network = static_cast<uint32_t>(block >> 8) &
                           (length == 0 ? 0 : 0xFFFFFFFFu << (32 - length));
  return network >> 21;  // the key's 11 high bits: the network's
}
void sortSweepShare(uint64_t* blocks, size_t count, std::vector<uint64_t>& scratch);

// The IPv4 blocks of a list in the order of its lines, compressed as
// compressCidrList compresses them: exactly the same blocks leave. Blocks
// that come in the sweep's order are swept as they are; any others are
// sorted into it first. A block costs 8 bytes.
class Ipv4BlockList {
 public:
  void reserve(size_t blocks) { blocks_.reserve(blocks); }
  // `block` as read: host bits kept, length 0..32.
  void add(const Ipv4Block& block) {
    const uint64_t entry = uint64_t{block.address} << 8 | block.length;
    if (block.length != 0) {
      const uint64_t key = sweepKey(block);
      if (!keyed_) firstKey_ = key;
      keyed_ = true;
      sorted_ = sorted_ && key >= lastKey_;
      lastKey_ = key;
    }
    blocks_.push_back(entry);
  }
  size_t size() const { return blocks_.size(); }
  // Adds the blocks of `other` after these and leaves it empty.
  void append(Ipv4BlockList& other);

  // Appends every block that leaves the compression to `left`, in the
  // sweep's order, and empties the list. When memory runs out it throws
  // std::bad_alloc and keeps its blocks.
  void compress(std::vector<Ipv4Block>& left);
  // Appends the blocks uncompressed, in no particular order, and empties the
  // list.
  void takeAll(std::vector<Ipv4Block>& blocks);

 private:
  static uint64_t sweepKey(const Ipv4Block& block) {
    const uint32_t mask = 0xFFFFFFFFu << (32 - block.length);
    return uint64_t{block.address & mask} << 6 | block.length;
  }

  std::vector<uint64_t> blocks_;  // address above, length in the low byte
  // Whether the blocks of length 1..32 so far came in the sweep's order, and
  // the first and last of their keys.
  bool sorted_ = true;
  bool keyed_ = false;
  uint64_t firstKey_ = 0;
  uint64_t lastKey_ = 0;
};

// False when memory ran out; the output is then of no use.
bool compressCidrList(const std::vector<std::string>& input, std::vector<std::string>& output);
// The same for lines held elsewhere, such as in a whole list read at once.
bool compressCidrList(const std::vector<std::string_view>& input, std::vector<std::string>& output);
// The same with the merged blocks kept as blocks: the texts above are their
// formatCidr texts, in the same order, after the lines in `passed`.
bool compressCidrList(const std::vector<std::string_view>& input, std::vector<std::string>& passed,
                      std::vector<Ipv4Block>& blocks);

// One pass for parent length n (1..31) over length-form records. Returns
// whether anything went to `next`.
bool mergePass(const std::vector<IpAddressRecord>& working, std::vector<IpAddressRecord>& next,
               std::vector<std::string>& blocks, uint32_t n);

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_CIDRCOMPRESSION_H_
