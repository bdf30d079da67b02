// The neutral Guid and the platform's GUID hold the same members.
#ifndef OSTRA_MACHINES_WINDOWS_GUIDCONVERSION_H_
#define OSTRA_MACHINES_WINDOWS_GUIDCONVERSION_H_

#include <cstring>

#include "platform/Records.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

inline GUID toPlatformGuid(const Guid& guid) {
  GUID result;
  result.Data1 = guid.data1;
  result.Data2 = guid.data2;
  result.Data3 = guid.data3;
  std::memcpy(result.Data4, guid.data4, sizeof result.Data4);
  return result;
}

inline Guid fromPlatformGuid(const GUID& guid) {
  Guid result;
  result.data1 = guid.Data1;
  result.data2 = guid.Data2;
  result.data3 = guid.Data3;
  std::memcpy(result.data4, guid.Data4, sizeof result.data4);
  return result;
}

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_GUIDCONVERSION_H_
