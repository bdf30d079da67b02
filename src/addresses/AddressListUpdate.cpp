// The address-list update: the host's four lists become the Blocker's
// filterEntries, and the rules are applied to match.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"
#include "blocker/Blocker.h"
#include "blocker/WorkerScope.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// Files the lines of one list under their canonical texts.
class ListFiler {
 public:
  ListFiler(Blocker& blocker, uint32_t generation, const ExcludedLines& forwardingSet,
            const std::vector<IpAddressRecord>& excludedNetworks)
      : blocker_(blocker),
        generation_(generation),
        forwardingSet_(forwardingSet),
        excludedNetworks_(excludedNetworks) {}

  void file(const std::string& line, bool blacklist) {
    IpAddressRecord record;
    if (!parseAddress(line, record)) return;
    if (isInAnyNetwork(record, excludedNetworks_)) return;
    if (!formatAddress(record, canonical_)) {
      blocker_.tracer().error(
          u"we were able to convert '%S' to its binary representation, but failed to convert "
          u"back?",
          line.c_str());
      return;
    }
    const bool forwarding = !blacklist && forwardingSet_.count(canonical_) != 0;
    FilterEntries& entries = blocker_.filterEntries;
    const auto place = entries.lower_bound(canonical_);
    if (place != entries.end() && place->first == canonical_) {
      IpFilterInfo& entry = *place->second;
      entry.listGeneration = generation_;
      entry.clear(kStale);
      if (blacklist) {
        entry.set(kBlacklisted);
      } else {
        entry.clear(kBlacklisted);
        if (forwarding) entry.set(kKeepRouted);
      }
      return;
    }
    // Built in place: the entry's condition points into it.
    auto entry = std::make_shared<IpFilterInfo>(record, generation_);
    if (blacklist) {
      entry->set(kBlacklisted);
    } else if (forwarding) {
      entry->set(kKeepRouted);
    }
    entries.emplace_hint(place, canonical_, std::move(entry));
  }

 private:
  Blocker& blocker_;
  const uint32_t generation_;
  const ExcludedLines& forwardingSet_;
  const std::vector<IpAddressRecord>& excludedNetworks_;
  std::string canonical_;
};

// The compression leaves its blocks in no useful order. In the table's order
// each look-up follows the path of the one before, which is still cached, and
// the new entries are allocated in the order in which every walk visits them;
// with hundreds of thousands of entries that saves a cache miss per level.
void fileInKeyOrder(std::vector<std::string>& lines, ListFiler& filer, bool blacklist) {
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) filer.file(line, blacklist);
}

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

}  // namespace

void Blocker::setAddressLists(const char* blacklist, const char* greylist,
                              const char* exclusionList, const char* forwardingList) {
  static constexpr char kName[] = "Blocker::setAddressLists";
  ScopeTrace scope(this, kName, platform.kernel);
  try {
    std::string black = blacklist != nullptr ? blacklist : "";
    std::string grey = greylist != nullptr ? greylist : "";
    std::string exclusion = exclusionList != nullptr ? exclusionList : "";
    std::string forwarding = forwardingList != nullptr ? forwardingList : "";
    static_cast<void>(  // Stopping or stopped (5023): the request is dropped.
        taskThread.schedule("set address lists", Wait::kNo,
                            [this, black = std::move(black), grey = std::move(grey),
                             exclusion = std::move(exclusion), forwarding = std::move(forwarding)] {
                              scheduledSetAddressLists(black, grey, exclusion, forwarding);
                            }));
  } catch (const std::bad_alloc&) {
    tracer_.error(u"%S - memory allocation error", kName);
  }
}

void Blocker::scheduledSetAddressLists(const std::string& blacklist, const std::string& greylist,
                                       const std::string& exclusionList,
                                       const std::string& forwardingList) {
  WorkerScope scope(*this, "Blocker::scheduledSetAddressLists");
  if (!scope.onWorker() || !scope.initialized()) return;
  try {
    listGeneration = listGeneration == 1 ? 0 : 1;
    const uint32_t generation = listGeneration;

    std::vector<IpAddressRecord> excludedNetworks(1);
    parseAddress("255.0.0.0/8", excludedNetworks[0]);

    // One vector of lines, reserved by the first split, serves every list.
    std::vector<std::string> lines;
    ExcludedLines exclusionSet;
    splitAddressList(exclusionList.c_str(), lines, ExcludedLines());
    moveKeysInto(lines, exclusionSet);
    ExcludedLines forwardingSet;
    splitAddressList(forwardingList.c_str(), lines, exclusionSet);
    moveKeysInto(lines, forwardingSet);

    ListFiler filer(*this, generation, forwardingSet, excludedNetworks);

    if (splitAddressList(greylist.c_str(), lines, exclusionSet)) {
      const uint32_t before = static_cast<uint32_t>(lines.size());
      // Forwarding lines keep their own routes, so they skip the compression.
      std::vector<std::string> forwardingLines;
      if (!forwardingSet.empty()) forwardingLines.reserve(forwardingSet.size());
      std::vector<std::string> otherLines;
      otherLines.reserve(lines.size());
      std::string key;
      for (std::string& line : lines) {
        bool forwarded = false;
        if (!forwardingSet.empty()) {
          lineKeyOf(line, key);
          forwarded = forwardingSet.count(key) != 0;
        }
        if (forwarded) {
          forwardingLines.push_back(std::move(line));
        } else {
          otherLines.push_back(std::move(line));
        }
      }
      std::vector<std::string> compressed;
      if (!compressCidrList(otherLines, compressed)) compressed = std::move(otherLines);
      for (std::string& line : forwardingLines) compressed.push_back(std::move(line));
      tracer_.notice(
          u"greylist before cidr compression: %u entries, after cidr compression: %u "
          u"entries",
          before, static_cast<uint32_t>(compressed.size()));
      fileInKeyOrder(compressed, filer, false);
    }
    lines.clear();

    if (splitAddressList(blacklist.c_str(), lines, exclusionSet)) {
      const uint32_t before = static_cast<uint32_t>(lines.size());
      std::vector<std::string> compressed;
      if (!compressCidrList(lines, compressed)) compressed = std::move(lines);
      tracer_.notice(
          u"blacklist before cidr compression: %u entries, after cidr compression: %u "
          u"entries",
          before, static_cast<uint32_t>(compressed.size()));
      fileInKeyOrder(compressed, filer, true);
    }
    lines.clear();

    for (auto& [text, entry] : filterEntries) {
      if (!entry->has(kStale) && entry->listGeneration != generation) entry->set(kStale);
    }

    static_cast<void>(applyRules());
  } catch (const std::bad_alloc&) {
    tracer_.error(u"memory allocation failure; disabling ip blocking...");
    scheduledDisable();
  }
}

}  // namespace ostra
