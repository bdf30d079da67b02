// Merges sibling IPv4 blocks of equal length into their parent, pass after
// pass from /32 up to /1. Other lines pass through unchanged, first.
#ifndef OSTRA_ADDRESSES_CIDRCOMPRESSION_H_
#define OSTRA_ADDRESSES_CIDRCOMPRESSION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/IpAddressRecord.h"

namespace ostra {

// A merged IPv4 block: its address with the host bits as they were read, and
// its prefix length (0..32).
struct Ipv4Block {
  uint32_t address;
  uint32_t length;
};

// False when memory ran out; the output is then of no use.
bool compressCidrList(const std::vector<std::string>& input, std::vector<std::string>& output);
// The same for lines held elsewhere, such as in a whole list read at once.
bool compressCidrList(const std::vector<std::string_view>& input, std::vector<std::string>& output);
// The same with the merged blocks kept as blocks: the texts above are their
// formatCidr texts, in the same order, after the lines in `passed`.
bool compressCidrList(const std::vector<std::string_view>& input, std::vector<std::string>& passed,
                      std::vector<Ipv4Block>& blocks);

// One pass for parent length n (1..31) over length-form records. Returns
// whether anything went to `next`.
bool mergePass(const std::vector<IpAddressRecord>& working, std::vector<IpAddressRecord>& next,
               std::vector<std::string>& blocks, uint32_t n);

}  // namespace ostra

#endif  // OSTRA_ADDRESSES_CIDRCOMPRESSION_H_
