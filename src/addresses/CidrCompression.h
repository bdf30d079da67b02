// Merges sibling IPv4 blocks of equal length into their parent, pass after
// pass from /32 up to /1. Other lines pass through unchanged, first.
#ifndef OSTRA_ADDRESSES_CIDRCOMPRESSION_H_
#define OSTRA_ADDRESSES_CIDRCOMPRESSION_H_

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

// The IPv4 blocks of a list in the order of its lines, compressed as
// compressCidrList compresses them: exactly the same blocks leave. The
// passes are made over the blocks sorted by length and address, one length
// after the other, instead of through a hash map per pass: siblings lie side
// by side, every pass is a walk in address order, and a block costs 8 bytes.
class Ipv4BlockList {
 public:
  void reserve(size_t blocks) { blocks_.reserve(blocks); }
  // `block` as read: host bits kept, length 0..32.
  void add(const Ipv4Block& block) {
    blocks_.push_back(uint64_t{block.address} << 8 | block.length);
  }
  size_t size() const { return blocks_.size(); }
  // Adds the blocks of `other` after these and leaves it empty.
  void append(Ipv4BlockList& other) {
    blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
    std::vector<uint64_t>().swap(other.blocks_);
  }

  // Appends every block that leaves the compression to `left`, in no
  // particular order, and empties the list. When memory runs out it throws
  // std::bad_alloc and keeps its blocks.
  void compress(std::vector<Ipv4Block>& left);
  // Appends the blocks as they were added, uncompressed, and empties the list.
  void takeAll(std::vector<Ipv4Block>& blocks);

 private:
  std::vector<uint64_t> blocks_;  // address above, length in the low byte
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
