/*
 * Builds the remote-address condition in the form that the record's family needs; a record that is
 * not IPv4 is given the IPv6 form.
 */
#include "blocker/IpFilterInfo.h"

namespace ostra {

FilterCondition IpFilterInfo::remoteAddressCondition() const {
  FilterCondition condition;
  condition.fieldKey = kConditionIpRemoteAddress;
  condition.matchType = kFwpMatchEqual;
  if (record.family == kAfInet) {
    condition.valueType = kFwpV4AddrMask;
    condition.value = &record.v4;
  } else {
    condition.valueType = kFwpV6AddrMask;
    condition.value = &record.v6;
  }
  return condition;
}

}  // namespace ostra
