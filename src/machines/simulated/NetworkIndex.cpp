#include "machines/simulated/NetworkIndex.h"

#include <algorithm>

namespace ostra {

NetworkIndex::Key NetworkIndex::keyOf(const Network& network, uint32_t length, uint64_t id) {
  Key key;
  key.family = network.family;
  key.length = static_cast<uint8_t>(length);
  key.id = id;
  const uint32_t whole = length / 8;
  std::copy(network.bytes, network.bytes + whole, key.bytes.begin());
  if (length % 8 != 0) {
    key.bytes[whole] = static_cast<uint8_t>(network.bytes[whole] & (0xFF << (8 - length % 8)));
  }
  return key;
}

std::array<uint32_t, 129>& NetworkIndex::lengthsOf(uint16_t family) {
  return family == kAfInet ? ipv4Lengths_ : ipv6Lengths_;
}

const std::array<uint32_t, 129>& NetworkIndex::lengthsOf(uint16_t family) const {
  return family == kAfInet ? ipv4Lengths_ : ipv6Lengths_;
}

void NetworkIndex::add(const Network& network, uint64_t id) {
  if (network.family != kAfInet && network.family != kAfInet6) return;
  const uint32_t length = std::min(network.length, network.family == kAfInet ? 32u : 128u);
  if (keys_.insert(keyOf(network, length, id)).second) ++lengthsOf(network.family)[length];
}

void NetworkIndex::remove(const Network& network, uint64_t id) {
  if (network.family != kAfInet && network.family != kAfInet6) return;
  const uint32_t length = std::min(network.length, network.family == kAfInet ? 32u : 128u);
  if (keys_.erase(keyOf(network, length, id)) != 0) --lengthsOf(network.family)[length];
}

void NetworkIndex::clear() {
  keys_.clear();
  ipv4Lengths_.fill(0);
  ipv6Lengths_.fill(0);
}

uint64_t NetworkIndex::lowestContaining(const Network& address) const {
  if (address.family != kAfInet && address.family != kAfInet6) return 0;
  const std::array<uint32_t, 129>& lengths = lengthsOf(address.family);
  const uint32_t full = address.family == kAfInet ? 32 : 128;
  uint64_t lowest = 0;
  for (uint32_t length = 0; length <= std::min(full, address.length); ++length) {
    if (lengths[length] == 0) continue;
    // Ids ascend within a network: the first one is its lowest.
    const Key first = keyOf(address, length, 0);
    const auto found = keys_.lower_bound(first);
    if (found == keys_.end() || found->family != first.family || found->length != first.length ||
        found->bytes != first.bytes) {
      continue;
    }
    if (lowest == 0 || found->id < lowest) lowest = found->id;
  }
  return lowest;
}

std::vector<uint64_t> NetworkIndex::allContaining(const Network& address) const {
  std::vector<uint64_t> ids;
  forEachContaining(address, [&](uint64_t id) {
    ids.push_back(id);
    return true;
  });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace ostra
