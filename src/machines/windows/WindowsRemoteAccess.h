// The Remote Access Service client calls on Windows (rasapi32): converts the
// neutral records to the Windows 7 forms of RASDIALPARAMSW, RASCONNSTATUSW and
// RASCONNW and forwards dial progress to the neutral notifier.
#ifndef OSTRA_MACHINES_WINDOWS_WINDOWSREMOTEACCESS_H_
#define OSTRA_MACHINES_WINDOWS_WINDOWSREMOTEACCESS_H_

#include "platform/RemoteAccess.h"

namespace ostra {

class WindowsRemoteAccess final : public IRemoteAccess {
 public:
  // The system dials with a single notifier function; the latest one passed
  // receives the progress of every dial of the process.
  uint32_t RasDialW(const char16_t* phoneBook, const RasDialParams& params, uint32_t notifierType,
                    RasDialFunc2 notifier, Handle* connection) override;
  uint32_t RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) override;
  uint32_t RasHangUpW(Handle connection) override;
  uint32_t RasGetConnectStatusW(Handle connection, RasConnStatus* status) override;
  uint32_t RasEnumConnectionsW(RasConn* connections, uint32_t* bufferBytes,
                               uint32_t* count) override;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_WINDOWSREMOTEACCESS_H_
