// The host's dial-status callback for tests: every report it receives, and an
// optional action run inside the callback on the reporting thread.
#ifndef OSTRA_TESTS_VPN_DIALCAPTURE_H_
#define OSTRA_TESTS_VPN_DIALCAPTURE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostra/ostra.h"
#include "support/Utf8Text.h"

namespace ostra::testing {

// Test texts as narrow strings, for readable assertions.
inline std::string narrow(const std::u16string& text) { return utf8Of(text); }

struct DialReport {
  uintptr_t context = 0;
  uint32_t state = 0;
  std::optional<std::string> phoneNumber;  // nullopt: the callback got null
  std::optional<std::string> localEndPoint;
  std::optional<std::string> remoteEndPoint;
  uint32_t error = 0;
  uint32_t extendedError = 0;
  std::optional<std::string> errorText;
};

// One instance serves the whole process because the callback is a plain static function with no
// object to carry state. Tests therefore clear it between runs and tell dials apart by context.
// The mutex guards both the reports and the action, as reports may arrive on other threads.
class DialCapture {
 public:
  static DialCapture& instance() {
    static DialCapture capture;
    return capture;
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    reports_.clear();
    action_ = nullptr;
  }

  // Returns a copy, so the caller can walk it while further reports are being added.
  std::vector<DialReport> reports() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
  }

  std::vector<DialReport> reports(uintptr_t context) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<DialReport> matching;
    for (const auto& report : reports_) {
      if (report.context == context) matching.push_back(report);
    }
    return matching;
  }

  // Runs inside the callback, after the report is recorded.
  void setAction(std::function<void(const DialReport&)> action) {
    std::lock_guard<std::mutex> guard(mutex_);
    action_ = std::move(action);
  }

  static void OSTRA_CALL callback(uintptr_t context, uint32_t state,
                                  const OstraWideChar* phoneNumber,
                                  const OstraWideChar* localEndPoint,
                                  const OstraWideChar* remoteEndPoint, uint32_t error,
                                  uint32_t extendedError, const OstraWideChar* errorText) {
    // The texts are converted into owned strings here, so a stored report does not depend on the
    // caller's pointers after the callback returns.
    DialReport report{
        context, state,         text(phoneNumber), text(localEndPoint), text(remoteEndPoint),
        error,   extendedError, text(errorText)};
    // The action is copied under the lock but run after its release. The mutex is not recursive,
    // so an action that called reports() or setAction() with the lock held would block itself.
    // Because the report is stored first, it stays recorded even if the action throws.
    std::function<void(const DialReport&)> action;
    {
      std::lock_guard<std::mutex> guard(instance().mutex_);
      instance().reports_.push_back(report);
      action = instance().action_;
    }
    if (action) action(report);
  }

 private:
  // Keeps null (nullopt) apart from an empty text (""), a difference the tests assert on.
  static std::optional<std::string> text(const OstraWideChar* wide) {
    if (wide == nullptr) return std::nullopt;
    return utf8Of(wide);
  }

  std::mutex mutex_;
  std::vector<DialReport> reports_;
  std::function<void(const DialReport&)> action_;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_VPN_DIALCAPTURE_H_
