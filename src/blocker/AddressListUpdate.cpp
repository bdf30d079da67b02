// The address-list update: the host's four lists are planned into the lines
// of the greylist and the blacklist, which are filed into filterEntries, and
// the rules are applied to match.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "addresses/AddressListPlan.h"
#include "blocker/Blocker.h"
#include "blocker/WorkerScope.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// Files one planned line under its key: a listed entry is refreshed, an
// unlisted address gets a new one. Nothing else of an entry changes; only a
// failed route addition ever clears keepRouted.
void fileLine(FilterEntries& entries, PlannedLine& line, ListKind kind, uint32_t generation) {
  const bool blacklist = kind == ListKind::kBlacklist;
  const auto place = entries.lower_bound(line.key);
  if (place != entries.end() && place->first == line.key) {
    IpFilterInfo& entry = *place->second;
    entry.listGeneration = generation;
    entry.clear(kStale);
    if (blacklist) {
      entry.set(kBlacklisted);
    } else {
      entry.clear(kBlacklisted);
      if (line.forwarded) entry.set(kKeepRouted);
    }
    return;
  }
  // Built in place: the conditions made for it point into it.
  auto entry = std::make_shared<IpFilterInfo>(line.record, generation);
  if (blacklist) {
    entry->set(kBlacklisted);
  } else if (line.forwarded) {
    entry->set(kKeepRouted);
  }
  entries.emplace_hint(place, std::move(line.key), std::move(entry));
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
    AddressListPlanner planner(exclusionList, forwardingList);
    {
      PlannedList list = planner.compressGreylist(greylist);
      if (list.split) {
        tracer_.notice(
            u"greylist before cidr compression: %u entries, after cidr compression: %u "
            u"entries",
            list.linesBefore, list.linesAfter);
        fileList(planner, list);
      }
    }
    {
      PlannedList list = planner.compressBlacklist(blacklist);
      if (list.split) {
        tracer_.notice(
            u"blacklist before cidr compression: %u entries, after cidr compression: %u "
            u"entries",
            list.linesBefore, list.linesAfter);
        fileList(planner, list);
      }
    }
    // Entries that no line named are on no list any more.
    for (auto& [text, entry] : filterEntries) {
      if (!entry->has(kStale) && entry->listGeneration != listGeneration) entry->set(kStale);
    }
    static_cast<void>(applyRules());
  } catch (const std::bad_alloc&) {
    tracer_.error(u"memory allocation failure; disabling ip blocking...");
    scheduledDisable();
  }
}

void Blocker::fileList(const AddressListPlanner& planner, PlannedList& list) {
  planner.readLines(list);
  for (const std::string& line : list.unprintable) {
    tracer_.error(
        u"we were able to convert '%S' to its binary representation, but failed to convert "
        u"back?",
        line.c_str());
  }
  for (PlannedLine& line : list.lines) fileLine(filterEntries, line, list.kind, listGeneration);
}

}  // namespace ostra
