// Windows Sockets start and release (ws2_32) and the RPC run-time's UUIDs.
#ifndef OSTRA_PLATFORM_SOCKETS_H_
#define OSTRA_PLATFORM_SOCKETS_H_

#include <cstdint>

#include "platform/Records.h"

namespace ostra {

class ISockets {
 public:
  virtual ~ISockets() = default;

  // 0, or the error of the start. `version` 0x0202 asks for 2.2.
  virtual uint32_t WSAStartup(uint16_t version) = 0;
  virtual uint32_t WSACleanup() = 0;
};

class IRpcRuntime {
 public:
  virtual ~IRpcRuntime() = default;

  // RPC_S_OK (0), or a status; the UUID is a random version-4 one.
  virtual uint32_t UuidCreate(Guid* uuid) = 0;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_SOCKETS_H_
