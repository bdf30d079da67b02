// The machine that the core runs on: one reference per platform interface.
// The build chooses the default machine (the real Windows one, or the
// simulated one on Linux); tests construct their own.
#ifndef OSTRA_PLATFORM_PLATFORM_H_
#define OSTRA_PLATFORM_PLATFORM_H_

#include "platform/FilteringEngine.h"
#include "platform/Kernel.h"
#include "platform/Processes.h"
#include "platform/RemoteAccess.h"
#include "platform/RoutingTable.h"
#include "platform/Sockets.h"

namespace ostra {

struct Platform {
  IKernel& kernel;
  ISockets& sockets;
  IRpcRuntime& rpc;
  IFilteringEngine& engine;
  IRoutingTable& routes;
  IRemoteAccess& remoteAccess;
  IProcesses& processes;
};

// The process-wide machine behind the exports: every handle sees the same
// routing table and engine.
Platform& defaultPlatform();

}  // namespace ostra

#endif  // OSTRA_PLATFORM_PLATFORM_H_
