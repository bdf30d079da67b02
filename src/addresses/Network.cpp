#include "addresses/Network.h"

#include <charconv>
#include <cstring>

#include "addresses/NumericAddress.h"

namespace ostra {

bool Network::contains(const Network& address) const {
  if (family != address.family) return false;
  const uint32_t whole = length / 8;
  const uint32_t rest = length % 8;
  if (std::memcmp(bytes, address.bytes, whole) != 0) return false;
  // At length 128 whole is 16, so returning here also keeps bytes[whole] inside the array.
  if (rest == 0) return true;
  // For length 20, whole is 2 and rest is 4, so top is 0xF0.
  const uint8_t top = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & top) == (address.bytes[whole] & top);
}

bool allContain(const std::vector<Network>& networks, const Network& address) {
  for (const Network& network : networks) {
    if (!network.contains(address)) return false;
  }
  return true;
}

bool readNetwork(std::string_view text, Network& network) {
  network = Network();
  const size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  uint32_t fullLength;
  uint8_t v4[4];
  if (readIpv4(address, v4)) {
    network.family = kAfInet;
    std::memcpy(network.bytes, v4, sizeof v4);
    fullLength = 32;
  } else {
    uint8_t v6[16];
    if (!readIpv6(address, v6)) return false;
    network.family = kAfInet6;
    std::memcpy(network.bytes, v6, sizeof v6);
    fullLength = 128;
  }
  network.length = fullLength;
  if (slash == std::string_view::npos) return true;
  const std::string_view length = text.substr(slash + 1);
  const char* end = length.data() + length.size();
  const auto read = std::from_chars(length.data(), end, network.length);
  // "24x" stops before end and "/" alone has no digits, so both are refused; network is already
  // partly filled by then.
  return !length.empty() && read.ec == std::errc() && read.ptr == end &&
         network.length <= fullLength;
}

bool readNextHop(std::string_view text, uint16_t family, Network& nextHop) {
  if (text.empty()) {
    nextHop = Network();
    nextHop.family = family;
    nextHop.length = family == kAfInet ? 32 : 128;
    return family == kAfInet || family == kAfInet6;
  }
  return text.find('/') == std::string_view::npos && readNetwork(text, nextHop) &&
         nextHop.family == family;
}

std::string formatAddressOf(const Network& network) {
  char buffer[kIpv6TextSize];
  if (network.family == kAfInet) {
    uint8_t v4[4];
    std::memcpy(v4, network.bytes, sizeof v4);
    writeIpv4(v4, buffer);
  } else {
    writeIpv6(network.bytes, buffer);
  }
  return buffer;
}

std::string formatNetwork(const Network& network) {
  return formatAddressOf(network) + "/" + std::to_string(network.length);
}

}  // namespace ostra
