#include "blocker/ManagedAddress.h"

namespace ostra {

FilterCondition ManagedAddress::remoteAddressCondition() const {
  FilterCondition condition;
  condition.fieldKey = kConditionIpRemoteAddress;
  condition.matchType = kFwpMatchEqual;
  if (address.family == kAfInet) {
    condition.valueType = kFwpV4AddrMask;
    condition.value = &address.v4;
  } else {
    condition.valueType = kFwpV6AddrMask;
    condition.value = &address.v6;
  }
  return condition;
}

}  // namespace ostra
