// Hanging up the connection that this handle dialed.
#include "platform/ErrorCodes.h"
#include "vpn/DialRegistry.h"
#include "vpn/VpnConnection.h"

namespace ostra {

namespace {

constexpr uint64_t kDisconnectWaitMilliseconds = 3000;
constexpr uint32_t kDisconnectPollMilliseconds = 50;

}  // namespace

void VpnConnection::hangUp() {
  Handle connection;
  {
    MutexLock guard(dialLock_);
    connection = rasConnection_;
  }
  if (connection == nullptr) {
    tracer_.error(u"attempting to hang up when no connection is active");
    return;
  }
  tracer_.event(u"disconnecting connection id %u", instanceId_);
  IRemoteAccess& remoteAccess = platform_.remoteAccess;
  const uint32_t result = remoteAccess.RasHangUpW(connection);
  // Not remove(): a report that is running may be a host callback waiting
  // for this very task.
  DialRegistry::instance().erase(instanceId_);
  if (result == kErrorInvalidHandle) {
    forgetDial();
    tracer_.event(u"Disconnect complete");
    return;
  }

  tracer_.event(u"hangup error code: %u", result);
  tracer_.event(u"waiting for disconnect to finish (max 3 seconds)...");
  IKernel& kernel = platform_.kernel;
  const uint64_t start = kernel.GetTickCount64();
  while (kernel.GetTickCount64() - start < kDisconnectWaitMilliseconds) {
    RasConnStatus status;
    status.dwSize = kRasConnStatusSize;
    if (remoteAccess.RasGetConnectStatusW(connection, &status) == kErrorInvalidHandle) break;
    kernel.Sleep(kDisconnectPollMilliseconds);
  }
  forgetDial();
  tracer_.event(u"disconnect complete");
}

void VpnConnection::forgetDial() {
  MutexLock guard(dialLock_);
  rasConnection_ = nullptr;
  dialStatusCallback_ = nullptr;
  dialCallbackContext_ = 0;
  entryName_.clear();
}

}  // namespace ostra
