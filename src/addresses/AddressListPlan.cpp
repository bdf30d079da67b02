#include "addresses/AddressListPlan.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "addresses/CidrCompression.h"

namespace ostra {

namespace {

// The lines go into the set by their keys, so that any accepted way of
// writing an address names the same address.
void moveKeysInto(std::vector<std::string>& lines, ExcludedLines& set,
                  UnreadableLines& unreadable) {
  std::string key;
  for (const std::string& line : lines) {
    if (!lineKeyOf(line, key)) unreadable.add(line);
    set.insert(key);
  }
  lines.clear();
}

// The first lines by their place in the text, of lines kept in two runs
// that are each in the text's order.
void addInTextOrder(UnreadableLines& unreadable, const std::vector<std::string_view>& one,
                    const std::vector<std::string_view>& other, uint32_t count) {
  size_t i = 0;
  size_t j = 0;
  while (unreadable.first.size() < UnreadableLines::kShown &&
         (i < one.size() || j < other.size())) {
    const bool fromOne =
        j == other.size() ||
        (i < one.size() && std::less<const char*>()(one[i].data(), other[j].data()));
    unreadable.first.emplace_back(fromOne ? one[i++] : other[j++]);
  }
  unreadable.count = count;
}

}  // namespace

void UnreadableLines::add(std::string_view line) {
  if (line.empty()) return;
  ++count;
  if (first.size() < kShown) first.emplace_back(line);
}

AddressListPlanner::AddressListPlanner(const std::string& exclusionList,
                                       const std::string& forwardingList)
    : excludedNetworks_(1) {
  parseAddress("255.0.0.0/8", excludedNetworks_[0]);
  static_cast<void>(splitAddressList(exclusionList.c_str(), lines_, ExcludedLines()));
  moveKeysInto(lines_, exclusionSet_, exclusionUnreadable_);
  static_cast<void>(splitAddressList(forwardingList.c_str(), lines_, exclusionSet_));
  moveKeysInto(lines_, forwardingSet_, forwardingUnreadable_);
}

PlannedList AddressListPlanner::compressGreylist(const std::string& text) {
  return compress(text, ListKind::kGreylist);
}

PlannedList AddressListPlanner::compressBlacklist(const std::string& text) {
  return compress(text, ListKind::kBlacklist);
}

// Room for every line is made at once, so that a list of many empty or
// unreadable lines costs a view each and no growth.
PlannedList AddressListPlanner::compress(const std::string& text, ListKind kind) {
  PlannedList list;
  list.kind = kind;
  lines_ = std::vector<std::string>();
  const ExcludedLines& forwardingSet = kind == ListKind::kGreylist ? forwardingSet_ : ExcludedLines();
  Ipv4BlockList blocks;
  try {
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    list.passed.reserve(lines);
    blocks.reserve(lines);
    if (!forwardingSet.empty()) list.forwarding.reserve(forwardingSet.size());
    std::string key;
    IpAddressRecord record;
    forEachListLine(text, exclusionSet_, [&](std::string_view line) {
      ++list.linesBefore;
      // Forwarding lines keep their own routes, so they skip the compression.
      if (!forwardingSet.empty()) {
        lineKeyOf(line, key);
        if (forwardingSet.count(key) != 0) {
          list.forwarding.push_back(line);
          return;
        }
      }
      Ipv4Block block;
      if (readIpv4BlockQuickly(line, block)) {
        blocks.add(block);
      } else if (parseCidr(line, record) && record.family == kAfInet) {
        blocks.add(Ipv4Block{record.v4.addr, record.v4.mask});
      } else {
        list.passed.push_back(line);  // compressCidrList passes it through
      }
    });
  } catch (const std::bad_alloc&) {
    return PlannedList{};  // as a failed split: not given
  }
  list.split = true;
  // A failed compression leaves the blocks as they were read, as it leaves
  // lines uncompressed.
  try {
    blocks.compress(list.blocks);
  } catch (const std::bad_alloc&) {
    list.blocks.clear();
    blocks.takeAll(list.blocks);
  }
  list.linesAfter =
      static_cast<uint32_t>(list.passed.size() + list.blocks.size() + list.forwarding.size());
  return list;
}

// The lines to file go in the table's order: each look-up of the filing
// then follows the path of the one before, which is still cached, and the
// new entries are allocated in the order in which every walk visits them;
// with hundreds of thousands of entries that saves a cache miss per level.
void AddressListPlanner::readLines(PlannedList& list) const {
  // Lines that pass through the compression seldom read (they are IPv6,
  // empty or unreadable), so only the others have room made for them.
  list.lines.reserve(list.blocks.size() + list.forwarding.size());
  std::string canonical;
  // The lines that do not read: the first few of each run, and their count.
  std::vector<std::string_view> unreadable[2];
  uint32_t unreadableCount = 0;
  auto read = [&](std::string_view line, size_t run) {
    IpAddressRecord record;
    if (!parseAddress(line, record)) {
      if (!line.empty()) {
        ++unreadableCount;
        if (unreadable[run].size() < UnreadableLines::kShown) unreadable[run].push_back(line);
      }
      return;
    }
    if (isInAnyNetwork(record, excludedNetworks_)) return;
    if (!formatAddress(record, canonical)) {
      list.unprintable.emplace_back(line);
      return;
    }
    // Only greylist lines are for forwarding.
    const bool forwarded = list.kind == ListKind::kGreylist && forwardingSet_.count(canonical) != 0;
    list.lines.push_back(PlannedLine{CanonicalText(canonical), record, forwarded});
  };
  for (const std::string_view line : list.passed) read(line, 0);
  for (const std::string_view line : list.forwarding) read(line, 1);
  // Both runs are views into the list's text, in its order.
  addInTextOrder(list.unreadable, unreadable[0], unreadable[1], unreadableCount);
  IpAddressRecord block;
  block.family = kAfInet;
  std::string text;
  for (const Ipv4Block& left : list.blocks) {
    block.v4.addr = left.address;
    block.v4.mask = left.length;
    formatCidr(block, text);
    read(text, 0);
  }
  list.passed = std::vector<std::string_view>();
  list.forwarding = std::vector<std::string_view>();
  list.blocks = std::vector<Ipv4Block>();
  std::sort(list.lines.begin(), list.lines.end(),
            [](const PlannedLine& a, const PlannedLine& b) { return a.key < b.key; });
}

}  // namespace ostra
