// The remote-access VPN connection of one handle: dialing it and passing its
// progress on to the host, hanging it up, and forcing connections down by
// name. It shares only the tracer and the instance number with the Blocker
// that owns it, which opens each request's scope and makes its guards.
//
// The dial and the hang-up run on the handle's worker, a forced disconnect
// on the host's thread, and the progress callback on a platform thread; they
// share the fields below dialLock_ and take it for every access.
#ifndef OSTRA_VPN_VPNCONNECTION_H_
#define OSTRA_VPN_VPNCONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "ostra/ostra.h"
#include "platform/Mutex.h"
#include "platform/Platform.h"
#include "trace/Tracer.h"
#include "vpn/SecretText.h"

namespace ostra {

namespace testing {
class BlockerInternals;
}

using DialStatusCallback = OstraDialStatusCallback;

// A dial as the host asked for it, with copies of its texts (a null text
// counts as empty), so that the host may free its own at once. The password
// is shared by every copy of the request and wiped when the last goes, also
// when the dial never runs.
struct DialRequest {
  DialRequest(DialStatusCallback callback, uintptr_t context, const char16_t* phoneBookPath,
              const char16_t* entryName, const char16_t* phoneNumber, const char16_t* userName,
              const char16_t* password);

  DialStatusCallback callback;
  uintptr_t context;
  std::u16string phoneBookPath;
  std::u16string entryName;
  std::u16string phoneNumber;
  std::u16string userName;
  std::shared_ptr<SecretText> password;
};

class VpnConnection {
 public:
  VpnConnection(const Tracer& tracer, uint32_t instanceId, Platform& platform);
  ~VpnConnection();

  VpnConnection(const VpnConnection&) = delete;
  VpnConnection& operator=(const VpnConnection&) = delete;

  // No report of a dial reaches this connection once this has returned; one
  // that is running is waited for, unless it runs on the calling thread.
  void retire();

  // Wipes a dial's password on every way out of its scope, also when the dial
  // is refused before it reaches the connection.
  class PasswordWipe {
   public:
    explicit PasswordWipe(std::u16string& password) : password_(password) {}
    ~PasswordWipe() { wipeText(password_); }
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;

   private:
    std::u16string& password_;
  };

  // The dial task (worker). Every character of `password` is 0 once it returns.
  void dial(DialStatusCallback callback, uintptr_t context, const std::u16string& phoneBookPath,
            const std::u16string& entryName, const std::u16string& phoneNumber,
            const std::u16string& userName, std::u16string& password);
  // The hang-up task (worker).
  void hangUp();

  // Host's thread: forces down every connection of the name (null counts as
  // empty) and forgets this connection's dial when it has that name.
  [[nodiscard]] uint32_t forceDisconnectByName(const char16_t* name);

  // The RasDialFunc2 callback of every dial (platform thread): finds the
  // connection by the callback id in the dial registry and tells its host.
  // Nothing it meets leaves it: that report is then lost.
  static uint32_t handleDialProgress(uintptr_t callbackId, uint32_t subEntry, Handle connection,
                                     uint32_t message, uint32_t state, uint32_t error,
                                     uint32_t extendedError) noexcept;

 private:
  friend class testing::BlockerInternals;

  // One progress report, while the registry holds this connection in use.
  void reportProgress(Handle connection, uint32_t state, uint32_t error, uint32_t extendedError);
  // Clears the connection, the callback pair and the entry name.
  void forgetDial();

  const Tracer& tracer_;
  const uint32_t instanceId_;  // the connection id of the traces and of the dial registry
  Platform& platform_;

  Mutex dialLock_;
  // The connection this handle dialed; null: none.
  Handle rasConnection_ GUARDED_BY(dialLock_) = nullptr;
  // The current dial's callback and context, read and written as one pair.
  DialStatusCallback dialStatusCallback_ GUARDED_BY(dialLock_) = nullptr;
  uintptr_t dialCallbackContext_ GUARDED_BY(dialLock_) = 0;
  // The phone-book entry of the current dial; empty: none.
  std::u16string entryName_ GUARDED_BY(dialLock_);
};

}  // namespace ostra

#endif  // OSTRA_VPN_VPNCONNECTION_H_
