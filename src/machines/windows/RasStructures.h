// The Windows 7 forms of the remote-access records whose last members the
// cross-compiler's ras.h lacks, declared from their documented members. The
// system passes their sizes in dwSize, which selects the form the platform
// fills in. RASDIALPARAMSW comes from ras.h, whose form has the right size.
#ifndef OSTRA_MACHINES_WINDOWS_RASSTRUCTURES_H_
#define OSTRA_MACHINES_WINDOWS_RASSTRUCTURES_H_

#include <cstddef>

#include "platform/Records.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

static_assert(sizeof(RASDIALPARAMSW) == kRasDialParamsSize, "RASDIALPARAMSW up to dwIfIndex");
static_assert(offsetof(RASDIALPARAMSW, dwSubEntry) == kRasDialParamsSizeToDomain &&
              offsetof(RASDIALPARAMSW, dwIfIndex) == kRasDialParamsSizeToCallbackId);
static_assert(sizeof(RASTUNNELENDPOINT) == 20, "RASTUNNELENDPOINT: type and 16 address bytes");

// RASCONNW up to guidCorrelationId.
struct RasConnW7 {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
  WCHAR szPhonebook[MAX_PATH];
  DWORD dwSubEntry;
  GUID guidEntry;
  DWORD dwFlags;
  LUID luid;
  GUID guidCorrelationId;
};
static_assert(sizeof(RasConnW7) == kRasConnSize, "RASCONNW up to guidCorrelationId");
static_assert(offsetof(RasConnW7, guidCorrelationId) == kRasConnSize - sizeof(GUID));
// The first version ends with szDeviceName, padded to the record's alignment.
static_assert((offsetof(RasConnW7, szPhonebook) + alignof(RasConnW7) - 1) / alignof(RasConnW7) *
                      alignof(RasConnW7) ==
                  kRasConnSizeToDeviceName &&
              offsetof(RasConnW7, guidEntry) == kRasConnSizeToSubEntry &&
              offsetof(RasConnW7, dwFlags) == kRasConnSizeToGuidEntry &&
              offsetof(RasConnW7, guidCorrelationId) == kRasConnSizeToLuid);

// RASCONNSUBSTATE, which ras.h lacks too: a 32-bit enumeration.
using RasConnSubState = DWORD;

// RASCONNSTATUSW with the tunnel endpoints and the sub-state.
struct RasConnStatusW7 {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
  WCHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
  RASTUNNELENDPOINT localEndPoint;
  RASTUNNELENDPOINT remoteEndPoint;
  RasConnSubState rasconnsubstate;
};
static_assert(sizeof(RasConnStatusW7) == kRasConnStatusSize,
              "RASCONNSTATUSW with its tunnel endpoints");
static_assert(offsetof(RasConnStatusW7, szPhoneNumber) == kRasConnStatusSizeToDeviceName &&
              offsetof(RasConnStatusW7, localEndPoint) == kRasConnStatusSizeToPhoneNumber);

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_RASSTRUCTURES_H_
