#include "blocker/IpFilterInfo.h"

namespace ostra {

IpFilterInfo::IpFilterInfo(const IpAddressRecord& address, uint32_t generation)
    : record(address), listGeneration(generation) {
  remoteAddressCondition.fieldKey = kConditionIpRemoteAddress;
  remoteAddressCondition.matchType = kFwpMatchEqual;
  if (record.family == kAfInet) {
    remoteAddressCondition.valueType = kFwpV4AddrMask;
    remoteAddressCondition.value = &record.v4;
  } else {
    remoteAddressCondition.valueType = kFwpV6AddrMask;
    remoteAddressCondition.value = &record.v6;
  }
}

}  // namespace ostra
