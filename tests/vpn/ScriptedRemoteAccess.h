// A remote-access client whose answers a test sets, for what the simulated
// machine does not offer: dials refused with a handle, chosen connection
// status records, and a look at the dial parameters while the dial task is
// still inside its frame. The test delivers progress reports itself by
// calling the notifier that RasDialW was given.
#ifndef OSTRA_TESTS_VPN_SCRIPTEDREMOTEACCESS_H_
#define OSTRA_TESTS_VPN_SCRIPTEDREMOTEACCESS_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/RemoteAccess.h"

namespace ostra::testing {

class ScriptedRemoteAccess : public IRemoteAccess {
 public:
  // ---- Answers (set before the call) ----
  uint32_t dialResult = kErrorSuccess;
  Handle dialConnection = nullptr;
  uint32_t hangUpResult = kErrorSuccess;
  uint32_t statusResult = kErrorSuccess;
  RasConnStatus status;
  // Runs inside RasGetErrorStringW, on the caller's thread.
  std::function<void()> onErrorString;

  // ---- What was passed ----
  std::u16string phoneBook;
  RasDialParams dialParams;                   // a copy, made during the call
  const RasDialParams* liveParams = nullptr;  // the caller's own record: valid only
                                              // while the caller's frame is
  RasDialFunc2 notifier = nullptr;
  uint32_t notifierType = 0;
  std::vector<Handle> hungUp;
  std::vector<uint32_t> statusSizes;  // dwSize of each status query

  static std::u16string errorText(uint32_t error) {
    std::u16string text = u"error ";
    for (char c : std::to_string(error)) text += static_cast<char16_t>(c);
    return text;
  }

  uint32_t RasDialW(const char16_t* book, const RasDialParams& params, uint32_t type,
                    RasDialFunc2 callback, Handle* connection) override {
    std::lock_guard<std::mutex> guard(mutex_);
    phoneBook = book;
    dialParams = params;
    liveParams = &params;
    notifierType = type;
    notifier = callback;
    *connection = dialConnection;
    return dialResult;
  }

  uint32_t RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      action = onErrorString;
    }
    if (action) action();
    const std::u16string text = errorText(error);
    if (text.size() >= size) return kErrorInvalidParameter;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return kErrorSuccess;
  }

  uint32_t RasHangUpW(Handle connection) override {
    std::lock_guard<std::mutex> guard(mutex_);
    hungUp.push_back(connection);
    return hangUpResult;
  }

  uint32_t RasGetConnectStatusW(Handle, RasConnStatus* answer) override {
    std::lock_guard<std::mutex> guard(mutex_);
    statusSizes.push_back(answer->dwSize);
    if (statusResult == kErrorSuccess) *answer = status;
    return statusResult;
  }

  uint32_t RasEnumConnectionsW(RasConn*, uint32_t*, uint32_t* count) override {
    *count = 0;
    return kErrorSuccess;
  }

 private:
  std::mutex mutex_;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_VPN_SCRIPTEDREMOTEACCESS_H_
