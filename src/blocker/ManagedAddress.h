// One managed address: the address in mask form, the block rule and the
// route that the system keeps for it, and what the lists say of it. Held by
// shared ownership in the entry table, so that a task may go on using an
// entry that an update erased; freeing it releases nothing.
#ifndef OSTRA_BLOCKER_MANAGEDADDRESS_H_
#define OSTRA_BLOCKER_MANAGEDADDRESS_H_

#include <cstdint>

#include "addresses/IpAddressRecord.h"
#include "blocker/BlockRule.h"
#include "blocker/ManagedRoute.h"
#include "platform/Records.h"

namespace ostra {

struct ManagedAddress {
  // Built in place and never copied or moved afterwards: the conditions made
  // for it point into it.
  ManagedAddress(const IpAddressRecord& record, uint32_t generation)
      : address(record), listGeneration(generation) {}
  ManagedAddress(const ManagedAddress&) = delete;
  ManagedAddress& operator=(const ManagedAddress&) = delete;

  // Remote address equal to `address` under its mask, pointing at `address`;
  // serves the block rule and its drop-event subscription. Made when they
  // are, since the engine takes a copy: an entry does not carry it.
  FilterCondition remoteAddressCondition() const;

  IpAddressRecord address;
  BlockRule blockRule;
  ManagedRoute route;
  uint32_t listGeneration = 0;  // of the latest update that listed it
  bool blacklisted = false;     // blocked even without a forwarding interface
  bool stale = false;           // on no list any more; erased by the next pass
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_MANAGEDADDRESS_H_
