#include "machines/windows/WindowsSockets.h"

#include "platform/ErrorCodes.h"
#include "machines/windows/GuidConversion.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

uint32_t WindowsSockets::WSAStartup(uint16_t version) {
  WSADATA data;
  return static_cast<uint32_t>(::WSAStartup(version, &data));
}

uint32_t WindowsSockets::WSACleanup() {
  if (::WSACleanup() == 0) return kErrorSuccess;
  return static_cast<uint32_t>(WSAGetLastError());
}

uint32_t WindowsRpcRuntime::UuidCreate(Guid* uuid) {
  UUID created = {};
  RPC_STATUS status = ::UuidCreate(&created);
  *uuid = fromPlatformGuid(created);
  return static_cast<uint32_t>(status);
}

}  // namespace ostra
