// The VPN tasks of a Blocker: each opens its scope, makes its guards and
// hands the work to the connection.
#include "blocker/Blocker.h"
#include "trace/ScopeTrace.h"

namespace ostra {

void Blocker::dialConnection(DialStatusCallback callback, uintptr_t context,
                             const std::u16string& phoneBookPath, const std::u16string& entry,
                             const std::u16string& phoneNumber, const std::u16string& userName,
                             std::u16string& password) {
  const VpnConnection::PasswordWipe passwordWipe(password);
  static constexpr char kScope[] = "Blocker::scheduledDial";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope) || !initialized(kScope)) return;
  vpnConnection_.dial(callback, context, phoneBookPath, entry, phoneNumber, userName, password);
}

void Blocker::hangUpConnection() {
  static constexpr char kScope[] = "Blocker::scheduledHangup";
  ScopeTrace scope(&tracer_, kScope, platform_.kernel);
  if (!worker_.check(kScope) || !initialized(kScope)) return;
  vpnConnection_.hangUp();
}

}  // namespace ostra
