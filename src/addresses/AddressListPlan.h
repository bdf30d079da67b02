// The address-list update before it touches any entry: from the host's list
// texts, the lines of the greylist and the blacklist to file under their
// canonical texts, in the order of filing, with what their notices report.
// Nothing here knows the entries filed now; the Blocker applies each list's
// plan to them (it finds or makes the entry of each line) and marks stale
// every entry that no line named.
//
// A list is planned in two steps, so that its notice can be traced between
// them: reading an IPv6 line prints a notice on the standard output, and the
// compression reads the list before the lines are read for filing.
#ifndef OSTRA_ADDRESSES_ADDRESSLISTPLAN_H_
#define OSTRA_ADDRESSES_ADDRESSLISTPLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/CanonicalText.h"
#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"

namespace ostra {

// One line to file.
struct PlannedLine {
  CanonicalText key;       // the canonical text
  IpAddressRecord record;  // mask form, as read
  bool forwarded = false;  // a greylist line that keeps a route of its own
};

enum class ListKind { kGreylist, kBlacklist };

// The lines of one list that do not read as an address, which the update
// skips: how many, and the first few of them in the list's order. Empty
// lines are not counted.
struct UnreadableLines {
  static constexpr size_t kShown = 3;
  uint32_t count = 0;
  std::vector<std::string> first;  // at most kShown, copied

  // Counts a line; in the list's order, so the first ones are kept.
  void add(std::string_view line);
};

// The greylist or the blacklist.
struct PlannedList {
  ListKind kind = ListKind::kGreylist;
  // False when the text could not be split: the list then counts as not
  // given, has no notice and files nothing.
  bool split = false;
  // What the notice reports: the lines before the compression (lines that
  // will not read or lie in 255.0.0.0/8 included) and after it.
  uint32_t linesBefore = 0;
  uint32_t linesAfter = 0;
  // After the compression, the compressed lines; after readLines, none.
  // Nothing of a line is copied: the lines that pass through the compression
  // and the forwarding lines are views into the list's text, which outlives
  // the plan, and the IPv4 blocks that leave it are 8 bytes each.
  std::vector<std::string_view> passed;
  std::vector<std::string_view> forwarding;
  std::vector<Ipv4Block> blocks;
  // After readLines: the lines that read, print back and lie outside
  // 255.0.0.0/8, in the order of their keys, the lines that read but did
  // not print back, and the lines that did not read.
  std::vector<PlannedLine> lines;
  std::vector<std::string> unprintable;
  UnreadableLines unreadable;
};

// The splitting and the compression absorb a shortage of memory themselves;
// elsewhere it throws std::bad_alloc.
class AddressListPlanner {
 public:
  // Splits the exclusion list, then the forwarding list without excluded
  // lines; whatever was split is used.
  AddressListPlanner(const std::string& exclusionList, const std::string& forwardingList);

  // Splits a list, leaving out excluded lines, and compresses it. Forwarding
  // lines of the greylist skip the compression. The text must outlive the
  // plan.
  PlannedList compressGreylist(const std::string& text);
  PlannedList compressBlacklist(const std::string& text);

  // Reads the compressed lines of the list into the lines to file.
  void readLines(PlannedList& list) const;

  // The lines of the exclusion and the forwarding list that do not read;
  // they match only a line of the same text, which does not read either.
  const UnreadableLines& unreadableExclusionLines() const { return exclusionUnreadable_; }
  const UnreadableLines& unreadableForwardingLines() const { return forwardingUnreadable_; }

 private:
  std::vector<IpAddressRecord> excludedNetworks_;
  ExcludedLines exclusionSet_;
  ExcludedLines forwardingSet_;
  UnreadableLines exclusionUnreadable_;
  UnreadableLines forwardingUnreadable_;
  // One vector of lines, reserved by the first split, serves both small
  // lists; the greylist and the blacklist are read in place.
  std::vector<std::string> lines_;

  PlannedList compress(const std::string& text, ListKind kind);
};

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_ADDRESSLISTPLAN_H_
