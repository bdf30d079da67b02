// The address-list update: the host's four lists are planned into the lines
// of the greylist and the blacklist, which are filed into the entry table, and
// the rules are applied to match.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "addresses/AddressListPlan.h"
#include "blocker/Blocker.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// The most characters of a skipped line that its notice shows.
constexpr size_t kShownLineLength = 60;

// A skipped line as its notice shows it: quoted, cut when long, and with
// each byte that is no printable ASCII written as \xHH, so that a blank, a
// tab or a byte-order mark shows where it stands.
void appendShownLine(std::string& shown, std::string_view line) {
  shown += '\'';
  size_t characters = 0;
  for (const char c : line) {
    if (characters == kShownLineLength) {
      shown += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
    ++characters;
  }
  shown += '\'';
}

}  // namespace

void Blocker::updateAddressLists(const std::string& blacklist, const std::string& greylist,
                                 const std::string& exclusionList,
                                 const std::string& forwardingList) {
  static constexpr char kScope[] = "Blocker::scheduledSetAddressLists";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope) || !initialized(kScope)) return;
  try {
    entryTable_.beginUpdate();
    AddressListPlanner planner(exclusionList, forwardingList);
    UnreadableLines greyUnreadable;
    UnreadableLines blackUnreadable;
    {
      PlannedList list = planner.compressGreylist(greylist);
      if (list.split) {
        tracer_.notice(
            u"greylist before cidr compression: %u entries, after cidr compression: %u "
            u"entries",
            list.linesBefore, list.linesAfter);
        planner.readLines(list);
        fileList(list);
        greyUnreadable = std::move(list.unreadable);
      }
    }
    {
      PlannedList list = planner.compressBlacklist(blacklist);
      if (list.split) {
        tracer_.notice(
            u"blacklist before cidr compression: %u entries, after cidr compression: %u "
            u"entries",
            list.linesBefore, list.linesAfter);
        planner.readLines(list);
        fileList(list);
        blackUnreadable = std::move(list.unreadable);
      }
    }
    entryTable_.markUnlisted();
    static_cast<void>(applyRules());
    // A typo in a list would otherwise go unseen: each list tells its skipped lines.
    traceUnreadableLines("blacklist", blackUnreadable);
    traceUnreadableLines("greylist", greyUnreadable);
    traceUnreadableLines("exclusion list", planner.unreadableExclusionLines());
    traceUnreadableLines("forwarding list", planner.unreadableForwardingLines());
  } catch (const std::bad_alloc&) {
    tracer_.error(u"memory allocation failure; disabling ip blocking...");
    disableRules();
  }
}

void Blocker::fileList(PlannedList& list) {
  for (const std::string& line : list.unprintable) {
    tracer_.error(
        u"we were able to convert '%S' to its binary representation, but failed to convert "
        u"back?",
        line.c_str());
  }
  for (PlannedLine& line : list.lines) entryTable_.file(line, list.kind);
}

void Blocker::traceUnreadableLines(const char* list, const UnreadableLines& lines) const {
  if (lines.count == 0) return;
  std::string shown;
  for (const std::string& line : lines.first) {
    if (!shown.empty()) shown += ", ";
    appendShownLine(shown, line);
  }
  if (lines.count == 1) {
    tracer_.notice(u"%S: skipped 1 line that does not read as an address: %S", list, shown.c_str());
  } else if (lines.count <= lines.first.size()) {
    tracer_.notice(u"%S: skipped %u lines that do not read as addresses: %S", list, lines.count,
                   shown.c_str());
  } else {
    tracer_.notice(u"%S: skipped %u lines that do not read as addresses, the first %u: %S", list,
                   lines.count, static_cast<uint32_t>(lines.first.size()), shown.c_str());
  }
}

}  // namespace ostra
