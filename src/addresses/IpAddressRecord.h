// An address of either family with its mask or prefix length, and its text
// forms. The canonical text (formatAddress) names an address everywhere: it
// keys the tables, fills the traces and is what the host is told.
#ifndef OSTRA_ADDRESSES_IPADDRESSRECORD_H_
#define OSTRA_ADDRESSES_IPADDRESSRECORD_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Records.h"

namespace ostra {

// Mask form: `v4.mask` holds the network mask (IPv4 pair == FWP_V4_ADDR_AND_MASK,
// IPv6 pair == FWP_V6_ADDR_AND_MASK). Length form (CIDR compression only):
// `v4.mask` holds the prefix length 0..32 instead.
struct IpAddressRecord {
  uint32_t family = 0;  // kAfInet, kAfInet6, 0 for no address
  union {
    V4AddrAndMask v4;
    V6AddrAndMask v6;
  };

  IpAddressRecord() : v6() {}
};

// kAfInet, kAfInet6, or 0 when the text is not a numeric address.
uint16_t addressFamilyOf(std::string_view text);

// Mask form. The IPv4 prefix never widens an entry: 0, negative and missing
// prefixes give the all-ones mask.
bool parseAddress(std::string_view text, IpAddressRecord& record);
bool formatAddress(const IpAddressRecord& record, std::string& text);

// Length form: the prefix must lie in 0..32 (IPv4) or 0..128 (IPv6).
bool parseCidr(std::string_view text, IpAddressRecord& record);
bool formatCidr(const IpAddressRecord& record, std::string& text);

// Whether the record's address lies inside any network of the mask-form list.
bool isInAnyNetwork(const IpAddressRecord& record, const std::vector<IpAddressRecord>& networks);

// The caller zero-fills `prefix`.
void toIpAddressPrefix(const IpAddressRecord& record, IpAddressPrefix& prefix);
void fromIpAddressPrefix(const IpAddressPrefix& prefix, IpAddressRecord& record);

// The prefix length of a mask of leading ones: its count of one bits.
uint32_t prefixLengthOfMask(uint32_t mask);

using ExcludedLines = std::set<std::string, std::less<>>;

// Appends the lines of a line-feed separated text that are not in `excluded`.
// False for a null text or when memory ran out.
bool splitAddressList(const char* text, std::vector<std::string>& lines,
                      const ExcludedLines& excluded);

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_IPADDRESSRECORD_H_
