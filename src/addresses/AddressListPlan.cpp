#include "addresses/AddressListPlan.h"

#include <algorithm>
#include <utility>

#include "addresses/CidrCompression.h"

namespace ostra {

namespace {

// The lines go into the set by their keys, so that any accepted way of
// writing an address names the same address.
void moveKeysInto(std::vector<std::string>& lines, ExcludedLines& set) {
  std::string key;
  for (const std::string& line : lines) {
    lineKeyOf(line, key);
    set.insert(key);
  }
  lines.clear();
}

// A failed compression leaves the lines as they are.
void compressInto(std::vector<std::string>& lines, PlannedList& list) {
  if (!compressCidrList(lines, list.compressed)) list.compressed = std::move(lines);
}

}  // namespace

AddressListPlanner::AddressListPlanner(const std::string& exclusionList,
                                       const std::string& forwardingList)
    : excludedNetworks_(1) {
  parseAddress("255.0.0.0/8", excludedNetworks_[0]);
  static_cast<void>(splitAddressList(exclusionList.c_str(), lines_, ExcludedLines()));
  moveKeysInto(lines_, exclusionSet_);
  static_cast<void>(splitAddressList(forwardingList.c_str(), lines_, exclusionSet_));
  moveKeysInto(lines_, forwardingSet_);
}

PlannedList AddressListPlanner::compressGreylist(const std::string& text) {
  PlannedList list;
  lines_.clear();
  if (!splitAddressList(text.c_str(), lines_, exclusionSet_)) return list;
  list.split = true;
  list.linesBefore = static_cast<uint32_t>(lines_.size());
  // Forwarding lines keep their own routes, so they skip the compression.
  std::vector<std::string> forwardingLines;
  if (!forwardingSet_.empty()) forwardingLines.reserve(forwardingSet_.size());
  std::vector<std::string> otherLines;
  otherLines.reserve(lines_.size());
  std::string key;
  for (std::string& line : lines_) {
    bool forwarded = false;
    if (!forwardingSet_.empty()) {
      lineKeyOf(line, key);
      forwarded = forwardingSet_.count(key) != 0;
    }
    if (forwarded) {
      forwardingLines.push_back(std::move(line));
    } else {
      otherLines.push_back(std::move(line));
    }
  }
  lines_.clear();
  compressInto(otherLines, list);
  for (std::string& line : forwardingLines) list.compressed.push_back(std::move(line));
  list.linesAfter = static_cast<uint32_t>(list.compressed.size());
  return list;
}

PlannedList AddressListPlanner::compressBlacklist(const std::string& text) {
  PlannedList list;
  list.kind = ListKind::kBlacklist;
  lines_.clear();
  if (!splitAddressList(text.c_str(), lines_, exclusionSet_)) return list;
  list.split = true;
  list.linesBefore = static_cast<uint32_t>(lines_.size());
  compressInto(lines_, list);
  lines_.clear();
  list.linesAfter = static_cast<uint32_t>(list.compressed.size());
  return list;
}

// The compression leaves its blocks in no useful order. In the table's order
// each look-up of the filing follows the path of the one before, which is
// still cached, and the new entries are allocated in the order in which every
// walk visits them; with hundreds of thousands of entries that saves a cache
// miss per level.
void AddressListPlanner::readLines(PlannedList& list) const {
  std::vector<std::string>& compressed = list.compressed;
  std::sort(compressed.begin(), compressed.end());
  list.lines.reserve(compressed.size());
  std::string canonical;
  for (std::string& line : compressed) {
    IpAddressRecord record;
    if (!parseAddress(line, record)) continue;
    if (isInAnyNetwork(record, excludedNetworks_)) continue;
    if (!formatAddress(record, canonical)) {
      list.unprintable.push_back(std::move(line));
      continue;
    }
    // Only greylist lines are for forwarding.
    const bool forwarded = list.kind == ListKind::kGreylist && forwardingSet_.count(canonical) != 0;
    // The line's buffer serves the next canonical text.
    line.swap(canonical);
    list.lines.push_back(PlannedLine{std::move(line), record, forwarded});
  }
  compressed.clear();
  compressed.shrink_to_fit();
}

}  // namespace ostra
