/*
 * Indexes one reading of the routing table on the first look-up and answers later ones from that
 * index, so route changes made since stay unseen.
 */
#include "platform/RouteLookup.h"

#include <cstring>
#include <new>

namespace ostra {

RouteLookup::Key RouteLookup::keyOf(const IpAddressPrefix& destination, uint32_t interfaceIndex) {
  Key key;
  key.family = destination.prefix.family;
  key.length = destination.prefixLength;
  if (key.family == kAfInet) {
    // An IPv4 address fills four bytes and the other twelve stay zero, so equal prefixes give
    // equal keys.
    std::memcpy(key.address.data(), destination.prefix.ipv4, sizeof destination.prefix.ipv4);
  } else if (key.family == kAfInet6) {
    std::memcpy(key.address.data(), destination.prefix.ipv6, sizeof destination.prefix.ipv6);
  }
  key.interfaceIndex = interfaceIndex;
  return key;
}

const RouteRow* RouteLookup::find(const IpAddressPrefix& destination, uint32_t interfaceIndex) {
  if (snapshot_ == nullptr) {
    try {
      snapshot_.reset(new RoutingTableSnapshot(RoutingTableSnapshot::read(routes_, kAfUnspec)));
      for (uint32_t i = 0; i < snapshot_->size(); ++i) {
        const RouteRow& row = (*snapshot_)[i];
        // try_emplace keeps the row already filed under a key, so the first in table order wins.
        rows_.try_emplace(keyOf(row.destinationPrefix, row.interfaceIndex), &row);
      }
    } catch (const std::bad_alloc&) {
      // Found nowhere, as in a table that cannot be read.
      rows_.clear();
      // A snapshot already set stays, so later calls find nothing rather than retry.
      return nullptr;
    }
  }
  const auto found = rows_.find(keyOf(destination, interfaceIndex));
  return found == rows_.end() ? nullptr : found->second;
}

}  // namespace ostra
