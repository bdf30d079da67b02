#include "blocker/EntryTable.h"

#include <cstring>
#include <string>
#include <utility>

#include "addresses/IpAddressRecord.h"

namespace ostra {

std::shared_ptr<ManagedAddress> EntryTable::find(const CanonicalText& key) const {
  const auto found = entries_.find(key);
  return found != entries_.end() ? found->second : nullptr;
}

std::shared_ptr<ManagedAddress> EntryTable::findByRoute(const IpAddressPrefix& destination) const {
  std::string text;
  if (!entryTextOfRoute(destination, text)) return nullptr;
  return find(CanonicalText(text));
}

std::shared_ptr<ManagedAddress> EntryTable::findByBlockRule(uint64_t filterId) const {
  if (filterId == 0) return nullptr;
  // Block-rule ids are unique, so an indexed entry that still holds the id is
  // the one that the walk would find.
  const auto indexed = blockRuleIndex_.find(filterId);
  if (indexed != blockRuleIndex_.end()) {
    const auto found = entries_.find(indexed->second);
    if (found != entries_.end() && found->second->blockRule.filterId() == filterId) {
      return found->second;
    }
  }
  for (const auto& [key, candidate] : entries_) {
    if (candidate->blockRule.filterId() == filterId) return candidate;
  }
  return nullptr;
}

std::shared_ptr<ManagedAddress> EntryTable::findByAddress(uint32_t ipv4Address) const {
  for (const auto& [key, candidate] : entries_) {
    if (candidate->address.family == kAfInet && candidate->address.v4.addr == ipv4Address) {
      return candidate;
    }
  }
  return nullptr;
}

std::shared_ptr<ManagedAddress> EntryTable::findByAddress(const Ipv6Bytes& ipv6Address) const {
  for (const auto& [key, candidate] : entries_) {
    if (candidate->address.family == kAfInet6 &&
        std::memcmp(candidate->address.v6.addr, ipv6Address.data(), ipv6Address.size()) == 0) {
      return candidate;
    }
  }
  return nullptr;
}

void EntryTable::file(PlannedLine& line, ListKind kind) {
  const bool blacklist = kind == ListKind::kBlacklist;
  const auto place = entries_.lower_bound(line.key);
  if (place != entries_.end() && place->first == line.key) {
    ManagedAddress& entry = *place->second;
    // The greylist is filed first: a blacklist line of an address that it
    // named keeps what its greylist line said of forwarding.
    const bool filedAlready = entry.listGeneration == generation_ && !entry.stale;
    entry.listGeneration = generation_;
    entry.stale = false;
    entry.blacklisted = blacklist;
    if (blacklist) {
      if (!filedAlready) entry.route.unlistForwarding();
    } else if (line.forwarded) {
      entry.route.listForwarding();
    } else {
      entry.route.unlistForwarding();
    }
    return;
  }
  // Built in place: the conditions made for it point into it.
  auto entry = std::make_shared<ManagedAddress>(line.record, generation_);
  if (blacklist) {
    entry->blacklisted = true;
  } else if (line.forwarded) {
    entry->route.listForwarding();
  }
  entries_.emplace_hint(place, std::move(line.key), std::move(entry));
}

void EntryTable::markUnlisted() {
  for (auto& [text, entry] : entries_) {
    if (!entry->stale && entry->listGeneration != generation_) entry->stale = true;
  }
}

}  // namespace ostra
