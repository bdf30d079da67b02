// An address and how much of it counts: a filter condition, a route's
// destination, or a single address (the full length).
#ifndef OSTRA_TESTS_WINDOWS_STANDINS_NETWORK_H_
#define OSTRA_TESTS_WINDOWS_STANDINS_NETWORK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Network {
  bool v6 = false;
  uint8_t bytes[16] = {};  // network byte order; IPv4 in the first four
  uint32_t length = 0;     // leading bits that count

  bool contains(const Network& address) const;
};

// "address[/length]" of either family, as the control functions take it; a
// missing length is the full one.
bool readNetwork(std::string_view text, Network& network);
// "address/length".
std::string formatNetwork(const Network& network);
// Whether every network of the list contains the address (an empty list
// contains everything).
bool allContain(const std::vector<Network>& networks, const Network& address);
// Whether some network of the list contains the address (an empty list
// contains everything).
bool anyContains(const std::vector<Network>& networks, const Network& address);

}  // namespace standin

#endif  // OSTRA_TESTS_WINDOWS_STANDINS_NETWORK_H_
