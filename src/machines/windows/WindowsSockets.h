// Windows Sockets start and release (ws2_32) and the RPC run-time's UUIDs
// (rpcrt4).
#ifndef OSTRA_MACHINES_WINDOWS_WINDOWSSOCKETS_H_
#define OSTRA_MACHINES_WINDOWS_WINDOWSSOCKETS_H_

#include "platform/Sockets.h"

namespace ostra {

class WindowsSockets final : public ISockets {
 public:
  uint32_t WSAStartup(uint16_t version) override;
  uint32_t WSACleanup() override;
};

class WindowsRpcRuntime final : public IRpcRuntime {
 public:
  uint32_t UuidCreate(Guid* uuid) override;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_WINDOWSSOCKETS_H_
