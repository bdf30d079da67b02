// Operations not built yet; deleted one by one as their real bodies land.
#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"

namespace ostra {

uint16_t addressFamilyOf(std::string_view) { return 0; }
bool parseAddress(std::string_view, IpAddressRecord&) { return false; }
bool formatAddress(const IpAddressRecord&, std::string&) { return false; }
bool parseCidr(std::string_view, IpAddressRecord&) { return false; }
bool formatCidr(const IpAddressRecord&, std::string&) { return false; }
bool isInAnyNetwork(const IpAddressRecord&, const std::vector<IpAddressRecord>&) { return false; }
void toIpAddressPrefix(const IpAddressRecord&, IpAddressPrefix&) {}
void fromIpAddressPrefix(const IpAddressPrefix&, IpAddressRecord&) {}
uint32_t prefixLengthOfMask(uint32_t) { return 0; }
bool splitAddressList(const char*, std::vector<std::string>&, const ExcludedLines&) { return false; }
bool compressCidrList(const std::vector<std::string>&, std::vector<std::string>&) { return false; }
bool mergePass(const std::vector<IpAddressRecord>&, std::vector<IpAddressRecord>&,
               std::vector<std::string>&, uint32_t) { return false; }

}  // namespace ostra
