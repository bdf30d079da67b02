/*
 * Turns address text into a family, sixteen bytes and a prefix length, and compares and prints the
 * result. readIpNetwork builds on readIpAddress, which resets the whole struct first; the
 * comparisons rely on that, as they look at all sixteen bytes even for IPv4. Host bits are kept
 * throughout, and only contains masks them.
 */
#include "IpNetwork.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ostra::sim {

// Compares whole bytes, then the leftover bits under a mask: length 20 takes two bytes, then the
// third with 0xF0. The length of `address` is not looked at.
bool IpNetwork::contains(const IpNetwork& address) const {
  if (family != address.family || family == IpFamily::kNone) return false;
  const uint32_t whole = length / 8;
  if (std::memcmp(bytes, address.bytes, whole) != 0) return false;
  const uint32_t rest = length % 8;
  // At length 128 this also keeps bytes[16], past the array, from being read.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::string IpNetwork::addressText() const {
  char text[64] = {};
  const int af = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  if (family == IpFamily::kNone || inet_ntop(af, bytes, text, sizeof text) == nullptr) return "?";
  return text;
}

std::string IpNetwork::text() const { return addressText() + "/" + std::to_string(length); }

std::string IpNetwork::portableText() const {
  char text[64];
  if (family == IpFamily::kV4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u/%u", bytes[0], bytes[1], bytes[2], bytes[3],
                  static_cast<unsigned>(length));
  } else {
    std::string groups;
    for (int i = 0; i < 16; i += 2) {
      // Zero groups are written out, so ::1 gives 0:0:0:0:0:0:0:1/128.
      std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":", bytes[i] << 8 | bytes[i + 1]);
      groups += text;
    }
    return groups + "/" + std::to_string(length);
  }
  return text;
}

bool operator==(const IpNetwork& a, const IpNetwork& b) {
  return a.family == b.family && a.length == b.length &&
         std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool operator<(const IpNetwork& a, const IpNetwork& b) {
  if (a.family != b.family) return a.family < b.family;
  const int order = std::memcmp(a.bytes, b.bytes, sizeof a.bytes);
  if (order != 0) return order < 0;
  return a.length < b.length;
}

bool readIpAddress(std::string_view text, IpNetwork& address) {
  address = IpNetwork();
  // inet_pton needs a terminating NUL, which a string_view need not have.
  const std::string copy(text);
  if (inet_pton(AF_INET, copy.c_str(), address.bytes) == 1) {
    address.family = IpFamily::kV4;
  } else if (inet_pton(AF_INET6, copy.c_str(), address.bytes) == 1) {
    address.family = IpFamily::kV6;
  } else {
    return false;
  }
  address.length = address.fullLength();
  return true;
}

bool readIpNetwork(std::string_view text, IpNetwork& network) {
  const size_t slash = text.find('/');
  if (!readIpAddress(text.substr(0, slash), network)) return false;
  if (slash == std::string_view::npos) return true;
  const std::string_view digits = text.substr(slash + 1);
  // Three digits at most keep the sum below 1000, so it cannot overflow; "/" with nothing after it
  // fails.
  if (digits.empty() || digits.size() > 3) return false;
  uint32_t length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<uint32_t>(c - '0');
  }
  if (length > network.fullLength()) return false;
  network.length = length;
  return true;
}

}  // namespace ostra::sim
