// The machine behind the exports on Windows: the real platform calls.
#include "platform/Platform.h"
#include "platform/windows/WindowsFilteringEngine.h"
#include "platform/windows/WindowsKernel.h"
#include "platform/windows/WindowsProcesses.h"
#include "platform/windows/WindowsRemoteAccess.h"
#include "platform/windows/WindowsRoutingTable.h"
#include "platform/windows/WindowsSockets.h"

namespace ostra {

namespace {

// Members are constructed in the order of their declaration and destroyed in reverse. platform is
// built from the others and must therefore stay last.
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

// The machine is built on the first call, even if threads race for it, and later calls return the
// same object.
Platform& defaultPlatform() {
  static WindowsMachine machine;
  return machine.platform;
}

}  // namespace ostra
