// The managed addresses of one handle, each filed under the canonical text
// of its address and ordered by the bytes of that text, which is the order
// of every walk over them; beside them, the generation of the latest list
// update and an index from block-rule id to entry. Plain data: no platform
// call, no trace, no thread of its own.
#ifndef OSTRA_BLOCKER_ENTRYTABLE_H_
#define OSTRA_BLOCKER_ENTRYTABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "addresses/AddressListPlan.h"
#include "addresses/CanonicalText.h"
#include "blocker/ManagedAddress.h"
#include "platform/Records.h"

namespace ostra {

using Ipv6Bytes = std::array<uint8_t, 16>;

class EntryTable {
 public:
  // Found by any text, compared as canonical texts.
  using Entries = std::map<CanonicalText, std::shared_ptr<ManagedAddress>, std::less<>>;
  // The key of the entry behind each block rule.
  using BlockRuleIndex = std::unordered_map<uint64_t, std::string>;

  const Entries& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // ---- Look-ups: the entry, or null ----

  std::shared_ptr<ManagedAddress> find(const CanonicalText& key) const;
  // The entry filed under a route destination's text: exact prefixes only.
  std::shared_ptr<ManagedAddress> findByRoute(const IpAddressPrefix& destination) const;
  // The entry whose block rule has the id; 0 names none. The index is a
  // shortcut that the look-up checks against the entry it names; without an
  // answer there, the entries are walked in key order.
  std::shared_ptr<ManagedAddress> findByBlockRule(uint64_t filterId) const;
  // The first entry in key order with that address, whatever its mask.
  std::shared_ptr<ManagedAddress> findByAddress(uint32_t ipv4Address) const;
  std::shared_ptr<ManagedAddress> findByAddress(const Ipv6Bytes& ipv6Address) const;

  // ---- The block-rule index ----

  // Throws std::bad_alloc; the rule is the entry's all the same, and
  // findByBlockRule walks for it.
  void indexBlockRule(uint64_t filterId, const std::string& key) {
    blockRuleIndex_[filterId] = key;
  }
  void unindexBlockRule(uint64_t filterId) { blockRuleIndex_.erase(filterId); }
  const BlockRuleIndex& blockRuleIndex() const { return blockRuleIndex_; }

  // ---- One list update ----

  // The generation flips between 0 and 1; the lines filed next carry it.
  void beginUpdate() { generation_ = generation_ == 1 ? 0 : 1; }
  uint32_t generation() const { return generation_; }
  // Files one planned line under its key (which it takes): a listed entry is
  // refreshed, an unlisted address gets a new one. Nothing else of an entry
  // changes; only a failed route addition for an address that the forwarding
  // list does not name ever makes a wanted route unwanted.
  void file(PlannedLine& line, ListKind kind);
  // Entries that no line of this update named are on no list any more.
  void markUnlisted();
  void erase(const CanonicalText& key) { entries_.erase(key); }

 private:
  Entries entries_;
  BlockRuleIndex blockRuleIndex_;
  uint32_t generation_ = 0;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_ENTRYTABLE_H_
