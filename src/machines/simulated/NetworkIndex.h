// Ids filed under networks and found by an address: a look-up per prefix
// length that some filed network has, instead of a walk over every network.
// Serves the connect layer's block filters, the drop-event subscriptions and
// the routes' destinations.
#ifndef OSTRA_MACHINES_SIMULATED_NETWORKINDEX_H_
#define OSTRA_MACHINES_SIMULATED_NETWORKINDEX_H_

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <set>
#include <vector>

#include "addresses/Network.h"
#include "platform/Records.h"

namespace ostra {

class NetworkIndex {
 public:
  // A network may be filed under many ids and an id under many networks.
  void add(const Network& network, uint64_t id);
  void remove(const Network& network, uint64_t id);
  void clear();

  // Calls visit(id) for every id whose network contains the address, the
  // longest networks first and ascending ids within one length; an id filed
  // under two such networks comes twice. visit returns false to stop.
  template <typename Visit>
  void forEachContaining(const Network& address, Visit visit) const;

  // The lowest id whose network contains the address; 0 when none does.
  uint64_t lowestContaining(const Network& address) const;
  // Every id whose network contains the address, ascending, each once.
  std::vector<uint64_t> allContaining(const Network& address) const;

 private:
  // The network with its host bits cleared: it contains an address exactly
  // when the address with the same bits cleared is equal to it.
  struct Key {
    uint16_t family = kAfUnspec;
    uint8_t length = 0;
    std::array<uint8_t, 16> bytes{};
    uint64_t id = 0;
    auto operator<=>(const Key&) const = default;
  };

  static Key keyOf(const Network& network, uint32_t length, uint64_t id);
  // Filed networks per family and length, so that a look-up skips lengths
  // that nothing has.
  std::array<uint32_t, 129>& lengthsOf(uint16_t family);
  const std::array<uint32_t, 129>& lengthsOf(uint16_t family) const;

  std::set<Key> keys_;
  std::array<uint32_t, 129> ipv4Lengths_{};
  std::array<uint32_t, 129> ipv6Lengths_{};
};

template <typename Visit>
void NetworkIndex::forEachContaining(const Network& address, Visit visit) const {
  if (address.family != kAfInet && address.family != kAfInet6) return;
  const std::array<uint32_t, 129>& lengths = lengthsOf(address.family);
  const uint32_t full = address.family == kAfInet ? 32 : 128;
  for (uint32_t length = std::min(full, address.length) + 1; length-- > 0;) {
    if (lengths[length] == 0) continue;
    const Key first = keyOf(address, length, 0);
    for (auto it = keys_.lower_bound(first); it != keys_.end(); ++it) {
      if (it->family != first.family || it->length != first.length || it->bytes != first.bytes) {
        break;
      }
      if (!visit(it->id)) return;
    }
  }
}

}  // namespace ostra

#endif  // OSTRA_MACHINES_SIMULATED_NETWORKINDEX_H_
