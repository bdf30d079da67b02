#include "addresses/CidrCompression.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <new>
#include <utility>

#include "addresses/NumericAddress.h"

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
  Ipv4BlockList working;
  working.reserve(input.size());
  IpAddressRecord record;
  for (const Line& line : input) {
    Ipv4Block block;
    if (readIpv4BlockQuickly(line, block)) {
      working.add(block);
    } else if (parseCidr(line, record) && record.family == kAfInet) {
      working.add(Ipv4Block{record.v4.addr, record.v4.mask});
    } else {
      passed.emplace_back(line);
    }
  }
  blocks.reserve(blocks.size() + working.size());
  working.compress(blocks);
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

// Sorts blocks stably by a key of `keyBits` bits that `keyOf` draws from
// each, with counting passes over 11-bit digits of the key from the least
// significant one; `scratch` is the sorting's second buffer. One walk counts
// every digit, and a digit that every block shares takes no pass.
template <typename Key>
void sortBlocks(std::vector<uint64_t>& blocks, std::vector<uint64_t>& scratch, uint32_t keyBits,
                Key keyOf) {
  constexpr uint32_t kBits = 11;
  constexpr size_t kDigits = size_t{1} << kBits;
  const uint32_t passes = (keyBits + kBits - 1) / kBits;
  std::vector<size_t> starts(passes * kDigits, 0);
  for (const uint64_t block : blocks) {
    const uint64_t key = keyOf(block);
    for (uint32_t pass = 0; pass < passes; ++pass) {
      ++starts[pass * kDigits + ((key >> (pass * kBits)) & (kDigits - 1))];
    }
  }
  for (uint32_t pass = 0; pass < passes; ++pass) {
    size_t* const counts = starts.data() + pass * kDigits;
    if (std::count(counts, counts + kDigits, blocks.size()) == 1) continue;
    size_t start = 0;
    for (size_t digit = 0; digit < kDigits; ++digit) start += std::exchange(counts[digit], start);
    scratch.resize(blocks.size());
    const uint32_t shift = pass * kBits;
    for (const uint64_t block : blocks) {
      scratch[counts[(keyOf(block) >> shift) & (kDigits - 1)]++] = block;
    }
    blocks.swap(scratch);
  }
}

uint32_t addressOf(uint64_t block) { return static_cast<uint32_t>(block >> 8); }
uint32_t lengthOf(uint64_t block) { return static_cast<uint32_t>(block & 0xFF); }
uint32_t networkOf(uint64_t block) { return addressOf(block) & parentMask(lengthOf(block)); }

// The networks of one length in address order, each once: those of the
// list's blocks of that length (the first of equal ones, which keeps its host
// bits) merged with the parents that the length below made (host bits clear).
// A block of the list comes before an equal parent, as the list's blocks come
// before the parents in the working list of a pass, so it is the one kept.
class LevelNetworks {
 public:
  LevelNetworks(const uint64_t* blocks, const uint64_t* blocksEnd,
                const std::vector<uint32_t>& parents)
      : block_(blocks),
        blocksEnd_(blocksEnd),
        parent_(parents.data()),
        parentsEnd_(parents.data() + parents.size()) {}

  // False at the end; else the network and the address that it leaves with.
  bool next(uint32_t& network, uint32_t& address) {
    const bool fromBlocks = block_ != blocksEnd_;
    const bool fromParents = parent_ != parentsEnd_;
    if (!fromBlocks && !fromParents) return false;
    if (fromBlocks && (!fromParents || networkOf(*block_) <= *parent_)) {
      network = networkOf(*block_);
      address = addressOf(*block_);
    } else {
      network = *parent_;
      address = network;
    }
    while (block_ != blocksEnd_ && networkOf(*block_) == network) ++block_;
    while (parent_ != parentsEnd_ && *parent_ == network) ++parent_;
    return true;
  }

 private:
  const uint64_t* block_;
  const uint64_t* blocksEnd_;
  const uint32_t* parent_;
  const uint32_t* parentsEnd_;
};

}  // namespace

bool readIpv4BlockQuickly(std::string_view text, Ipv4Block& block) {
  // A prefix of one or two digits puts the "/" second or third from the end;
  // any other text with a "/" fails to read as an address and is left to
  // parseCidr. readIpv4 reads the address without branching on its digits.
  const size_t n = text.size();
  size_t digits = 0;
  if (n >= 2 && text[n - 2] == '/') {
    digits = 1;
  } else if (n >= 3 && text[n - 3] == '/') {
    digits = 2;
  }
  const size_t addressSize = digits == 0 ? n : n - digits - 1;
  uint8_t bytes[4];
  if (!readIpv4(text.substr(0, addressSize), bytes)) return false;
  uint32_t length = 32;
  if (digits != 0) {
    const unsigned high = static_cast<unsigned>(text[n - digits] - '0');
    const unsigned low = static_cast<unsigned>(text[n - 1] - '0');
    if (high > 9 || low > 9) return false;
    length = digits == 1 ? low : high * 10 + low;
    if (length > 32) return false;
  }
  block.address = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                  static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  block.length = length;
  return true;
}

void Ipv4BlockList::compress(std::vector<Ipv4Block>& left) {
  {
    // By network, then by length: the blocks of one length lie together, in
    // address order, and equal ones in the order of their lines.
    std::vector<uint64_t> scratch;
    sortBlocks(blocks_, scratch, 32, networkOf);
    sortBlocks(blocks_, scratch, 6, lengthOf);
  }
  // Where each length's blocks begin.
  size_t begin[34] = {};
  for (const uint64_t block : blocks_) ++begin[lengthOf(block) + 1];
  std::partial_sum(std::begin(begin), std::end(begin), std::begin(begin));

  std::vector<uint32_t> parents;
  std::vector<uint32_t> nextParents;
  // The pass for parent length n takes the networks of length n + 1: a
  // network whose sibling is there makes their parent, any other one leaves.
  // Length 1 has no pass: its networks leave, each once.
  for (uint32_t length = 32; length >= 1; --length) {
    const uint32_t halfBit = 1u << (32 - length);
    LevelNetworks networks(blocks_.data() + begin[length], blocks_.data() + begin[length + 1],
                           parents);
    nextParents.clear();
    uint32_t network = 0;
    uint32_t address = 0;
    bool pending = networks.next(network, address);
    while (pending) {
      uint32_t following = 0;
      uint32_t followingAddress = 0;
      const bool more = networks.next(following, followingAddress);
      if (length > 1 && more && (network & halfBit) == 0 && following == (network | halfBit)) {
        nextParents.push_back(network);
        pending = networks.next(network, address);
        continue;
      }
      left.push_back(Ipv4Block{address, length});
      network = following;
      address = followingAddress;
      pending = more;
    }
    parents.swap(nextParents);
  }
  // A /0 block prints without a suffix and is read back as its single
  // address, so it leaves once per address.
  std::vector<uint32_t> whole;
  for (size_t k = begin[0]; k < begin[1]; ++k) whole.push_back(addressOf(blocks_[k]));
  std::sort(whole.begin(), whole.end());
  whole.erase(std::unique(whole.begin(), whole.end()), whole.end());
  for (const uint32_t address : whole) left.push_back(Ipv4Block{address, 0});
  blocks_.clear();
  blocks_.shrink_to_fit();
}

void Ipv4BlockList::takeAll(std::vector<Ipv4Block>& blocks) {
  blocks.reserve(blocks.size() + blocks_.size());
  for (const uint64_t block : blocks_) {
    blocks.push_back(Ipv4Block{addressOf(block), lengthOf(block)});
  }
  blocks_.clear();
  blocks_.shrink_to_fit();
}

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
