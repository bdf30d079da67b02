// Operations not built yet; deleted one by one as their real bodies land.
#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"

namespace ostra {

bool compressCidrList(const std::vector<std::string>&, std::vector<std::string>&) { return false; }
bool mergePass(const std::vector<IpAddressRecord>&, std::vector<IpAddressRecord>&,
               std::vector<std::string>&, uint32_t) { return false; }

}  // namespace ostra
