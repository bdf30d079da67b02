#include "addresses/CidrCompression.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace ostra {

namespace {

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

// The groups of one pass. A group needs its members only while one half of
// its parent is present: then it keeps the first member that arrived, which
// tells its half by its own address. A later member of that half covers the
// same addresses (it is equal, or differs only in bits below its length), so
// it counts once. Once both halves are present the parent is complete.
//
// The groups live in an open-addressing table reserved for 1.5 times the
// pass's records; it never holds more groups than records, so its load stays
// below 1.0. Each slot is one 64-bit word: the parent address above, the
// member below. A parent's lowest bit lies below its length (1..31) and is
// always 0, so it marks a complete group; a free slot is all ones, which no
// group can be (a complete group's member is 0). The storage is kept from
// pass to pass, since each pass has fewer records than the one before.
class PassGroups {
 public:
  void reset(size_t records, uint32_t n) {
    capacity_ = std::max<size_t>(16, records + records / 2);
    slots_.assign(capacity_, kFree);
    n_ = n;
  }

  // Where a parent's search starts: the hash's 26 low bits spread over the
  // slots.
  size_t slotOf(uint32_t parent) const {
    return static_cast<size_t>((uint64_t{groupHash(parent, n_) & 0x3FFFFFFu} * capacity_) >> 26);
  }

  const uint64_t* slotAddress(size_t slot) const { return &slots_[slot]; }

  // `slot` is slotOf(parent).
  void add(uint32_t member, uint32_t parent, uint32_t halfBit, size_t slot) {
    for (;;) {
      uint64_t& word = slots_[slot];
      if (word == kFree) {
        word = static_cast<uint64_t>(parent) << 32 | member;
        return;
      }
      const uint32_t key = static_cast<uint32_t>(word >> 32);
      if ((key & ~kComplete) == parent) {
        if ((key & kComplete) == 0 && ((static_cast<uint32_t>(word) ^ member) & halfBit) != 0) {
          word = static_cast<uint64_t>(parent | kComplete) << 32;
        }
        return;
      }
      if (++slot == capacity_) slot = 0;
    }
  }

  // Calls complete(parent) for each group with both halves and single(member)
  // for each other one, in the table's order.
  template <typename Complete, typename Single>
  void forEach(Complete complete, Single single) const {
    for (const uint64_t word : slots_) {
      if (word == kFree) continue;
      const uint32_t key = static_cast<uint32_t>(word >> 32);
      if ((key & kComplete) != 0) {
        complete(key & ~kComplete);
      } else {
        single(static_cast<uint32_t>(word));
      }
    }
  }

 private:
  static constexpr uint64_t kFree = ~uint64_t{0};
  static constexpr uint32_t kComplete = 1;

  std::vector<uint64_t> slots_;
  size_t capacity_ = 0;
  uint32_t n_ = 0;
};

bool runPass(const std::vector<Ipv4Block>& working, std::vector<Ipv4Block>& next,
             std::vector<Ipv4Block>& blocks, uint32_t n, PassGroups& groups) {
  if (n < 1 || n > 31) return false;
  const uint32_t childLength = n + 1;
  const uint32_t mask = parentMask(n);
  const uint32_t halfBit = 1u << (31 - n);
  next.reserve(working.size());
  groups.reset(working.size(), n);
  bool any = false;
  // Slots are touched in no useful order; looking a few records ahead and
  // fetching their slots hides most of the wait for memory.
  constexpr size_t kAhead = 16;
  size_t ahead[kAhead];
  const size_t count = working.size();
  for (size_t k = 0; k < kAhead && k < count; ++k) {
    ahead[k] = groups.slotOf(working[k].address & mask);
  }
  for (size_t k = 0; k < count; ++k) {
    const size_t slot = ahead[k % kAhead];
    if (k + kAhead < count) {
      const size_t later = groups.slotOf(working[k + kAhead].address & mask);
      __builtin_prefetch(groups.slotAddress(later));
      ahead[k % kAhead] = later;
    }
    const Ipv4Block& record = working[k];
    if (record.length <= n) {
      next.push_back(record);
      any = true;
    } else if (record.length == childLength) {
      groups.add(record.address, record.address & mask, halfBit, slot);
    } else {
      blocks.push_back(record);
    }
  }
  // A parent is made only of both its halves, so it covers exactly the
  // addresses of its members, never one more.
  groups.forEach(
      [&](uint32_t parent) {
        next.push_back(Ipv4Block{parent, n});
        any = true;
      },
      [&](uint32_t member) {
        blocks.push_back(Ipv4Block{member, childLength});
      });
  return any;
}

// What is left after the last pass: /1 blocks count once per network; a /0
// block prints without a suffix and is read back as its single address, so
// it counts once per address.
void leaveAfterLastPass(const std::vector<Ipv4Block>& working, std::vector<Ipv4Block>& blocks) {
  std::unordered_set<uint64_t> seen;
  seen.reserve(working.size());
  for (const Ipv4Block& record : working) {
    const uint32_t address =
        record.length == 0 ? record.address : record.address & parentMask(record.length);
    if (seen.insert(static_cast<uint64_t>(record.length) << 32 | address).second) {
      blocks.push_back(record);
    }
  }
}

void appendTexts(const std::vector<Ipv4Block>& blocks, std::vector<std::string>& texts) {
  texts.reserve(texts.size() + blocks.size());
  IpAddressRecord record;
  record.family = kAfInet;
  for (const Ipv4Block& block : blocks) {
    record.v4.addr = block.address;
    record.v4.mask = block.length;
    formatCidr(record, texts.emplace_back());
  }
}

template <typename Line>
void compressLines(const std::vector<Line>& input, std::vector<std::string>& passed,
                   std::vector<Ipv4Block>& blocks) {
  std::vector<Ipv4Block> working;
  working.reserve(input.size());
  IpAddressRecord record;
  for (const Line& line : input) {
    if (parseCidr(line, record) && record.family == kAfInet) {
      working.push_back(Ipv4Block{record.v4.addr, record.v4.mask});
    } else {
      passed.emplace_back(line);
    }
  }
  blocks.reserve(blocks.size() + working.size());
  PassGroups groups;
  std::vector<Ipv4Block> next;
  for (uint32_t n = 31; n >= 1 && !working.empty(); --n) {
    next.clear();
    runPass(working, next, blocks, n, groups);
    working.swap(next);
  }
  leaveAfterLastPass(working, blocks);
}

template <typename Line>
bool compressLinesToTexts(const std::vector<Line>& input, std::vector<std::string>& output) {
  try {
    std::vector<Ipv4Block> blocks;
    compressLines(input, output, blocks);
    appendTexts(blocks, output);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool compressCidrList(const std::vector<std::string>& input, std::vector<std::string>& output) {
  return compressLinesToTexts(input, output);
}

bool compressCidrList(const std::vector<std::string_view>& input,
                      std::vector<std::string>& output) {
  return compressLinesToTexts(input, output);
}

bool compressCidrList(const std::vector<std::string_view>& input, std::vector<std::string>& passed,
                      std::vector<Ipv4Block>& blocks) {
  try {
    compressLines(input, passed, blocks);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool mergePass(const std::vector<IpAddressRecord>& working, std::vector<IpAddressRecord>& next,
               std::vector<std::string>& blocks, uint32_t n) {
  if (n < 1 || n > 31) return false;
  std::vector<Ipv4Block> records;
  records.reserve(working.size());
  for (const IpAddressRecord& record : working) {
    records.push_back(Ipv4Block{record.v4.addr, record.v4.mask});
  }
  std::vector<Ipv4Block> merged;
  std::vector<Ipv4Block> left;
  PassGroups groups;
  const bool any = runPass(records, merged, left, n, groups);
  next.reserve(next.size() + merged.size());
  for (const Ipv4Block& block : merged) {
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
