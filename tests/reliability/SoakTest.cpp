// A host that runs for weeks, in simulated time: handles come and go, the
// lists slide over thousands of addresses, other software deletes and adds
// routes again and again with the removal window passing each time, drops
// come for addresses of ours, for ours behind somebody else's rule and for
// addresses we do not manage, and the VPN is dialed, hung up and forced down.
// After a warm-up, every round ends at a checkpoint where the allocations of
// the whole program (library and simulated machine) must not have grown
// beyond a small allowance, and the removal tracker, the filter-id index and
// the dial registry must hold only what is live.
//
// OSTRA_SOAK_ROUNDS sets the number of rounds (default kDefaultRounds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "reliability/Reliability.h"
#include "support/AllocationFailure.h"
#include "support/BlockerInternals.h"
#include "vpn/DialRegistry.h"

namespace ostra::testing {
namespace {

constexpr int kDefaultRounds = 10;
constexpr int kWarmUpRounds = 3;
// What the program's allocations may grow by from the first checkpoint to any
// later one, far below what a round adds when something piles up: a few
// blocks made once on first use (a task name that the checks below bring),
// and the bytes of the task queues, each of which keeps the buffer of its
// longest burst so far (64 bytes a task; the bursts vary with the timing).
constexpr int64_t kAllowedAllocations = 16;
constexpr int64_t kAllowedBytes = 128 * 1024;

// The main handle's greylist: a window of addresses that moves by a slide
// each round, so that each update adds and drops that many.
constexpr uint64_t kWindow = 1500;
constexpr uint64_t kSlide = 1000;
constexpr uint64_t kForwardedEvery = 8;  // every 8th address is also on the forwarding list
constexpr uint64_t kSecondWindow = 150;  // the second handle's greylist
constexpr int kBlacklistNetworks = 16;
constexpr int kChurnedHandles = 8;   // short-lived handles per round
constexpr int kRoutedOnDemand = 60;  // drops by our own rules per round
constexpr int kForeignRules = 16;    // other software's rules for new addresses per round
constexpr int kHandedOver = 20;      // routes removed three times per round
constexpr int kRemovedOnce = 30;     // routes removed once per round
constexpr int kForeignRoutes = 30;   // other software's routes per round
constexpr uint32_t kForwardV4 = 7;
constexpr uint32_t kSecondForwardV4 = 8;
constexpr uint32_t kOtherInterface = 9;
constexpr uint64_t kPastTheWindowMs = 21000;
constexpr char kMysteryFilterAddress[] = "172.30.100.7/32";
constexpr char kMysteryNetwork[] = "172.30.100.0/24";

int rounds() {
  const char* text = std::getenv("OSTRA_SOAK_ROUNDS");
  const int asked = text == nullptr ? 0 : std::atoi(text);
  return asked > kWarmUpRounds ? asked : kDefaultRounds;
}

// Texts of one length, so that every round allocates alike: the i-th address
// of a range, odd hosts only, so that the compression merges none of them.
std::string hostOf(int firstOctet, uint64_t i) {
  const uint64_t c = i % 64, b = (i / 64) % 150, a = (i / 9600) % 150;
  return std::to_string(firstOctet) + "." + std::to_string(100 + a) + "." +
         std::to_string(100 + b) + "." + std::to_string(101 + 2 * c);
}
std::string mainAddress(uint64_t i) { return hostOf(10, i); }
std::string secondAddress(uint64_t i) { return hostOf(11, i); }
std::string churnAddress(uint64_t i) { return hostOf(12, i); }
std::string keyOf(const std::string& host) { return host + "/32"; }

// What the callbacks saw. They only count, so that the test itself keeps
// nothing that grows; the first unexpected error line is kept in place.
struct Seen {
  std::atomic<uint64_t> lines{0};
  std::atomic<uint64_t> blocked{0};
  std::atomic<uint64_t> routed{0};
  std::atomic<uint64_t> dialReports{0};
  std::atomic<uint64_t> unexpectedErrors{0};
  std::mutex mutex;
  char firstUnexpected[512] = {};

  static Seen& instance() {
    static Seen seen;
    return seen;
  }
};

// Errors that the dials of the soak cause on purpose.
bool expectedError(const OstraWideChar* line) {
  static constexpr char16_t kDialError[] = u"RasDialFunc2: error: ";
  size_t i = 0;
  while (kDialError[i] != 0 && line[i] == kDialError[i]) ++i;
  return kDialError[i] == 0;
}

void OSTRA_CALL onError(const OstraWideChar* line) {
  Seen& seen = Seen::instance();
  ++seen.lines;
  if (expectedError(line)) return;
  if (seen.unexpectedErrors++ != 0) return;
  std::lock_guard<std::mutex> lock(seen.mutex);
  size_t i = 0;
  for (; line[i] != 0 && i + 1 < sizeof seen.firstUnexpected; ++i) {
    seen.firstUnexpected[i] = line[i] < 0x80 ? static_cast<char>(line[i]) : '?';
  }
  seen.firstUnexpected[i] = 0;
}
void OSTRA_CALL onLine(const OstraWideChar*) { ++Seen::instance().lines; }
void OSTRA_CALL onBlocked(const char*) { ++Seen::instance().blocked; }
void OSTRA_CALL onRouted(const char*) { ++Seen::instance().routed; }
void OSTRA_CALL onDialStatus(uintptr_t, uint32_t, const OstraWideChar*, const OstraWideChar*,
                             const OstraWideChar*, uint32_t, uint32_t, const OstraWideChar*) {
  ++Seen::instance().dialReports;
}

// What the worker's tables hold, read on the worker.
struct TableAudit {
  size_t entries = 0;
  size_t blockRules = 0;
  size_t subscriptions = 0;
  size_t indexed = 0;
  size_t trackerRecords = 0;
  std::string problems;
};

class SoakTest : public ::testing::Test {
 protected:
  std::unique_ptr<Blocker> open() {
    auto blocker = std::make_unique<Blocker>(
        onBlocked, onRouted, 0, TraceCallbacks{onError, onLine, onLine, onLine, onLine},
        machine.platform());
    EXPECT_EQ(0u, blocker->initialize());
    return blocker;
  }

  static void onWorker(Blocker& blocker, std::function<void()> body) {
    ASSERT_EQ(0u,
              BlockerInternals::schedule(blocker, "soak", Wait::kUntilHandled, std::move(body)));
  }

  // As the exports queue them.
  static void enable(Blocker& blocker, uint32_t ipv4Index) {
    static_cast<void>(
        BlockerInternals::schedule(blocker, "enable", Wait::kNo, [&blocker, ipv4Index] {
          BlockerInternals::enableRules(blocker, ipv4Index, kNoInterface);
        }));
  }
  static void validate(Blocker& blocker) {
    static_cast<void>(BlockerInternals::schedule(
        blocker, "validate routing table", Wait::kNo,
        [&blocker] { BlockerInternals::validateRoutingTable(blocker); }));
  }
  static void hangUp(Blocker& blocker) {
    static_cast<void>(
        BlockerInternals::schedule(blocker, "disconnect", Wait::kUntilHandled,
                                   [&blocker] { BlockerInternals::hangUpConnection(blocker); }));
  }
  static void dial(Blocker& blocker, const char16_t* entry) {
    blocker.dial(onDialStatus, 7, u"C:\\rasphone.pbk", entry, u"vpn.example.com", u"alice",
                 u"secret");
  }

  void quiet() {
    ASSERT_TRUE(settleWith(
        [&] {
          for (Blocker* blocker : {first.get(), second.get()}) waitForPendingTasks(*blocker);
        },
        [&] { return machine.settle(); }))
        << "the handles and the machine keep each other busy";
  }

  // The round's lists for the main handle: the window, its forwarded part,
  // sliding blacklist networks beside a fixed one, and one excluded address.
  void setMainLists(int round) {
    const uint64_t start = static_cast<uint64_t>(round) * kSlide;
    std::string grey, forwarding, black, exclusion;
    for (uint64_t i = start; i < start + kWindow; ++i) {
      grey += mainAddress(i) + "\n";
      if (i % kForwardedEvery == 0) forwarding += keyOf(mainAddress(i)) + "\n";
    }
    // Even networks only, which the compression cannot merge.
    for (int k = 0; k < kBlacklistNetworks; ++k) {
      black += "172.20." + std::to_string(100 + 2 * ((round * 4 + k) % 75)) + ".0/24\n";
    }
    black += std::string(kMysteryNetwork) + "\n";
    exclusion = mainAddress(start + 1) + "\n";
    first->setAddressLists(black.c_str(), grey.c_str(), exclusion.c_str(), forwarding.c_str());
  }

  void setSecondLists(int round) {
    const uint64_t start = static_cast<uint64_t>(round) * (kSecondWindow / 3);
    std::string grey;
    for (uint64_t i = start; i < start + kSecondWindow; ++i) grey += secondAddress(i) + "\n";
    second->setAddressLists("", grey.c_str(), "", "");
  }

  // Addresses of the main window that are new in this round's update.
  uint64_t newcomer(int round, uint64_t n) {
    return static_cast<uint64_t>(round) * kSlide + kWindow - kSlide + n;
  }

  // Handles that live a few moments each: lists, enable, a drop, a dial and
  // its hang-up, then gone.
  void churnHandles(int round) {
    for (int h = 0; h < kChurnedHandles; ++h) {
      std::unique_ptr<Blocker> brief = open();
      const uint64_t base = static_cast<uint64_t>(round * kChurnedHandles + h) * 4;
      std::string grey;
      for (uint64_t i = base; i < base + 4; ++i) grey += churnAddress(i) + "\n";
      const std::string forwarding = keyOf(churnAddress(base)) + "\n";
      brief->setAddressLists("", grey.c_str(), "", forwarding.c_str());
      enable(*brief, kForwardV4);
      waitForPendingTasks(*brief);
      machine.settle();
      machine.connect(churnAddress(base + 1));
      dial(*brief, u"brief");
      waitForPendingTasks(*brief);
      machine.settle();
      waitForPendingTasks(*brief);
      hangUp(*brief);
      EXPECT_TRUE(brief->uninitialize());
      brief.reset();
      machine.settle();
    }
  }

  // Other software's rules for addresses that the coming update brings, so
  // that theirs are older than ours and drop first.
  void addForeignRules(int round) {
    for (int n = 0; n < kForeignRules; ++n) {
      const uint64_t i = newcomer(round, static_cast<uint64_t>(n) * 2 + 1);
      ASSERT_NE(0u, machine.addForeignBlockFilter(keyOf(mainAddress(i))));
    }
  }

  void dropEvents(int round) {
    // Somebody else's rule drops first; the handle deletes it. Then ours drops.
    for (int n = 0; n < kForeignRules; ++n) {
      machine.connect(mainAddress(newcomer(round, static_cast<uint64_t>(n) * 2 + 1)));
    }
    quiet();
    // Our own rules: each drop routes its address on demand.
    for (int n = 0; n < kRoutedOnDemand; ++n) {
      const uint64_t i = newcomer(round, static_cast<uint64_t>(n) * 3 + 1);
      if (i % kForwardedEvery == 0) continue;
      machine.connect(mainAddress(i));
    }
    // Inside a managed network, but an address that no entry has: a mystery.
    machine.connect("172.30.100.7");
    // Managed by the second handle.
    machine.connect(secondAddress(static_cast<uint64_t>(round) * (kSecondWindow / 3) + 5));
    // Nobody's.
    machine.connect("198.51.100.200");
    quiet();
  }

  // Other software deletes routes of ours (some three times, so that the
  // handle leaves them alone for the window) and adds routes of its own for
  // managed addresses; then the window passes. Returns the address texts
  // whose routes were removed.
  std::set<std::string> routeChurn(int round) {
    std::set<std::string> removed;
    // The forwarded addresses among this round's newcomers.
    std::vector<std::string> forwarded;
    for (uint64_t n = 0; n < kSlide; ++n) {
      const uint64_t i = newcomer(round, n);
      if (i % kForwardedEvery == 0) forwarded.push_back(keyOf(mainAddress(i)));
    }
    EXPECT_LE(static_cast<size_t>(kHandedOver + kRemovedOnce), forwarded.size());
    // Each removal but the third is repaired before the next.
    for (int time = 0; time < 3; ++time) {
      for (int n = 0; n < kHandedOver; ++n) {
        EXPECT_EQ(0u, machine.deleteRoute(forwarded[n], kForwardV4)) << forwarded[n];
      }
      quiet();
    }
    for (int n = 0; n < kHandedOver; ++n) {
      removed.insert(forwarded[n]);
      // Left to the other software, which routes it its own way.
      machine.addRoute(forwarded[n], kOtherInterface);
    }
    for (int n = kHandedOver; n < kHandedOver + kRemovedOnce; ++n) {
      EXPECT_EQ(0u, machine.deleteRoute(forwarded[n], kForwardV4)) << forwarded[n];
      removed.insert(forwarded[n]);
    }
    quiet();
    // Routes over another interface for managed addresses that are routed
    // over ours: the handle deletes them.
    const uint64_t start = static_cast<uint64_t>(round) * kSlide;
    for (int n = 0; n < kForeignRoutes; ++n) {
      machine.addRoute(keyOf(mainAddress(start + kForwardedEvery * (n + 1))), kOtherInterface);
    }
    quiet();
    machine.advanceClock(kPastTheWindowMs);
    // The window has passed: the next validation takes the addresses back.
    validate(*first);
    quiet();
    return removed;
  }

  void dialCycles() {
    machine.setDialOutcome(0);
    dial(*first, u"office");
    quiet();
    hangUp(*first);
    machine.setDialOutcome(678);
    dial(*first, u"office");
    quiet();
    hangUp(*first);
    machine.setDialOutcome(0);
    dial(*first, u"office");
    quiet();
    machine.addRasConnection(u"office");
    EXPECT_EQ(0u, first->forceDisconnectByName(u"office"));
    machine.advanceClock(10);
    EXPECT_EQ(0u, machine.rasConnectionCount(nullptr));
    dial(*second, u"lab");
    quiet();
    hangUp(*second);
    quiet();
  }

  TableAudit audit(Blocker& blocker) {
    TableAudit result;
    onWorker(blocker, [&] {
      std::string& problems = result.problems;
      result.entries = BlockerInternals::entryTable(blocker).entries().size();
      for (const auto& [key, entry] : BlockerInternals::entryTable(blocker).entries()) {
        if (entry->blockRule.subscription() != nullptr) ++result.subscriptions;
        if (entry->blockRule.filterId() == 0) continue;
        ++result.blockRules;
        auto indexed = BlockerInternals::entryTable(blocker).blockRuleIndex().find(
            entry->blockRule.filterId());
        if (indexed == BlockerInternals::entryTable(blocker).blockRuleIndex().end() ||
            indexed->second != key) {
          problems += " " + key.text() + "'s block rule is not indexed;";
        }
      }
      result.indexed = BlockerInternals::entryTable(blocker).blockRuleIndex().size();
      if (result.indexed != result.blockRules) {
        problems += " the index holds " + std::to_string(result.indexed) + " rules for " +
                    std::to_string(result.blockRules) + ";";
      }
      result.trackerRecords = BlockerInternals::removalTracker(blocker).records().size();
    });
    return result;
  }

  // Tracker records of addresses other than those whose routes this round removed.
  std::string trackerBeyond(Blocker& blocker, const std::set<std::string>& removed) {
    std::string problems;
    onWorker(blocker, [&] {
      for (const auto& [key, record] : BlockerInternals::removalTracker(blocker).records()) {
        if (removed.count(key) == 0) problems += " " + key + ";";
      }
    });
    return problems;
  }

  SimulatedMachine machine;
  std::unique_ptr<Blocker> first;
  std::unique_ptr<Blocker> second;
};

TEST_F(SoakTest, AHostThatRunsForWeeksKeepsMemoryAndStateBounded) {
  const int roundCount = rounds();
  // Generous for the sanitizers' second a round.
  Watchdog watchdog("the soak test", std::chrono::seconds(120 + 5 * roundCount));
  Seen& seen = Seen::instance();

  // Somebody else's rule inside a network that the main handle blocks,
  // older than the handle's own rule.
  ASSERT_NE(0u, machine.addForeignBlockFilter(kMysteryFilterAddress));
  first = open();
  second = open();
  enable(*first, kForwardV4);
  enable(*second, kSecondForwardV4);

  LiveAllocations baseline;
  for (int round = 0; round < roundCount; ++round) {
    SCOPED_TRACE(round);
    churnHandles(round);
    addForeignRules(round);
    setMainLists(round);
    setSecondLists(round);
    quiet();
    dropEvents(round);
    const std::set<std::string> removed = routeChurn(round);
    dialCycles();
    quiet();
    if (round + 1 < kWarmUpRounds) continue;

    // Read before the checks below, which allocate for themselves.
    const LiveAllocations now = liveAllocations();
    if (round + 1 == kWarmUpRounds) baseline = now;
    const TableAudit main = audit(*first);
    const TableAudit other = audit(*second);
    const size_t registered = DialRegistry::instance().size();
    std::printf(
        "[ soak ] round %d: %llu live allocations, %llu bytes (%+lld, %+lld since round %d); "
        "entries %zu and %zu, block rules %zu and %zu, indexed %zu and %zu, tracker %zu and "
        "%zu, dial registry %zu; machine: %u filters, %u subscriptions\n",
        round, static_cast<unsigned long long>(now.count),
        static_cast<unsigned long long>(now.bytes),
        static_cast<long long>(now.count) - static_cast<long long>(baseline.count),
        static_cast<long long>(now.bytes) - static_cast<long long>(baseline.bytes),
        kWarmUpRounds - 1, main.entries, other.entries, main.blockRules, other.blockRules,
        main.indexed, other.indexed, main.trackerRecords, other.trackerRecords, registered,
        machine.count("filters"), machine.count("subscriptions"));
    std::fflush(stdout);

    EXPECT_LE(static_cast<int64_t>(now.count) - static_cast<int64_t>(baseline.count),
              kAllowedAllocations);
    EXPECT_LE(static_cast<int64_t>(now.bytes) - static_cast<int64_t>(baseline.bytes),
              kAllowedBytes);
    EXPECT_EQ("", main.problems);
    EXPECT_EQ("", other.problems);
    EXPECT_EQ("", trackerBeyond(*first, removed));
    EXPECT_EQ(0u, other.trackerRecords);
    // One slot per live Blocker: the two long-lived handles.
    EXPECT_EQ(2u, registered);
    EXPECT_EQ(main.subscriptions + other.subscriptions, machine.count("subscriptions"));
    // Our rules and the one of somebody else's that no handle may delete.
    EXPECT_EQ(main.blockRules + other.blockRules + 1, machine.count("filters"));
    EXPECT_EQ(2u, machine.count("sessions"));
    EXPECT_EQ(2u, machine.count("routeRegistrations"));
    if (::testing::Test::HasFailure()) break;
  }

  EXPECT_TRUE(first->uninitialize());
  EXPECT_TRUE(second->uninitialize());
  first.reset();
  second.reset();
  machine.settle();
  EXPECT_EQ(0u, DialRegistry::instance().size());
  EXPECT_EQ(1u, machine.count("filters"));
  EXPECT_EQ(0u, machine.count("subscriptions"));
  std::printf(
      "[ soak ] %d rounds: %llu trace lines, %llu blocked and %llu routed callbacks, "
      "%llu dial reports\n",
      roundCount, static_cast<unsigned long long>(seen.lines.load()),
      static_cast<unsigned long long>(seen.blocked.load()),
      static_cast<unsigned long long>(seen.routed.load()),
      static_cast<unsigned long long>(seen.dialReports.load()));
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(0u, seen.unexpectedErrors.load()) << "first: " << seen.firstUnexpected;
}

}  // namespace
}  // namespace ostra::testing
