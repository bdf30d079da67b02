// Helpers for tests that drive the Blocker itself: entries filed straight into
// its entry table, the machine's filters and routes read back as records, entry
// state read on the worker, and the trace lines that the Blocker itself made.
#ifndef OSTRA_TESTS_SUPPORT_BLOCKERTEST_H_
#define OSTRA_TESTS_SUPPORT_BLOCKERTEST_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "addresses/IpAddressRecord.h"
#include "support/BlockerFixture.h"
#include "support/EntryMarks.h"

namespace ostra::testing {

constexpr uint32_t kForwardV4 = 5;
constexpr uint32_t kForwardV6 = 6;
constexpr uint32_t kOtherInterface = 9;

// One line of SimulatedMachine::listFilters.
struct FilterLine {
  uint64_t id = 0;
  std::string layer;
  std::string action;
  std::string condition;
  std::string name;
};

// One line of SimulatedMachine::listRoutes.
struct RouteLine {
  std::string destination;
  uint32_t interfaceIndex = 0;
  uint32_t metric = 0;
  uint32_t protocol = 0;
};

// What an entry holds, copied on the worker.
struct EntryState {
  uint32_t marks = 0;  // support/EntryMarks.h
  uint64_t filterId = 0;
  Handle blockEventSubscription = nullptr;
  uint32_t routeInterfaceIndex = kNoInterface;
};

inline IpAddressRecord recordOf(const std::string& text) {
  IpAddressRecord record;
  EXPECT_TRUE(parseAddress(text, record)) << text;
  return record;
}

inline std::string keyOf(const IpAddressRecord& record) {
  std::string key;
  EXPECT_TRUE(formatAddress(record, key));
  return key;
}

class BlockerTest : public BlockerFixture {
 protected:
  // Files an entry under its canonical text, as the address-list update would.
  std::shared_ptr<ManagedAddress> addEntry(const std::string& text, uint32_t marks = 0) {
    return addEntry(recordOf(text), marks);
  }
  std::shared_ptr<ManagedAddress> addEntry(const IpAddressRecord& record, uint32_t marks = 0) {
    std::shared_ptr<ManagedAddress> added;
    onWorker([&] { added = fileWithMarks(BlockerInternals::entryTable(*blocker), record, marks); });
    return added;
  }

  EntryState stateOf(const std::shared_ptr<ManagedAddress>& entry) {
    EntryState state;
    onWorker([&] {
      state = {marksOf(*entry), entry->blockRule.filterId(), entry->blockRule.subscription(),
               entry->route.interfaceIndex()};
    });
    return state;
  }

  // Removals of the address's route by other software at `now`, as the
  // tracker counts them: three hand the address to that software for the
  // window. On the worker.
  void recordRemovals(const std::string& key, int64_t now, int removals) {
    for (int i = 0; i < removals; ++i) {
      BlockerInternals::removalTracker(*blocker).recordRemoval(key, now);
    }
  }

  // Rules in force with the given forwarding interfaces, without a pass.
  void setEnabled(uint32_t ipv4Index = kForwardV4, uint32_t ipv6Index = kForwardV6) {
    onWorker([&] { BlockerInternals::setRulesInForce(*blocker, ipv4Index, ipv6Index); });
  }

  void enable(uint32_t ipv4Index = kForwardV4, uint32_t ipv6Index = kForwardV6) {
    onWorker([&] { BlockerInternals::enableRules(*blocker, ipv4Index, ipv6Index); });
  }
  void disable() {
    onWorker([&] { BlockerInternals::disableRules(*blocker); });
  }

  std::vector<FilterLine> filters() {
    std::vector<FilterLine> result;
    std::istringstream text(machine->listFilters());
    std::string line;
    while (std::getline(text, line)) {
      std::istringstream fields(line);
      FilterLine filter;
      fields >> filter.id >> filter.layer >> filter.action >> filter.condition;
      std::getline(fields >> std::ws, filter.name);
      result.push_back(filter);
    }
    return result;
  }

  // Our block rules whose condition is `condition` ("10.0.0.0/8").
  size_t blockRulesFor(const std::string& condition) {
    size_t count = 0;
    for (const FilterLine& filter : filters()) {
      if (filter.condition == condition && filter.name == "Veltrix Ostra block rule" &&
          filter.action == "block" && filter.layer == "v4") {
        ++count;
      }
    }
    return count;
  }

  std::vector<RouteLine> routes() {
    std::vector<RouteLine> result;
    std::istringstream text(machine->listRoutes());
    std::string line;
    while (std::getline(text, line)) {
      std::istringstream fields(line);
      RouteLine route;
      fields >> route.destination >> route.interfaceIndex >> route.metric >> route.protocol;
      result.push_back(route);
    }
    return result;
  }

  bool hasRoute(const std::string& destination, uint32_t interfaceIndex) {
    for (const RouteLine& route : routes()) {
      if (route.destination == destination && route.interfaceIndex == interfaceIndex) return true;
    }
    return false;
  }

  // The lines that the Blocker traced: its scope lines and every line at the
  // error, event and notice levels (the task thread traces only at error,
  // debug and verbose, and its errors do not occur here).
  std::vector<std::string> blockerLines() {
    std::vector<std::string> result;
    for (const std::string& line : lines(Level::kVerbose)) {
      if (line.rfind("Blocker::", 0) == 0) result.push_back(line);
    }
    for (Level level : {Level::kError, Level::kEvent, Level::kNotice}) {
      for (const std::string& line : lines(level)) result.push_back(line);
    }
    return result;
  }

  // The scope names whose enter lines the Blocker traced, in order.
  std::vector<std::string> scopesEntered() {
    std::vector<std::string> result;
    for (const std::string& line : lines(Level::kVerbose)) {
      const size_t mark = line.find(" - enter (tid: ");
      if (line.rfind("Blocker::", 0) == 0 && mark != std::string::npos) {
        result.push_back(line.substr(0, mark));
      }
    }
    return result;
  }

  // Lets every notification and the tasks it queued run, then forgets the
  // lines traced so far.
  void quiet() {
    settle();
    TraceCapture::instance().clear();
    AddressCapture::instance().clear();
  }

  int64_t unixNow() { return unixSecondsFromFileTime(machine->GetSystemTimeAsFileTime()); }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_BLOCKERTEST_H_
