/*
 * Stores route rows under an ever-growing order number and finds them through two indexes that
 * hold only that number. Insertion and removal must change the rows and both indexes together, or
 * a lookup would reach for a row that is gone. Exact lookups go through the sorted identities,
 * while the choice of a route for an address walks the prefix index. Returned pointers lead into
 * the stored rows and last until that row is erased or the table cleared. Nothing here locks; the
 * machine calls it with its mutex held.
 */
#include "machines/simulated/SimulatedRoutes.h"

#include <cstring>

namespace ostra {

namespace {

size_t addressSize(uint16_t family) { return family == kAfInet ? 4 : 16; }

const uint8_t* addressBytes(const SocketAddressInet& address, uint16_t family) {
  return family == kAfInet ? address.ipv4 : address.ipv6;
}

}  // namespace

SimulatedRoutes::Identity SimulatedRoutes::identityOf(const RouteRow& row) {
  Identity identity;
  const uint16_t family = row.destinationPrefix.prefix.family;
  identity.family = family;
  identity.length = row.destinationPrefix.prefixLength;
  // Only the family's 4 or 16 bytes are copied. The rest stay 0 from the initializer, so leftovers
  // in a row cannot make two equal IPv4 routes differ.
  std::memcpy(identity.destination.data(), addressBytes(row.destinationPrefix.prefix, family),
              addressSize(family));
  identity.interfaceIndex = row.interfaceIndex;
  std::memcpy(identity.nextHop.data(), addressBytes(row.nextHop, family), addressSize(family));
  return identity;
}

Network SimulatedRoutes::destinationOf(const RouteRow& row) {
  Network network;
  network.family = row.destinationPrefix.prefix.family;
  std::memcpy(network.bytes, addressBytes(row.destinationPrefix.prefix, network.family),
              addressSize(network.family));
  network.length = row.destinationPrefix.prefixLength;
  return network;
}

const RouteRow* SimulatedRoutes::find(const RouteRow& row) const {
  const auto found = identities_.find(identityOf(row));
  return found == identities_.end() ? nullptr : &rows_.at(found->second);
}

bool SimulatedRoutes::insert(const RouteRow& row) {
  if (findByDestination(destinationOf(row), row.interfaceIndex) != nullptr) return false;
  const auto [identity, added] = identities_.emplace(identityOf(row), nextOrder_);
  if (!added) return false;
  try {
    rows_.emplace(nextOrder_, row);
    destinations_.add(destinationOf(row), nextOrder_);
  } catch (...) {
    // If either insertion throws, the new entries are taken out again, so that no identity is left
    // pointing at a missing row.
    rows_.erase(nextOrder_);
    identities_.erase(identity);
    throw;
  }
  ++nextOrder_;
  return true;
}

bool SimulatedRoutes::erase(const RouteRow& row, RouteRow& removed) {
  const auto found = identities_.find(identityOf(row));
  if (found == identities_.end()) return false;
  const auto kept = rows_.find(found->second);
  // The row is copied out before it is erased, since its destination is still needed to find the
  // entry in the prefix index.
  removed = kept->second;
  destinations_.remove(destinationOf(removed), found->second);
  rows_.erase(kept);
  identities_.erase(found);
  return true;
}

const RouteRow* SimulatedRoutes::findByDestination(const Network& destination,
                                                   uint32_t interfaceIndex) const {
  if (destination.family != kAfInet && destination.family != kAfInet6) return nullptr;
  // The next hop is left all zero, the lowest value, so lower_bound lands on the first identity
  // with this destination and interface. The loop ends at the first one that differs in anything
  // but the next hop.
  Identity first;
  first.family = destination.family;
  first.length = static_cast<uint8_t>(destination.length);
  std::memcpy(first.destination.data(), destination.bytes, addressSize(destination.family));
  first.interfaceIndex = interfaceIndex;
  const RouteRow* earliest = nullptr;
  uint64_t earliestOrder = 0;
  for (auto it = identities_.lower_bound(first); it != identities_.end(); ++it) {
    const Identity& identity = it->first;
    if (identity.family != first.family || identity.length != first.length ||
        identity.destination != first.destination ||
        identity.interfaceIndex != first.interfaceIndex) {
      break;
    }
    if (earliest == nullptr || it->second < earliestOrder) {
      earliest = &rows_.at(it->second);
      earliestOrder = it->second;
    }
  }
  return earliest;
}

const RouteRow* SimulatedRoutes::bestRouteTo(const Network& address) const {
  const RouteRow* best = nullptr;
  uint32_t bestLength = 0;
  // Longest prefixes come first, and orders ascend within one length, so the
  // first row of the lowest metric among the longest is the answer.
  destinations_.forEachContaining(address, [&](uint64_t order) {
    const RouteRow& row = rows_.at(order);
    const uint32_t length = row.destinationPrefix.prefixLength;
    // Returning false ends the walk. If a /24 and a /8 both contain the address, the /24 is kept
    // and the first /8 row stops the search, however low its metric.
    if (best != nullptr && length < bestLength) return false;
    if (best == nullptr || row.metric < best->metric) {
      best = &row;
      bestLength = length;
    }
    return true;
  });
  return best;
}

void SimulatedRoutes::clear() {
  rows_.clear();
  identities_.clear();
  destinations_.clear();
  nextOrder_ = 1;
}

}  // namespace ostra
