// Helpers shared by the simulated machine's tests: route rows from text, a
// recorder of route-change notifications and a gate for the notification thread.
#ifndef OSTRA_TESTS_SIMULATED_MACHINETESTSUPPORT_H_
#define OSTRA_TESTS_SIMULATED_MACHINETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addresses/NumericAddress.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra::testing {

// A row as the system builds one for creation: defaults, then destination,
// the on-link next hop of its family, interface, metric 100 and protocol
// netmgmt.
inline RouteRow routeRow(SimulatedMachine& machine, const std::string& address,
                         uint8_t prefixLength, uint32_t interfaceIndex) {
  RouteRow row;
  machine.InitializeIpForwardEntry(&row);
  if (readIpv4(address, row.destinationPrefix.prefix.ipv4)) {
    row.destinationPrefix.prefix.family = kAfInet;
  } else {
    EXPECT_TRUE(readIpv6(address, row.destinationPrefix.prefix.ipv6)) << address;
    row.destinationPrefix.prefix.family = kAfInet6;
  }
  row.destinationPrefix.prefixLength = prefixLength;
  row.nextHop.family = row.destinationPrefix.prefix.family;
  row.sitePrefixLength = 0;
  row.interfaceIndex = interfaceIndex;
  row.metric = 100;
  row.protocol = kRouteProtocolNetMgmt;
  row.loopback = false;
  row.publish = false;
  row.immortal = false;
  row.origin = kNlroManual;
  return row;
}

inline std::string destinationText(const RouteRow& row) {
  char text[kIpv6TextSize];
  if (row.destinationPrefix.prefix.family == kAfInet) {
    writeIpv4(row.destinationPrefix.prefix.ipv4, text);
  } else {
    writeIpv6(row.destinationPrefix.prefix.ipv6, text);
  }
  return std::string(text) + "/" + std::to_string(row.destinationPrefix.prefixLength);
}

// Records route-change notifications: "add 10.0.0.0/8 via 3" and the thread.
class RouteRecorder {
 public:
  static void callback(void* context, const RouteRow* row, uint32_t type) {
    auto* self = static_cast<RouteRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->threads_.push_back(std::this_thread::get_id());
    if (row == nullptr) {
      self->events_.push_back("initial " + std::to_string(type));
      return;
    }
    const char* kind = type == kMibAddInstance      ? "add "
                       : type == kMibDeleteInstance ? "delete "
                                                    : "?";
    self->events_.push_back(kind + destinationText(*row) + " via " +
                            std::to_string(row->interfaceIndex));
    self->rows_.push_back(*row);
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<RouteRow> rows() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<RouteRow> rows_;
  std::vector<std::thread::id> threads_;
};

// Holds the notification thread inside its first callback until released.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  static void callback(void* context, const RouteRow*, uint32_t) {
    auto* self = static_cast<Gate*>(context);
    self->entered = true;
    while (!self->open) std::this_thread::yield();
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SIMULATED_MACHINETESTSUPPORT_H_
