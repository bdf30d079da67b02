// One managed address: what the system has done for it (block rule, route)
// and what it wants (flags). Held by shared ownership in the Blocker's table.
#ifndef OSTRA_BLOCKER_IPFILTERINFO_H_
#define OSTRA_BLOCKER_IPFILTERINFO_H_

#include <cstdint>

#include "addresses/IpAddressRecord.h"
#include "blocker/BlockRule.h"
#include "platform/Records.h"

namespace ostra {

// Bits of IpFilterInfo::flags.
constexpr uint32_t kRouted = 0x1;       // the managed route is in place
constexpr uint32_t kBlacklisted = 0x2;  // blocked even without a forwarding interface
constexpr uint32_t kStale = 0x4;        // on no list any more; erased by the next pass
constexpr uint32_t kKeepRouted = 0x8;   // the managed route is wanted and put back when lost
// The latest update named it on the forwarding list: its route is wanted
// whatever became of an attempt to add it.
constexpr uint32_t kForwarded = 0x10;

struct IpFilterInfo {
  // Built in place and never copied or moved afterwards: the conditions made
  // for it point into it.
  IpFilterInfo(const IpAddressRecord& address, uint32_t generation)
      : record(address), listGeneration(generation) {}
  IpFilterInfo(const IpFilterInfo&) = delete;
  IpFilterInfo& operator=(const IpFilterInfo&) = delete;

  // Remote address equal to `record` under its mask, pointing at `record`;
  // serves the block rule and its drop-event subscription. Made when they
  // are, since the engine takes a copy: an entry does not carry it.
  FilterCondition remoteAddressCondition() const;

  bool has(uint32_t flag) const { return (flags & flag) != 0; }
  void set(uint32_t flag) { flags |= flag; }
  void clear(uint32_t flag) { flags &= ~flag; }

  uint32_t flags = 0;
  // The entry's family and addressAndMask, in mask form.
  IpAddressRecord record;
  BlockRule blockRule;
  uint32_t listGeneration = 0;
  uint32_t routeInterfaceIndex = kNoInterface;
};

// Removals of an address's managed route by other software.
struct RouteRemovalRecord {
  uint32_t removalCount = 0;
  int64_t expiry = 0;  // seconds since 1970 UTC; -1 ends the record
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_IPFILTERINFO_H_
