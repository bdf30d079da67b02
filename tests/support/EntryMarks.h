// An entry's state in the tests' shorthand, one bit for each thing that a
// table of cases sets up or expects: its route in place, its route wanted,
// blacklisted, stale, its route asked for by the forwarding list.
#ifndef OSTRA_TESTS_SUPPORT_ENTRYMARKS_H_
#define OSTRA_TESTS_SUPPORT_ENTRYMARKS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "blocker/EntryTable.h"
#include "blocker/ManagedAddress.h"

namespace ostra::testing {

constexpr uint32_t kRouteInPlace = 0x1;
constexpr uint32_t kBlacklisted = 0x2;
constexpr uint32_t kStale = 0x4;
constexpr uint32_t kRouteWanted = 0x8;
constexpr uint32_t kForwarded = 0x10;  // with kRouteWanted, which it implies

inline uint32_t marksOf(const ManagedAddress& entry) {
  return (entry.route.inPlace() ? kRouteInPlace : 0) | (entry.blacklisted ? kBlacklisted : 0) |
         (entry.stale ? kStale : 0) | (entry.route.wanted() ? kRouteWanted : 0) |
         (entry.route.forwarded() ? kForwarded : 0);
}

// Gives a new entry the state that `marks` names, through what its route
// and its lists would do.
inline void setMarks(ManagedAddress& entry, uint32_t marks) {
  const bool inPlace = (marks & kRouteInPlace) != 0;
  const bool wanted = (marks & kRouteWanted) != 0;
  if ((marks & kForwarded) != 0) entry.route.listForwarding();
  if (inPlace && wanted) {
    entry.route.added();
  } else if (wanted) {
    entry.route.want();
  } else if (inPlace) {
    entry.route.taken(entry.route.interfaceIndex());
  }
  entry.blacklisted = (marks & kBlacklisted) != 0;
  entry.stale = (marks & kStale) != 0;
}

// Files an entry for the address, as a greylist line would, and gives it
// the state that `marks` names.
inline std::shared_ptr<ManagedAddress> fileWithMarks(EntryTable& table,
                                                     const IpAddressRecord& address,
                                                     uint32_t marks) {
  std::string key;
  formatAddress(address, key);
  PlannedLine line{CanonicalText(key), address, false};
  table.file(line, ListKind::kGreylist);
  std::shared_ptr<ManagedAddress> entry = table.find(CanonicalText(key));
  setMarks(*entry, marks);
  return entry;
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_ENTRYMARKS_H_
