// An address and how much of it counts, as the simulated machine reads and
// prints it.
#ifndef OSTRA_PLATFORM_SIMULATED_SIMULATEDNETWORK_H_
#define OSTRA_PLATFORM_SIMULATED_SIMULATEDNETWORK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Records.h"

namespace ostra {

// An address and how much of it counts: the network of a filter condition,
// a route's destination, or a single address (full length).
struct SimulatedNetwork {
  uint16_t family = kAfUnspec;
  uint8_t bytes[16] = {};  // network byte order; IPv4 in the first four
  uint32_t length = 0;     // leading bits that count

  bool contains(const SimulatedNetwork& address) const;
};

// Reads "address[/length]" of either family; a missing length is the full one.
bool readSimulatedNetwork(std::string_view text, SimulatedNetwork& network);
// "address/length".
std::string formatSimulatedNetwork(const SimulatedNetwork& network);
// Whether every network of the list contains the address; an empty list
// contains everything.
bool allContain(const std::vector<SimulatedNetwork>& networks, const SimulatedNetwork& address);

}  // namespace ostra

#endif  // OSTRA_PLATFORM_SIMULATED_SIMULATEDNETWORK_H_
