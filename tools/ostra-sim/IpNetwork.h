// An address and the number of its leading bits that count, as the explorer
// compares what the host listed with what the machine holds: routes'
// destinations, filters' conditions, the networks that trace lines name.
// Apart from the library's own reading of addresses, on purpose.
#ifndef OSTRA_TOOLS_OSTRASIM_IPNETWORK_H_
#define OSTRA_TOOLS_OSTRASIM_IPNETWORK_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostra::sim {

enum class IpFamily : uint8_t { kNone, kV4, kV6 };

struct IpNetwork {
  IpFamily family = IpFamily::kNone;
  uint8_t bytes[16] = {};  // network byte order; IPv4 in the first four, host bits kept
  uint32_t length = 0;     // leading bits that count

  uint32_t fullLength() const { return family == IpFamily::kV4 ? 32 : 128; }
  // Same family, and the address's first `length` bits are this network's.
  bool contains(const IpNetwork& address) const;
  // The address alone, as inet_ntop prints it.
  std::string addressText() const;
  // "address/length".
  std::string text() const;
  // The same on every machine: IPv6 as eight hexadecimal groups.
  std::string portableText() const;

  friend bool operator==(const IpNetwork& a, const IpNetwork& b);
  friend bool operator<(const IpNetwork& a, const IpNetwork& b);
  friend std::strong_ordering operator<=>(const IpNetwork& a, const IpNetwork& b) {
    return a < b ? std::strong_ordering::less
                 : b < a ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
};

// A numeric address of either family, as inet_pton reads it.
bool readIpAddress(std::string_view text, IpNetwork& address);
// "address/length" as the machine prints destinations and conditions, or an
// address alone (the full length). The length must be decimal and in range.
bool readIpNetwork(std::string_view text, IpNetwork& network);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_IPNETWORK_H_
