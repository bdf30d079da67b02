// Collects the addresses that reach the host's blocked-address and
// routed-address callbacks. The callbacks are plain functions, so the capture
// is process-wide; tests clear it in their set-up. Uses only the C interface.
#ifndef OSTRA_TESTS_SUPPORT_ADDRESSCAPTURE_H_
#define OSTRA_TESTS_SUPPORT_ADDRESSCAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "ostra/ostra.h"

namespace ostra::testing {

class AddressCapture {
 public:
  static AddressCapture& instance() {
    static AddressCapture capture;
    return capture;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.clear();
    routed_.clear();
  }
  std::vector<std::string> blocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_;
  }
  std::vector<std::string> routed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return routed_;
  }
  static void OSTRA_CALL onBlocked(const char* address) {
    std::lock_guard<std::mutex> lock(instance().mutex_);
    instance().blocked_.push_back(address);
  }
  static void OSTRA_CALL onRouted(const char* address) {
    std::lock_guard<std::mutex> lock(instance().mutex_);
    instance().routed_.push_back(address);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> blocked_;
  std::vector<std::string> routed_;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_ADDRESSCAPTURE_H_
