// Block rules for the tests to add to a machine's filtering engine, as the
// library and other programs add them: one remote-address condition at the
// connect layer of the address's family.
#ifndef OSTRA_TESTS_SUPPORT_FILTERRECORDS_H_
#define OSTRA_TESTS_SUPPORT_FILTERRECORDS_H_

#include "platform/Records.h"

namespace ostra::testing {

// A condition that matches the remote address against `value`, which it
// points at: `value` outlives the condition's use.
inline FilterCondition remoteAddressCondition(const V4AddrAndMask& value) {
  return FilterCondition{kConditionIpRemoteAddress, kFwpMatchEqual, kFwpV4AddrMask, &value};
}
inline FilterCondition remoteAddressCondition(const V6AddrAndMask& value) {
  return FilterCondition{kConditionIpRemoteAddress, kFwpMatchEqual, kFwpV6AddrMask, &value};
}

// A block filter in the sublayer with `condition` its only condition, at the
// connect layer of the condition's family; it points at `condition`.
inline Filter blockFilter(const char16_t* name, const FilterCondition& condition,
                          const Guid& subLayerKey) {
  Filter filter;
  filter.name = name;
  filter.layerKey =
      condition.valueType == kFwpV6AddrMask ? kLayerAleAuthConnectV6 : kLayerAleAuthConnectV4;
  filter.subLayerKey = subLayerKey;
  filter.numFilterConditions = 1;
  filter.filterCondition = &condition;
  filter.actionType = kFwpActionBlock;
  return filter;
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_FILTERRECORDS_H_
