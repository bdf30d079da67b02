// The VPN tasks of a Blocker: each opens its scope, makes its guards and
// hands the work to the connection.
#include "blocker/Blocker.h"
#include "blocker/WorkerScope.h"

namespace ostra {

void Blocker::dialConnection(DialStatusCallback callback, uintptr_t context,
                             const std::u16string& phoneBookPath, const std::u16string& entry,
                             const std::u16string& phoneNumber, const std::u16string& userName,
                             std::u16string& password) {
  const VpnConnection::PasswordWipe passwordWipe(password);
  WorkerScope scope(*this, "Blocker::scheduledDial");
  if (!scope.onWorker() || !scope.initialized()) return;
  vpnConnection_.dial(callback, context, phoneBookPath, entry, phoneNumber, userName, password);
}

void Blocker::hangUpConnection() {
  WorkerScope scope(*this, "Blocker::scheduledHangup");
  if (!scope.onWorker() || !scope.initialized()) return;
  vpnConnection_.hangUp();
}

}  // namespace ostra
