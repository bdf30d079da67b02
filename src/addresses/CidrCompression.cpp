#include "addresses/CidrCompression.h"

#include <new>
#include <unordered_set>

namespace ostra {

namespace {

// A length-form IPv4 record reduced to what the passes need; texts are made
// only for the blocks that leave, once at the end.
struct Block {
  uint32_t address;
  uint32_t length;
};

uint32_t parentMask(uint32_t n) { return n == 0 ? 0 : 0xFFFFFFFFu << (32 - n); }

// FNV-1a over the host-order address from its least significant byte, cut to
// 26 bits and tagged with the prefix length.
uint32_t groupHash(uint32_t address, uint32_t length) {
  uint32_t hash = 0x811C9DC5u;
  for (int shift = 0; shift < 32; shift += 8) {
    hash ^= (address >> shift) & 0xFFu;
    hash *= 0x01000193u;
  }
  hash &= 0x3FFFFFFu;
  switch (length) {
    case 32:
      return hash | 0x20000000u;
    case 31:
      return hash | 0x10000000u;
    case 30:
      return hash | 0x08000000u;
    default:
      return hash | 0x04000000u;
  }
}

// The groups of one pass: per parent, the first member that arrived in each
// of its two halves, in the order in which the parents first arrived. A
// member of a half that already has one covers the same addresses (it is
// equal, or differs only in bits below its length), so it counts once.
//
// An open-addressing table indexes the groups. It is reserved for 1.5 times
// the pass's records and never holds more groups than records, so its load
// stays below 1.0.
class PassGroups {
 public:
  struct Group {
    uint32_t parent;
    Block half[2];
    bool present[2];
  };

  void reset(size_t records, uint32_t n) {
    size_t capacity = 16;
    while (capacity < records + records / 2) capacity *= 2;
    slots_.assign(capacity, 0);
    groups_.clear();
    groups_.reserve(records);
    n_ = n;
  }

  void add(const Block& member, uint32_t parent, int half) {
    const size_t mask = slots_.size() - 1;
    size_t slot = groupHash(parent, n_) & mask;
    while (slots_[slot] != 0) {
      Group& group = groups_[slots_[slot] - 1];
      if (group.parent == parent) {
        if (!group.present[half]) {
          group.half[half] = member;
          group.present[half] = true;
        }
        return;
      }
      slot = (slot + 1) & mask;
    }
    Group group{parent, {}, {false, false}};
    group.half[half] = member;
    group.present[half] = true;
    groups_.push_back(group);
    slots_[slot] = static_cast<uint32_t>(groups_.size());
  }

  const std::vector<Group>& groups() const { return groups_; }

 private:
  std::vector<uint32_t> slots_;  // group index + 1; 0 marks a free slot
  std::vector<Group> groups_;
  uint32_t n_ = 0;
};

bool runPass(const std::vector<Block>& working, std::vector<Block>& next,
             std::vector<Block>& blocks, uint32_t n, PassGroups& groups) {
  if (n < 1 || n > 31) return false;
  const uint32_t childLength = n + 1;
  const uint32_t mask = parentMask(n);
  const uint32_t halfBit = 1u << (31 - n);
  next.reserve(working.size());
  groups.reset(working.size(), n);
  bool any = false;
  for (const Block& record : working) {
    if (record.length <= n) {
      next.push_back(record);
      any = true;
    } else if (record.length == childLength) {
      groups.add(record, record.address & mask, (record.address & halfBit) != 0 ? 1 : 0);
    } else {
      blocks.push_back(record);
    }
  }
  // A parent is made only of both its halves, so it covers exactly the
  // addresses of its members, never one more.
  for (const PassGroups::Group& group : groups.groups()) {
    if (group.present[0] && group.present[1]) {
      next.push_back(Block{group.parent, n});
      any = true;
      continue;
    }
    for (int half = 0; half < 2; ++half) {
      if (group.present[half]) blocks.push_back(group.half[half]);
    }
  }
  return any;
}

// What is left after the last pass: /1 blocks count once per network; a /0
// block prints without a suffix and is read back as its single address, so
// it counts once per address.
void leaveAfterLastPass(const std::vector<Block>& working, std::vector<Block>& blocks) {
  std::unordered_set<uint64_t> seen;
  seen.reserve(working.size());
  for (const Block& record : working) {
    const uint32_t address =
        record.length == 0 ? record.address : record.address & parentMask(record.length);
    if (seen.insert(static_cast<uint64_t>(record.length) << 32 | address).second) {
      blocks.push_back(record);
    }
  }
}

void appendTexts(const std::vector<Block>& blocks, std::vector<std::string>& texts) {
  texts.reserve(texts.size() + blocks.size());
  IpAddressRecord record;
  record.family = kAfInet;
  std::string text;
  for (const Block& block : blocks) {
    record.v4.addr = block.address;
    record.v4.mask = block.length;
    formatCidr(record, text);
    texts.push_back(text);
  }
}

}  // namespace

bool compressCidrList(const std::vector<std::string>& input, std::vector<std::string>& output) {
  try {
    std::vector<Block> working;
    working.reserve(input.size());
    IpAddressRecord record;
    for (const std::string& line : input) {
      if (parseCidr(line, record) && record.family == kAfInet) {
        working.push_back(Block{record.v4.addr, record.v4.mask});
      } else {
        output.push_back(line);
      }
    }
    std::vector<Block> blocks;
    blocks.reserve(working.size());
    PassGroups groups;
    std::vector<Block> next;
    for (uint32_t n = 31; n >= 1 && !working.empty(); --n) {
      next.clear();
      runPass(working, next, blocks, n, groups);
      working.swap(next);
    }
    leaveAfterLastPass(working, blocks);
    appendTexts(blocks, output);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool mergePass(const std::vector<IpAddressRecord>& working, std::vector<IpAddressRecord>& next,
               std::vector<std::string>& blocks, uint32_t n) {
  if (n < 1 || n > 31) return false;
  std::vector<Block> records;
  records.reserve(working.size());
  for (const IpAddressRecord& record : working) {
    records.push_back(Block{record.v4.addr, record.v4.mask});
  }
  std::vector<Block> merged;
  std::vector<Block> left;
  PassGroups groups;
  const bool any = runPass(records, merged, left, n, groups);
  next.reserve(next.size() + merged.size());
  for (const Block& block : merged) {
    IpAddressRecord record;
    record.family = kAfInet;
    record.v4.addr = block.address;
    record.v4.mask = block.length;
    next.push_back(record);
  }
  appendTexts(left, blocks);
  return any;
}

}  // namespace ostra
