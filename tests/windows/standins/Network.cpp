/*
 * Reads, prints and matches address prefixes of both families. Reading keeps the host bits, and
 * matching ignores them by comparing just the leading bits that the length counts.
 */
#include "Network.h"

#include <charconv>
#include <cstring>

#include "addresses/NumericAddress.h"

namespace standin {

bool Network::contains(const Network& address) const {
  if (v6 != address.v6) return false;
  const uint32_t whole = length / 8;
  const uint32_t rest = length % 8;
  if (std::memcmp(bytes, address.bytes, whole) != 0) return false;
  // Also keeps a /128 from reading bytes[16], past the end of the array.
  if (rest == 0) return true;
  const uint8_t top = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & top) == (address.bytes[whole] & top);
}

bool allContain(const std::vector<Network>& networks, const Network& address) {
  for (const Network& network : networks) {
    if (!network.contains(address)) return false;
  }
  return true;
}

bool anyContains(const std::vector<Network>& networks, const Network& address) {
  // Needed because the loop alone would answer false for an empty list.
  if (networks.empty()) return true;
  for (const Network& network : networks) {
    if (network.contains(address)) return true;
  }
  return false;
}

// The output is overwritten even when reading fails, so use it only after a true result.
bool readNetwork(std::string_view text, Network& network) {
  network = Network();
  const size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  uint8_t v4[4];
  uint8_t v6[16];
  uint32_t fullLength;
  if (ostra::readIpv4(address, v4)) {
    std::memcpy(network.bytes, v4, sizeof v4);
    fullLength = 32;
  } else if (ostra::readIpv6(address, v6)) {
    network.v6 = true;
    std::memcpy(network.bytes, v6, sizeof v6);
    fullLength = 128;
  } else {
    return false;
  }
  network.length = fullLength;
  if (slash == std::string_view::npos) return true;
  const std::string_view length = text.substr(slash + 1);
  const char* end = length.data() + length.size();
  const auto read = std::from_chars(length.data(), end, network.length);
  // Refuses an empty length, trailing characters, overflow and lengths beyond the family's, such
  // as /33 for IPv4.
  return !length.empty() && read.ec == std::errc() && read.ptr == end &&
         network.length <= fullLength;
}

std::string formatNetwork(const Network& network) {
  char buffer[ostra::kIpv6TextSize];
  if (network.v6) {
    ostra::writeIpv6(network.bytes, buffer);
  } else {
    uint8_t v4[4];
    std::memcpy(v4, network.bytes, sizeof v4);
    ostra::writeIpv4(v4, buffer);
  }
  return std::string(buffer) + "/" + std::to_string(network.length);
}

}  // namespace standin
