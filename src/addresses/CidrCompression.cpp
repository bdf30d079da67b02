#include "addresses/CidrCompression.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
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

// A block's address above, its length in the low byte.
uint32_t addressOf(uint64_t block) { return static_cast<uint32_t>(block >> 8); }
uint32_t lengthOf(uint64_t block) { return static_cast<uint32_t>(block & 0xFF); }
uint32_t networkOf(uint64_t block) { return addressOf(block) & parentMask(lengthOf(block)); }
// The order of the sweep: by network, then by length.
uint64_t sweepKeyOf(uint64_t block) {
  return uint64_t{networkOf(block)} << 6 | lengthOf(block);
}

// Sorts stably by the 27 low bits of the sweep key with counting passes over
// 9-bit digits from the least significant one; a digit that every block
// shares takes no pass, and a short run is sorted by insertion.
void sortLowDigits(uint64_t* blocks, size_t count, std::vector<uint64_t>& scratch) {
  // A share's blocks agree in the key's 11 high bits.
  if (count < 2) return;
  if (count <= 48) {
    for (size_t k = 1; k < count; ++k) {
      const uint64_t block = blocks[k];
      const uint64_t key = sweepKeyOf(block);
      size_t j = k;
      for (; j > 0 && sweepKeyOf(blocks[j - 1]) > key; --j) blocks[j] = blocks[j - 1];
      blocks[j] = block;
    }
    return;
  }
  constexpr uint32_t kBits = 9;
  constexpr size_t kDigits = size_t{1} << kBits;
  size_t counts[3][kDigits] = {};
  for (size_t k = 0; k < count; ++k) {
    const uint64_t key = sweepKeyOf(blocks[k]);
    ++counts[0][key & (kDigits - 1)];
    ++counts[1][(key >> kBits) & (kDigits - 1)];
    ++counts[2][(key >> (2 * kBits)) & (kDigits - 1)];
  }
  uint64_t* from = blocks;
  uint64_t* to = scratch.data();
  for (uint32_t pass = 0; pass < 3; ++pass) {
    size_t* const digitCounts = counts[pass];
    if (std::count(digitCounts, digitCounts + kDigits, count) == 1) continue;
    size_t start = 0;
    for (size_t digit = 0; digit < kDigits; ++digit) {
      start += std::exchange(digitCounts[digit], start);
    }
    const uint32_t shift = pass * kBits;
    for (size_t k = 0; k < count; ++k) {
      to[digitCounts[(sweepKeyOf(from[k]) >> shift) & (kDigits - 1)]++] = from[k];
    }
    std::swap(from, to);
  }
  if (from != blocks) std::copy(from, from + count, blocks);
}

}  // namespace

void sortSweepShare(uint64_t* blocks, size_t count, std::vector<uint64_t>& scratch) {
  sortLowDigits(blocks, count, scratch);
}

void sortForSweep(std::vector<uint64_t>& blocks) {
  // Distributed by the 11 high bits of the key first, each share then fits
  // in the cache for its passes over the other 27 bits. Every allocation is
  // made before the blocks are given up, so a shortage of memory leaves them.
  constexpr size_t kShares = kSweepShares;
  std::vector<size_t> starts(kShares + 1, 0);
  for (const uint64_t block : blocks) ++starts[sweepShareOf(block) + 1];
  size_t largest = 0;
  for (const size_t count : starts) largest = std::max(largest, count);
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<uint64_t> sorted(blocks.size());
  std::vector<uint64_t> scratch(largest > 48 ? largest : 0);
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  for (const uint64_t block : blocks) sorted[next[sweepShareOf(block)]++] = block;
  std::vector<uint64_t>().swap(blocks);
  for (size_t share = 0; share < kShares; ++share) {
    sortLowDigits(sorted.data() + starts[share], starts[share + 1] - starts[share], scratch);
  }
  blocks.swap(sorted);
}

Ipv4BlockSweep::Ipv4BlockSweep(std::vector<Ipv4Block>& left) : left_(left) {}

Ipv4BlockSweep::Ipv4BlockSweep(std::vector<Ipv4Block>& left, uint32_t network, uint32_t length)
    : left_(left) {
  restart(network, length);
}

void Ipv4BlockSweep::add(uint32_t address, uint32_t length) {
  if (length == 0) {
    whole_.push_back(address);
    return;
  }
  const uint32_t mask = parentMask(length);
  const uint32_t network = address & mask;
  if (length == 32 && depth_ > 0) {
    // Two neighbouring hosts that make a /31 are its two present halves at
    // once: nothing else can lie in it after the first of them, unless the
    // /31 itself was a block before them.
    Frame& top = frames_[depth_];
    if (top.length == 32 && (top.network ^ network) == 1 && (top.network & 1) == 0 &&
        frames_[depth_ - 1].length != 31) {
      const Child left{true, top.address, top.start};
      top = Frame{top.network, parentMask(31), 31, top.network, false, left,
                  Child{true, address, left_.size()}, top.start};
      return;
    }
  }
  // Every frame that does not hold the block is complete. The sweep's node
  // holds every block.
  for (;;) {
    const Frame& top = frames_[depth_];
    if ((network & top.mask) == top.network && length >= top.length) break;
    // The deepest node that holds both; in this order the block is never one
    // that holds the frame's node.
    close(static_cast<uint32_t>(std::countl_zero(top.network ^ network)));
  }
  Frame& top = frames_[depth_];
  if (top.length == length) {
    // An equal block: the first one's address leaves. Only the node of a
    // sweep can be met here before its first block.
    if (!top.input) {
      top.input = true;
      top.address = address;
    }
    return;
  }
  Frame& frame = frames_[++depth_];
  frame.network = network;
  frame.mask = mask;
  frame.length = length;
  frame.address = address;
  frame.input = true;
  frame.left.present = false;
  frame.right.present = false;
  frame.start = left_.size();
}

void Ipv4BlockSweep::restart(uint32_t network, uint32_t length) {
  frames_[0] = Frame{network, parentMask(length), length, network, false, {}, {}, left_.size()};
}

Ipv4BlockSweep::Node Ipv4BlockSweep::finish() {
  while (depth_ > 0) close(kNoBlock);
  const Node node = closeRoot();
  std::sort(whole_.begin(), whole_.end());
  whole_.erase(std::unique(whole_.begin(), whole_.end()), whole_.end());
  for (const uint32_t address : whole_) left_.push_back(Ipv4Block{address, 0});
  whole_.clear();
  return node;
}

void Ipv4BlockSweep::leave(const Child& child, uint32_t length) {
  if (child.start == left_.size()) {
    left_.push_back(Ipv4Block{child.address, length});
  } else {
    left_.insert(left_.begin() + static_cast<std::ptrdiff_t>(child.start),
                 Ipv4Block{child.address, length});
  }
}

// A node is complete: its children are decided, and what it is goes to its
// parent. `divergence` is the length of the deepest node that holds it and
// the next block, or kNoBlock.
void Ipv4BlockSweep::close(uint32_t divergence) {
  const Frame& frame = frames_[depth_--];
  Child self{frame.input, frame.address, frame.start};
  if (frame.left.present && frame.right.present) {
    self.present = true;
  } else {
    if (frame.right.present) leave(frame.right, frame.length + 1);
    if (frame.left.present) leave(frame.left, frame.length + 1);
  }
  const uint32_t parentLength = frame.length - 1;
  Frame& top = frames_[depth_];
  if (top.length == parentLength) {
    ((frame.network >> (32 - frame.length)) & 1 ? top.right : top.left) = self;
  } else if (divergence == parentLength) {
    // The next block lies in the other half of the parent, which no frame
    // stood for while this half alone held blocks.
    const uint32_t mask = parentMask(parentLength);
    const uint32_t network = frame.network & mask;
    frames_[++depth_] = Frame{network, mask, parentLength, network, false, self, {}, self.start};
  } else if (self.present) {
    leave(self, frame.length);  // no block lies in the other half
  }
}

// The sweep's node: the two halves of the address space are never merged;
// those of any other node are when both are present.
Ipv4BlockSweep::Node Ipv4BlockSweep::closeRoot() {
  Frame& root = frames_[0];
  const bool both = root.length > 0 && root.left.present && root.right.present;
  if (!both) {
    if (root.right.present) leave(root.right, root.length + 1);
    if (root.left.present) leave(root.left, root.length + 1);
  }
  const Node node{root.input || both, root.address};
  restart(root.network, root.length);
  return node;
}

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

namespace {

// The value of `count` (1..3) decimal digits at `text`, read from the four
// bytes there at once; of no use for another count.
uint32_t octetValue(const char* text, uint32_t count) {
  uint32_t bytes;
  std::memcpy(&bytes, text, 4);  // the first character in the lowest byte
  // The leading digits as the low digits of four, zeros before them; a
  // borrow of the subtraction runs only from the bytes after them.
  const uint32_t aligned = static_cast<uint32_t>(uint64_t{bytes - 0x30303030u}
                                                 << (32 - 8 * std::min(count, 4u)));
  const uint32_t pairs = aligned * 10 + (aligned >> 8);  // in the first and third byte
  return (pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF);
}

// The prefix length and the line's end after the address, which ends at `p`.
const char* readPrefixAndEnd(const char* p, bool ok, uint32_t address, Ipv4Block& block) {
  uint32_t length = 32;
  if (*p == '/') {
    const uint32_t high = static_cast<uint32_t>(static_cast<unsigned char>(p[1])) - '0';
    const uint32_t low = static_cast<uint32_t>(static_cast<unsigned char>(p[2])) - '0';
    const bool two = low <= 9;
    length = two ? high * 10 + low : high;
    ok &= (high <= 9) & (length <= 32);
    p += two ? 3 : 2;
  }
  p += *p == '\r';
  if (!ok || *p != '\n') return nullptr;
  block.address = address;
  block.length = length;
  return p + 1;
}

}  // namespace

#if defined(__SSE2__)

const char* readIpv4BlockLine(const char* text, Ipv4Block& block) {
  // The sixteen bytes at the start at once: which are digits and which are
  // dots. The address ends at the first that is neither, after three dots
  // that part octets of one to three digits.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const __m128i isDot = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
  const auto digitBits = static_cast<uint32_t>(_mm_movemask_epi8(isDigit));
  const auto dotBits = static_cast<uint32_t>(_mm_movemask_epi8(isDot));
  const auto end = static_cast<uint32_t>(std::countr_zero(~(digitBits | dotBits) | 0x10000u));
  // Without three dots, a missing one is at 32 and its octets' counts are
  // out of range.
  uint32_t dots = dotBits & ((1u << end) - 1);
  const auto first = static_cast<uint32_t>(std::countr_zero(dots));
  dots &= dots - 1;
  const auto second = static_cast<uint32_t>(std::countr_zero(dots));
  dots &= dots - 1;
  const auto third = static_cast<uint32_t>(std::countr_zero(dots));
  dots &= dots - 1;
  // A missing dot's octet is read from within the sixteen bytes.
  const uint32_t starts[4] = {0, std::min(first + 1, 15u), std::min(second + 1, 15u),
                              std::min(third + 1, 15u)};
  const uint32_t counts[4] = {first, second - first - 1, third - second - 1, end - third - 1};
  bool ok = dots == 0;
  uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    const uint32_t count = counts[octet];
    const uint32_t value = octetValue(text + starts[octet], count);
    ok &= (count - 1 < 3) & !((count > 1) & (text[starts[octet]] == '0')) & (value <= 255);
    address = address << 8 | (value & 0xFF);
  }
  return readPrefixAndEnd(text + end, ok, address, block);
}

#else

const char* readIpv4BlockLine(const char* text, Ipv4Block& block) {
  // Each octet is read from the four bytes at its start at once: how many
  // digits lead them, and their value, with no branch on the digits; the
  // checks are collected. The position moves over digits and dots only, so
  // it never passes the end.
  const char* p = text;
  bool ok = true;
  uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    uint32_t bytes;
    std::memcpy(&bytes, p, 4);  // the first character in the lowest byte
    const uint32_t digits = bytes - 0x30303030u;
    // The high bit of each byte that is no digit.
    const uint32_t others = (digits | (digits + 0x76767676u)) & 0x80808080u;
    const uint32_t count =
        static_cast<uint32_t>(std::countr_zero(uint64_t{others} | uint64_t{1} << 32)) >> 3;
    const uint32_t value = octetValue(p, count);
    ok &= (count - 1 < 3) & !((count > 1) & ((digits & 0xFF) == 0)) & (value <= 255);
    address = address << 8 | (value & 0xFF);
    p += count;
    if (octet < 3) {
      const bool dot = *p == '.';
      ok &= dot;
      p += dot;
    }
  }
  return readPrefixAndEnd(p, ok, address, block);
}

#endif

void Ipv4BlockList::append(Ipv4BlockList& other) {
  if (other.keyed_) {
    sorted_ = sorted_ && other.sorted_ && (!keyed_ || other.firstKey_ >= lastKey_);
    if (!keyed_) firstKey_ = other.firstKey_;
    keyed_ = true;
    lastKey_ = other.lastKey_;
  }
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  other = Ipv4BlockList();
}

void Ipv4BlockList::compress(std::vector<Ipv4Block>& left) {
  if (!sorted_) sortForSweep(blocks_);
  Ipv4BlockSweep sweep(left);
  for (const uint64_t block : blocks_) sweep.add(addressOf(block), lengthOf(block));
  sweep.finish();
  *this = Ipv4BlockList();
}

void Ipv4BlockList::takeAll(std::vector<Ipv4Block>& blocks) {
  blocks.reserve(blocks.size() + blocks_.size());
  for (const uint64_t block : blocks_) {
    blocks.push_back(Ipv4Block{addressOf(block), lengthOf(block)});
  }
  *this = Ipv4BlockList();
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
