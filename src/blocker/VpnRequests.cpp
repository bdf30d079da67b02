// The VPN requests of a Blocker: each opens its scope, makes its guards and
// hands the request to the connection.
#include "blocker/Blocker.h"
#include "blocker/WorkerScope.h"
#include "trace/ScopeTrace.h"

namespace ostra {

void Blocker::dial(DialStatusCallback callback, uintptr_t context, const char16_t* phoneBookPath,
                   const char16_t* entry, const char16_t* phoneNumber, const char16_t* userName,
                   const char16_t* password) {
  ScopeTrace scope(&tracer_, "Blocker::dial", platform.kernel);
  const DialRequest request(callback, context, phoneBookPath, entry, phoneNumber, userName,
                            password);
  // A dial that cannot be queued has nobody to tell; the host is not waiting.
  static_cast<void>(taskThread.schedule("dial", Wait::kNo, [this, request] {
    scheduledDial(request.callback, request.context, request.phoneBookPath, request.entryName,
                  request.phoneNumber, request.userName, request.password->text());
  }));
}

void Blocker::scheduledDial(DialStatusCallback callback, uintptr_t context,
                            const std::u16string& phoneBookPath, const std::u16string& entry,
                            const std::u16string& phoneNumber, const std::u16string& userName,
                            std::u16string& password) {
  const VpnConnection::PasswordWipe passwordWipe(password);
  WorkerScope scope(*this, "Blocker::scheduledDial");
  if (!scope.onWorker() || !scope.initialized()) return;
  vpnConnection.dial(callback, context, phoneBookPath, entry, phoneNumber, userName, password);
}

void Blocker::scheduledHangup() {
  WorkerScope scope(*this, "Blocker::scheduledHangup");
  if (!scope.onWorker() || !scope.initialized()) return;
  vpnConnection.hangUp();
}

uint32_t Blocker::forceDisconnectByName(const char16_t* name) {
  ScopeTrace scope(&tracer_, "Blocker::forceDisconnectByName", platform.kernel);
  return vpnConnection.forceDisconnectByName(name);
}

}  // namespace ostra
