// The one way tests reach what the Blocker and its parts keep to themselves.
// Each function reads or sets one thing; tests that set state call it on the
// worker, as the Blocker's own code would.
#ifndef OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_
#define OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "blocker/Blocker.h"

namespace ostra::testing {

// The fields of a handle's VPN connection, read together.
struct DialFields {
  Handle rasConnection = nullptr;
  DialStatusCallback callback = nullptr;
  uintptr_t context = 0;
  std::u16string entryName;
};

class BlockerInternals {
 public:
  // A block rule that no engine made, for states that the Blocker cannot
  // reach by itself; cleared again before the Blocker tears it down.
  static void setBlockRule(IpFilterInfo& entry, uint64_t filterId, Handle subscription = nullptr) {
    entry.blockRule.filterId_ = filterId;
    entry.blockRule.subscription_ = subscription;
  }

  static VpnConnection& vpnConnection(Blocker& blocker) { return blocker.vpnConnection; }

  static DialFields dialFields(Blocker& blocker) {
    VpnConnection& vpn = blocker.vpnConnection;
    std::lock_guard<std::mutex> guard(vpn.dialLock_);
    return DialFields{vpn.rasConnection_, vpn.dialStatusCallback_, vpn.dialCallbackContext_,
                      vpn.entryName_};
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_BLOCKERINTERNALS_H_
