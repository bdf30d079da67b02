// An address of either family with its mask or prefix length, and its text
// forms. The canonical text (formatAddress) names an address everywhere: it
// keys the tables, fills the traces and is what the host is told.
#ifndef OSTRA_ADDRESSES_IPADDRESSRECORD_H_
#define OSTRA_ADDRESSES_IPADDRESSRECORD_H_

#include <cstdint>
#include <functional>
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

// Mask form. The prefix never widens an entry to the whole address space: a
// prefix of 0, a negative one and one without digits give the full length
// (the all-ones mask for IPv4, 128 for IPv6), as one above the family's
// largest does. Both forms read a v4-mapped address (::ffff:203.0.113.9) as
// the IPv4 address it maps, its prefix less the 96 bits of the mapped head;
// with a prefix under 96, which names more than IPv4 addresses, it stays IPv6.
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

// The canonical text of the entry that a route to `prefix` serves. False
// for a default route (length 0) and for a length beyond the family's, which
// no entry has: a route matches an entry only in both address and length.
bool entryTextOfRoute(const IpAddressPrefix& prefix, std::string& text);

// The text by which the exclusion and forwarding lists match a line: its
// canonical text when it reads as an address, else the line itself. Writes
// no IPv6 notice. False when the line does not read as an address.
bool lineKeyOf(std::string_view line, std::string& key);

// The prefix length of a mask of leading ones: its count of one bits.
uint32_t prefixLengthOfMask(uint32_t mask);

using ExcludedLines = std::set<std::string, std::less<>>;

// The text without the UTF-8 byte-order mark that editors on Windows save at
// the start of a file, when it starts with one.
std::string_view withoutByteOrderMark(std::string_view text);

// Calls keep(line) for each line of a line-feed separated text whose key
// (lineKeyOf) is not in `excluded`, in order, as views into the text; a
// byte-order mark that starts the text is not part of its first line, nor
// is a carriage return that ends a line. What keep throws passes through.
void forEachListLine(std::string_view text, const ExcludedLines& excluded,
                     const std::function<void(std::string_view)>& keep);

// Appends the lines that forEachListLine keeps. False for a null text or
// when memory ran out.
bool splitAddressList(const char* text, std::vector<std::string>& lines,
                      const ExcludedLines& excluded);

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_IPADDRESSRECORD_H_
