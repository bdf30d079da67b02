// What a handle's four lists ask of it, read from their texts by the rules
// of the list format that the README gives to hosts, not by the library's
// own reading: the addresses that it must keep on the tunnel or block.
#ifndef OSTRA_TOOLS_OSTRASIM_LISTEDADDRESSES_H_
#define OSTRA_TOOLS_OSTRASIM_LISTEDADDRESSES_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "IpNetwork.h"

namespace ostra::sim {

struct ListedAddress {
  IpNetwork network;         // as the line reads: host bits kept
  // The network that the library files it under: after the compression,
  // which merges sibling IPv4 blocks of a list into their parent.
  IpNetwork filed;
  bool blacklisted = false;  // on the blacklist: blocked even without a tunnel
  bool forwarded = false;    // a greylist line that keeps a route of its own
};

// One line of a list as a host writes it: an address of either family with
// an optional prefix length that reads as C's atoi reads it, where none, 0,
// a negative one or one beyond the family's length mean the single host; a
// v4-mapped address is the IPv4 address it maps. False for a line that does
// not read (it is skipped).
bool readListLine(std::string_view line, IpNetwork& network);

// The lists in the order of SetAddressLists: blacklist, greylist, exclusion
// list, forwarding list. Lines end with LF or CRLF; a byte-order mark may
// start a list. One entry per network,
// in the order of the networks; excluded lines (the same network however
// written) and addresses in 255.0.0.0/8 give none.
std::vector<ListedAddress> readListedAddresses(const std::array<std::string, 4>& lists);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_LISTEDADDRESSES_H_
