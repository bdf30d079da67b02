/*
 * Pairs a successful WSAStartup with one WSACleanup, through a flag that makes a repeated
 * release() do nothing.
 */
#include "platform/SocketsStart.h"

#include "platform/ErrorCodes.h"

namespace ostra {

uint32_t SocketsStart::start(uint16_t version) {
  const uint32_t result = sockets_.WSAStartup(version);
  if (result == kErrorSuccess) started_ = true;
  return result;
}

void SocketsStart::release() {
  if (!started_) return;
  static_cast<void>(sockets_.WSACleanup());
  started_ = false;
}

}  // namespace ostra
