// One start of Windows Sockets, released once, whatever WSACleanup answers.
#ifndef OSTRA_PLATFORM_SOCKETSSTART_H_
#define OSTRA_PLATFORM_SOCKETSSTART_H_

#include <cstdint>

#include "platform/Sockets.h"

namespace ostra {

class SocketsStart {
 public:
  explicit SocketsStart(ISockets& sockets) : sockets_(sockets) {}
  SocketsStart(const SocketsStart&) = delete;
  SocketsStart& operator=(const SocketsStart&) = delete;
  ~SocketsStart() { release(); }

  // WSAStartup with the version asked for (0x0202: 2.2).
  [[nodiscard]] uint32_t start(uint16_t version);
  void release();

 private:
  ISockets& sockets_;
  bool started_ = false;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_SOCKETSSTART_H_
