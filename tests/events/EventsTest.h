// Helpers for the tests of the Blocker's reactions to drop events, route
// changes, forwarding-interface changes and validation: tracker records and
// task-thread lines read back, rows and drop events built as the platform
// delivers them.
#ifndef OSTRA_TESTS_EVENTS_EVENTSTEST_H_
#define OSTRA_TESTS_EVENTS_EVENTSTEST_H_

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "blocker/PlatformCallbacks.h"
#include "support/BlockerTest.h"

namespace ostra::testing {

// A dropped address as a drop's request hands it to its task.
inline IpAddressRecord droppedIpv4(uint32_t address) {
  IpAddressRecord dropped;
  dropped.family = kAfInet;
  dropped.v4.addr = address;
  dropped.v4.mask = 0xFFFFFFFF;
  return dropped;
}

inline IpAddressRecord droppedIpv6(const Ipv6Bytes& address) {
  IpAddressRecord dropped;
  dropped.family = kAfInet6;
  std::memcpy(dropped.v6.addr, address.data(), address.size());
  dropped.v6.prefixLength = 0;
  return dropped;
}

class EventsTest : public BlockerTest {
 protected:
  // The tracker record of an address text, read on the worker.
  std::optional<RouteRemovalRecord> trackerRecord(const std::string& key) {
    std::optional<RouteRemovalRecord> record;
    onWorker([&] {
      const RouteRemovalRecord* found = BlockerInternals::removalTracker(*blocker).find(key);
      if (found != nullptr) record = *found;
    });
    return record;
  }

  void expectTracker(const std::string& key, uint32_t removalCount, int64_t expiry) {
    std::optional<RouteRemovalRecord> record = trackerRecord(key);
    ASSERT_TRUE(record.has_value()) << key;
    EXPECT_EQ(removalCount, record->removalCount) << key;
    EXPECT_EQ(expiry, record->expiry) << key;
  }

  // Lines of a level that begin with `prefix`.
  std::vector<std::string> linesStartingWith(Level level, const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& line : lines(level)) {
      if (line.rfind(prefix, 0) == 0) result.push_back(line);
    }
    return result;
  }

  // Whether the task thread queued a task of this name.
  bool queuedTask(const std::string& name) {
    return !linesStartingWith(Level::kDebug, "queued task '" + name + "'").empty();
  }

  bool enteredScope(const std::string& name) {
    return !linesStartingWith(Level::kVerbose, name + " - enter (tid: ").empty();
  }

  // A notified route row: what names the route (destination, on-link next
  // hop, interface), nothing else.
  static RouteRow rowFor(const std::string& destination, uint32_t interfaceIndex) {
    RouteRow row{};
    toIpAddressPrefix(recordOf(destination), row.destinationPrefix);
    row.nextHop.family = row.destinationPrefix.prefix.family;
    row.interfaceIndex = interfaceIndex;
    return row;
  }

  // The header flags of a drop that names its remote address.
  static constexpr uint32_t kAddressSet =
      kFwpmNetEventFlagIpVersionSet | kFwpmNetEventFlagRemoteAddrSet;

  // Hands a classify drop to the Blocker as the engine's callback would.
  void deliverIpv4Drop(uint64_t filterId, uint32_t address) {
    NetEventClassifyDrop drop{filterId};
    NetEvent event;
    event.type = kFwpmNetEventTypeClassifyDrop;
    event.header.flags = kAddressSet;
    event.header.ipVersion = kFwpIpVersionV4;
    event.header.remoteAddrV4 = address;
    event.classifyDrop = &drop;
    PlatformCallbacks::onNetEvent(blocker.get(), &event);
  }

  void deliverIpv6Drop(uint64_t filterId, const std::string& address) {
    NetEventClassifyDrop drop{filterId};
    NetEvent event;
    event.type = kFwpmNetEventTypeClassifyDrop;
    event.header.flags = kAddressSet;
    event.header.ipVersion = kFwpIpVersionV6;
    std::memcpy(event.header.remoteAddrV6, recordOf(address).v6.addr, 16);
    event.classifyDrop = &drop;
    PlatformCallbacks::onNetEvent(blocker.get(), &event);
  }

  // Other software removes a route; the system reacts before this returns.
  void othersDelete(const std::string& destination, uint32_t interfaceIndex) {
    ASSERT_EQ(0u, machine->deleteRoute(destination, interfaceIndex)) << destination;
    settle();
  }
  void othersAdd(const std::string& destination, uint32_t interfaceIndex) {
    ASSERT_EQ(0u, machine->addRoute(destination, interfaceIndex)) << destination;
    settle();
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_EVENTS_EVENTSTEST_H_
