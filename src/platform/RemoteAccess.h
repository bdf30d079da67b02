// The Remote Access Service client calls (rasapi32) behind dialing, hanging
// up and forced disconnects.
#ifndef OSTRA_PLATFORM_REMOTEACCESS_H_
#define OSTRA_PLATFORM_REMOTEACCESS_H_

#include <cstdint>

#include "platform/Records.h"

namespace ostra {

class IRemoteAccess {
 public:
  virtual ~IRemoteAccess() = default;

  // No dial extensions; notifier type kRasNotifierRasDialFunc2. 0: dialing
  // goes on and reports through the callback on a platform thread.
  virtual uint32_t RasDialW(const char16_t* phoneBook, const RasDialParams& params,
                            uint32_t notifierType, RasDialFunc2 notifier,
                            Handle* connection) = 0;

  // The code's text into `buffer` of `size` wide characters.
  virtual uint32_t RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) = 0;

  // 0 when the hang-up has begun; kErrorInvalidHandle for no such connection.
  virtual uint32_t RasHangUpW(Handle connection) = 0;

  // kErrorInvalidHandle once the connection has ended.
  virtual uint32_t RasGetConnectStatusW(Handle connection, RasConnStatus* status) = 0;

  // `bufferBytes` counts the first record's dwSize in bytes per entry of
  // `connections`. kErrorBufferTooSmall with the bytes needed in *bufferBytes.
  virtual uint32_t RasEnumConnectionsW(RasConn* connections, uint32_t* bufferBytes,
                                       uint32_t* count) = 0;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_REMOTEACCESS_H_
