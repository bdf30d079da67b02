// Numeric address text without the socket library. The readers accept exactly
// the texts that the C library's inet_pton accepts, and the writers print
// exactly what its inet_ntop prints, so the canonical text stays the one the
// platform would give.
#ifndef OSTRA_ADDRESSES_NUMERICADDRESS_H_
#define OSTRA_ADDRESSES_NUMERICADDRESS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostra {

// inet_pton with AF_INET: four decimal octets 0..255 separated by dots, no
// leading zeros, nothing else. `bytes` in network order.
bool readIpv4(std::string_view text, uint8_t (&bytes)[4]);

// inet_pton with AF_INET6: eight hexadecimal groups of one to four digits, at
// most one "::" standing for one or more zero groups, and optionally a dotted
// IPv4 address (as readIpv4) in place of the last two groups. No scope.
bool readIpv6(std::string_view text, uint8_t (&bytes)[16]);

// inet_aton over the whole text, as the numeric resolver uses it: one to four
// parts, each decimal, octal (leading 0) or hexadecimal (leading 0x), the last
// part filling the remaining bytes.
bool readLegacyIpv4(std::string_view text);

// A numeric scope id after "%": decimal digits whose value fits in 32 bits.
bool readNumericScope(std::string_view text);

constexpr size_t kIpv4TextSize = 16;  // "255.255.255.255" and the NUL
constexpr size_t kIpv6TextSize = 46;  // "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"

// inet_ntop's text, NUL-terminated; returns its length without the NUL.
// `buffer` holds at least kIpv4TextSize or kIpv6TextSize characters.
size_t writeIpv4(const uint8_t (&bytes)[4], char* buffer);
size_t writeIpv6(const uint8_t (&bytes)[16], char* buffer);

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_NUMERICADDRESS_H_
