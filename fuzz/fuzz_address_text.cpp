// Address reading and printing against the C library: the same texts are
// accepted, to the same bytes, and printed to the same canonical text.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "addresses/NumericAddress.h"

namespace {

void check(bool condition, const char* what, const std::string& text) {
  if (condition) return;
  std::fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
  std::abort();
}

uint16_t resolverFamily(const std::string& text) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0) return 0;
  const int family = result->ai_family;
  freeaddrinfo(result);
  return family == AF_INET ? ostra::kAfInet : family == AF_INET6 ? ostra::kAfInet6 : 0;
}

// The prefix part read as strtol reads it, or false when it leaves the int
// range, where atoi's result is not defined.
bool prefixNumber(const std::string& part, long& value) {
  errno = 0;
  value = std::strtol(part.c_str(), nullptr, 10);
  return errno == 0 && value >= -2147483647L - 1 && value <= 2147483647L;
}

void checkText(const std::string& text) {
  uint8_t expected4[4];
  uint8_t actual4[4];
  const bool library4 = inet_pton(AF_INET, text.c_str(), expected4) == 1;
  check(library4 == ostra::readIpv4(text, actual4), "IPv4 acceptance", text);
  check(!library4 || std::memcmp(expected4, actual4, 4) == 0, "IPv4 bytes", text);
  uint8_t expected6[16];
  uint8_t actual6[16];
  const bool library6 = inet_pton(AF_INET6, text.c_str(), expected6) == 1;
  check(library6 == ostra::readIpv6(text, actual6), "IPv6 acceptance", text);
  check(!library6 || std::memcmp(expected6, actual6, 16) == 0, "IPv6 bytes", text);

  const size_t percent = text.find('%');
  if (percent == std::string::npos || if_nametoindex(text.c_str() + percent + 1) == 0) {
    check(resolverFamily(text) == ostra::addressFamilyOf(text), "family", text);
  }

  // The mask form: accepted exactly when the address part is, printed as
  // inet_ntop prints it with the limited prefix; the canonical text reads
  // back to itself.
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  const bool has4 = inet_pton(AF_INET, address.c_str(), expected4) == 1;
  const bool has6 = inet_pton(AF_INET6, address.c_str(), expected6) == 1;
  ostra::IpAddressRecord record;
  const bool read = ostra::parseAddress(text, record);
  check(read == (has4 || has6), "parseAddress acceptance", text);
  if (!read) return;
  std::string canonical;
  check(ostra::formatAddress(record, canonical), "formatAddress", text);
  long n = has4 ? 32 : 128;
  const bool known = slash == std::string::npos || slash + 1 == text.size() ||
                     prefixNumber(text.substr(slash + 1), n);
  // A v4-mapped address with a prefix of at least the mapped head's 96 bits,
  // or none that IPv6 takes, is the IPv4 address it maps.
  static const uint8_t kMappedHead[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const bool mapped =
      has6 && std::memcmp(expected6, kMappedHead, sizeof kMappedHead) == 0 && !(n > 0 && n < 96);
  if (mapped) {
    std::memcpy(expected4, expected6 + 12, 4);
    n = n >= 96 && n <= 128 ? n - 96 : 0;
  }
  const bool asIpv4 = has4 || mapped;
  check(record.family == (asIpv4 ? ostra::kAfInet : ostra::kAfInet6), "family", text);
  char printed[INET6_ADDRSTRLEN];
  inet_ntop(asIpv4 ? AF_INET : AF_INET6, asIpv4 ? static_cast<void*>(expected4) : expected6,
            printed, sizeof printed);
  if (known) {
    // No prefix widens an entry to the whole address space.
    const long longest = asIpv4 ? 32 : 128;
    const long length = n <= 0 || n > longest ? longest : n;
    check(canonical == printed + ("/" + std::to_string(length)), "canonical text", text);
  }
  // A canonical text reads back to itself.
  ostra::IpAddressRecord again;
  std::string second;
  check(ostra::parseAddress(canonical, again) && ostra::formatAddress(again, second) &&
            second == canonical,
        "canonical text reads back", text);

  ostra::IpAddressRecord cidr;
  if (ostra::parseCidr(text, cidr) && known) {
    check(cidr.family == record.family, "parseCidr family", text);
    check(asIpv4 ? n >= 0 && n <= 32 : n >= 0 && n <= 128, "parseCidr range", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The notice for each IPv6 address read would flood the output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos) {
    checkText(text);
  } else {
    // The C functions would stop at the NUL; the readers refuse it.
    ostra::IpAddressRecord record;
    check(!ostra::parseAddress(text, record) || text.find('\0') > text.find('/'), "NUL", text);
  }
  // Any 16 bytes print as inet_ntop prints them.
  if (size >= 16) {
    uint8_t bytes[16];
    std::memcpy(bytes, data, 16);
    char expected[INET6_ADDRSTRLEN];
    char actual[ostra::kIpv6TextSize];
    inet_ntop(AF_INET6, bytes, expected, sizeof expected);
    ostra::writeIpv6(bytes, actual);
    check(std::strcmp(expected, actual) == 0, "IPv6 text", expected);
    uint8_t v4[4];
    std::memcpy(v4, data, 4);
    char expected4[INET_ADDRSTRLEN];
    char actual4[ostra::kIpv4TextSize];
    inet_ntop(AF_INET, v4, expected4, sizeof expected4);
    ostra::writeIpv4(v4, actual4);
    check(std::strcmp(expected4, actual4) == 0, "IPv4 text", expected4);
  }
  return 0;
}
