// An address and how much of it counts: the network of a filter condition,
// a route's destination, or a single address (the full length), in the one
// text form that the simulated machines read and print.
#ifndef OSTRA_ADDRESSES_NETWORK_H_
#define OSTRA_ADDRESSES_NETWORK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Records.h"

namespace ostra {

struct Network {
  uint16_t family = kAfUnspec;
  uint8_t bytes[16] = {};  // network byte order; IPv4 in the first four
  uint32_t length = 0;     // leading bits that count

  bool contains(const Network& address) const;
};

// Reads "address[/length]" of either family; a missing length is the full one.
bool readNetwork(std::string_view text, Network& network);
// "address/length".
std::string formatNetwork(const Network& network);
// The next hop of a route to a destination of `family`, as the machines'
// control functions take it: the empty text is on-link (the family's
// unspecified address), anything else one address of that family without a
// length. False for a text that is neither.
bool readNextHop(std::string_view text, uint16_t family, Network& nextHop);
// "address": the network's address without its length.
std::string formatAddressOf(const Network& network);
// Whether every network of the list contains the address; an empty list
// contains everything.
bool allContain(const std::vector<Network>& networks, const Network& address);

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_NETWORK_H_
