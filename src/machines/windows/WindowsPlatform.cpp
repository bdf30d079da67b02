// The machine behind the exports on Windows: the real platform calls.
#include "platform/Platform.h"
#include "machines/windows/WindowsFilteringEngine.h"
#include "machines/windows/WindowsKernel.h"
#include "machines/windows/WindowsProcesses.h"
#include "machines/windows/WindowsRemoteAccess.h"
#include "machines/windows/WindowsRoutingTable.h"
#include "machines/windows/WindowsSockets.h"

namespace ostra {

namespace {

struct WindowsMachine {
  WindowsKernel kernel;
  WindowsSockets sockets;
  WindowsRpcRuntime rpc;
  WindowsFilteringEngine engine;
  WindowsRoutingTable routes;
  WindowsRemoteAccess remoteAccess;
  WindowsProcesses processes;
  Platform platform{kernel, sockets, rpc, engine, routes, remoteAccess, processes};
};

}  // namespace

Platform& defaultPlatform() {
  static WindowsMachine machine;
  return machine.platform;
}

}  // namespace ostra
