// Host threads call every export at once on one handle and across two, while
// threads of the machine pour route changes and connection attempts; then the
// handles are uninitialized at a seeded moment while the machine still pours.
// Nothing may hang, no guard may trip, and the machine must end holding
// nothing of ours. The handles are Blockers on a machine of this test, driven
// as the exports drive them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ErrorCodes.h"
#include "reliability/MachinePicture.h"
#include "reliability/Reliability.h"
#include "support/Utf8Text.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kSeed = 20261222;
constexpr int kHostThreads = 6;
constexpr int kOperationsPerHostThread = 600;
// Changes a machine thread makes before it waits for their delivery.
constexpr uint64_t kMachineBurst = 16;
// Connections that somebody else brings up join only while fewer than this
// many are up: every clock step and every enumeration walks them all, so a
// count that grew with the run's length would slow a slow run down further.
constexpr uint32_t kConnectionsUpAtOnce = 4;

// What the callbacks saw; they arrive on host threads, both workers and the
// machine's notification thread at once.
struct Seen {
  std::atomic<uint64_t> lines[5] = {};
  std::atomic<uint64_t> tasksRun{0};
  std::atomic<uint64_t> blocked{0};
  std::atomic<uint64_t> routed{0};
  std::atomic<uint64_t> dialReports{0};
  std::mutex mutex;
  std::vector<std::string> faults;  // error lines that must never come

  static Seen& instance() {
    static Seen seen;
    return seen;
  }
};

void OSTRA_CALL onError(const OstraWideChar* line) {
  Seen& seen = Seen::instance();
  ++seen.lines[0];
  const std::string text = utf8Of(line);
  // Races with the machine may fail single platform calls, which is traced;
  // a guard that trips or an exception that escapes a task is a fault.
  if (text.find("wrong thread") != std::string::npos ||
      text.find("before initialization") != std::string::npos ||
      text.find("xception") != std::string::npos ||
      text.find("memory allocation") != std::string::npos) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    if (seen.faults.size() < 20) seen.faults.push_back(text);
  }
}
void OSTRA_CALL onEvent(const OstraWideChar*) { ++Seen::instance().lines[1]; }
void OSTRA_CALL onNotice(const OstraWideChar*) { ++Seen::instance().lines[2]; }
void OSTRA_CALL onDebug(const OstraWideChar* line) {
  Seen& seen = Seen::instance();
  ++seen.lines[3];
  static constexpr char16_t kExecuting[] = u"executing task";
  size_t i = 0;
  while (kExecuting[i] != 0 && line[i] == kExecuting[i]) ++i;
  if (kExecuting[i] == 0) ++seen.tasksRun;
}
void OSTRA_CALL onVerbose(const OstraWideChar*) { ++Seen::instance().lines[4]; }
void OSTRA_CALL onBlocked(const char*) { ++Seen::instance().blocked; }
void OSTRA_CALL onRouted(const char*) { ++Seen::instance().routed; }
void OSTRA_CALL onDialStatus(uintptr_t, uint32_t, const OstraWideChar*, const OstraWideChar*,
                             const OstraWideChar*, uint32_t, uint32_t, const OstraWideChar*) {
  ++Seen::instance().dialReports;
}

struct AddressLists {
  std::string blacklist, greylist, exclusion, forwarding;
};

// The second handle's addresses: the first handle's moved to other ranges.
// The handles pick their tunnels at random, and two handles that manage the
// same address over different tunnels fight over its route, as any two
// programs would.
std::string forSecondHandle(std::string text) {
  const std::pair<const char*, const char*> kMoves[] = {
      {"192.0.2.", "100.64.2."},      {"203.0.113.", "100.65.113."}, {"198.51.100.", "100.66.100."},
      {"2001:db8::", "2001:db8:1::"}, {"10.50.", "10.60."},          {"172.16.", "172.17."}};
  for (const auto& [from, to] : kMoves) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, std::strlen(from), to);
      at += std::strlen(to);
    }
  }
  return text;
}

std::vector<AddressLists> listVariants(int handle) {
  std::string many;
  for (int i = 0; i < 200; ++i) {
    many += "172.16." + std::to_string(i / 50) + "." + std::to_string(1 + i % 50) + "\n";
  }
  std::vector<AddressLists> lists = {
      {"198.51.100.7\n", "192.0.2.10\n192.0.2.20\n203.0.113.5/32\n2001:db8::5/128\n", "",
       "203.0.113.5/32\n2001:db8::5/128\n"},
      {"198.51.100.0/24\n", "192.0.2.0/25\n192.0.2.128/25\nnot an address\n10.50.0.0/16\n",
       "192.0.2.128/25\n", "10.50.0.0/16\n"},
      {"", "", "", ""},
      {"198.51.100.7\n", many + "192.0.2.10\n", "", "172.16.0.1/32\n"},
  };
  if (handle == 1) {
    for (AddressLists& each : lists) {
      for (std::string* text :
           {&each.blacklist, &each.greylist, &each.exclusion, &each.forwarding}) {
        *text = forSecondHandle(*text);
      }
    }
  }
  return lists;
}

// Managed and unmanaged destinations of both handles.
std::vector<std::string> withSecondHandles(std::vector<std::string> items) {
  const size_t first = items.size();
  for (size_t i = 0; i < first; ++i) items.push_back(forSecondHandle(items[i]));
  return items;
}

const std::vector<std::string> kRouteDestinations = withSecondHandles(
    {"192.0.2.10/32", "192.0.2.20/32", "203.0.113.5/32", "2001:db8::5/128", "10.50.0.0/16",
     "198.51.100.7/32", "172.16.0.1/32", "192.0.2.0/24", "10.99.0.0/16", "2001:db8:99::/48"});
const uint32_t kRouteInterfaces[] = {3, 4, 7, 8, 9};
const std::vector<std::string> kConnectAddresses =
    withSecondHandles({"192.0.2.10", "192.0.2.20", "203.0.113.5", "198.51.100.7", "192.0.2.77",
                       "10.50.1.1", "172.16.0.1", "2001:db8::5", "8.8.8.8"});

template <typename T, size_t N>
const T& pick(std::mt19937& random, const T (&items)[N]) {
  return items[random() % N];
}

const std::string& pick(std::mt19937& random, const std::vector<std::string>& items) {
  return items[random() % items.size()];
}

// What each export does with its handle, on the test's machine: the same
// tasks under the same names, waited for where the export waits.
class Exports {
 public:
  explicit Exports(SimulatedMachine& machine) : machine_(machine) {}

  uint32_t Initialize(OstraHandle* handle) {
    auto blocker = std::make_unique<Blocker>(
        onBlocked, onRouted, 0, TraceCallbacks{onError, onEvent, onNotice, onDebug, onVerbose},
        machine_.platform());
    const uint32_t result = blocker->initialize();
    *handle = result == kErrorSuccess ? blocker.release() : nullptr;
    return result;
  }
  uint32_t Uninitialize(OstraHandle* handle) {
    Blocker* blocker = of(*handle);
    EXPECT_TRUE(blocker->uninitialize());
    delete blocker;
    *handle = nullptr;
    return kErrorSuccess;
  }
  void SetFowardingInterface(OstraHandle handle, uint32_t family, uint32_t index) {
    if (family != OSTRA_AF_INET && family != OSTRA_AF_INET6) return;
    Blocker* b = of(handle);
    static_cast<void>(BlockerInternals::schedule(
        *b, "update forwarding interface", Wait::kNo,
        [b, family, index] { BlockerInternals::changeForwardingInterface(*b, family, index); }));
  }
  void Enable(OstraHandle handle, uint32_t ipv4Index, uint32_t ipv6Index) {
    Blocker* b = of(handle);
    static_cast<void>(BlockerInternals::schedule(
        *b, "enable", Wait::kNo,
        [b, ipv4Index, ipv6Index] { BlockerInternals::enableRules(*b, ipv4Index, ipv6Index); }));
  }
  void Disable(OstraHandle handle) {
    Blocker* b = of(handle);
    BlockerInternals::requestAbort(*b);
    static_cast<void>(BlockerInternals::schedule(*b, "disable", Wait::kNo,
                                                 [b] { BlockerInternals::disableRules(*b); }));
  }
  void SetAddressLists(OstraHandle handle, const char* blacklist, const char* greylist,
                       const char* exclusionList, const char* forwardingList) {
    of(handle)->setAddressLists(blacklist, greylist, exclusionList, forwardingList);
  }
  void ValidateRoutes(OstraHandle handle) {
    Blocker* b = of(handle);
    static_cast<void>(BlockerInternals::schedule(*b, "validate routing table", Wait::kNo, [b] {
      BlockerInternals::validateRoutingTable(*b);
    }));
  }
  void WaitForPendingTasksToComplete(OstraHandle handle) { waitForPendingTasks(*of(handle)); }
  void VPNDial(OstraHandle handle, const char16_t* phoneBook, const char16_t* entry,
               const char16_t* phone, const char16_t* user, const char16_t* password,
               DialStatusCallback callback, uintptr_t context) {
    of(handle)->dial(callback, context, phoneBook, entry, phone, user, password);
  }
  void VPNHangUp(OstraHandle handle) {
    Blocker* b = of(handle);
    static_cast<void>(BlockerInternals::schedule(*b, "disconnect", Wait::kUntilHandled,
                                                 [b] { BlockerInternals::hangUpConnection(*b); }));
  }
  uint32_t VPNDisconnectByName(OstraHandle handle, const char16_t* name) {
    return of(handle)->forceDisconnectByName(name);
  }

 private:
  static Blocker* of(OstraHandle handle) { return static_cast<Blocker*>(handle); }

  SimulatedMachine& machine_;
};

class LoadTest : public ::testing::Test {
 protected:
  SimulatedMachine machine;
  Exports exports{machine};
  Exports* lib = &exports;
};

TEST_F(LoadTest, EveryExportAtOnceWhileTheMachinePoursChangesThenUninitializeUnderLoad) {
  Watchdog watchdog("the load test", std::chrono::seconds(600));
  Seen& seen = Seen::instance();
  OstraHandle handles[2] = {nullptr, nullptr};
  for (OstraHandle& handle : handles) {
    ASSERT_EQ(0u, lib->Initialize(&handle));
  }
  const std::vector<AddressLists> lists[2] = {listVariants(0), listVariants(1)};

  std::atomic<bool> machineStop{false};
  // While set, the machine's threads hold still; each counts itself in.
  std::atomic<bool> machinePaused{false};
  std::atomic<int> machineHolding{0};
  const auto holdIfPaused = [&] {
    if (!machinePaused) return;
    ++machineHolding;
    while (machinePaused && !machineStop) std::this_thread::yield();
    --machineHolding;
  };
  std::atomic<uint64_t> routeChanges{0}, connects{0}, clockSteps{0};
  uint32_t mostConnectionsUp = 0;  // the clock thread's own
  std::vector<std::thread> machineThreads;
  machineThreads.emplace_back([&] {
    std::mt19937 random(kSeed + 100);
    while (!machineStop) {
      holdIfPaused();
      const std::string& destination = pick(random, kRouteDestinations);
      const uint32_t interfaceIndex = pick(random, kRouteInterfaces);
      if (random() % 2 == 0) {
        machine.addRoute(destination, interfaceIndex);
      } else {
        machine.deleteRoute(destination, interfaceIndex);
      }
      // Paced by the deliveries, so that the changes do not only pile up.
      if (++routeChanges % kMachineBurst == 0) machine.settle();
    }
  });
  machineThreads.emplace_back([&] {
    std::mt19937 random(kSeed + 101);
    while (!machineStop) {
      holdIfPaused();
      machine.connect(pick(random, kConnectAddresses));
      if (++connects % kMachineBurst == 0) machine.settle();
    }
  });
  machineThreads.emplace_back([&] {
    std::mt19937 random(kSeed + 102);
    while (!machineStop) {
      holdIfPaused();
      // Removal windows open and close; dials succeed or fail; somebody
      // else's connection of the same name as ours comes up.
      machine.advanceClock(random() % 3000);
      if (random() % 8 == 0) machine.setDialOutcome(random() % 2 == 0 ? 0 : 678);
      if (random() % 16 == 0) {
        const uint32_t up = machine.rasConnectionCount(nullptr);
        if (up < kConnectionsUpAtOnce) machine.addRasConnection(u"office");
        if (up > mostConnectionsUp) mostConnectionsUp = up;
      }
      ++clockSteps;
      std::this_thread::yield();
    }
  });

  std::atomic<uint64_t> exportCalls[11] = {};
  std::vector<std::thread> hostThreads;
  for (int t = 0; t < kHostThreads; ++t) {
    hostThreads.emplace_back([&, t] {
      std::mt19937 random(kSeed + t);
      for (int op = 0; op < kOperationsPerHostThread; ++op) {
        // Threads 0 to 2 use the first handle only; the others both.
        const int which = t < 3 ? 0 : static_cast<int>(random() % 2);
        OstraHandle handle = handles[which];
        const uint32_t kind = random() % 11;
        switch (kind) {
          case 0:
          case 1: {
            const AddressLists& chosen = lists[which][random() % lists[which].size()];
            lib->SetAddressLists(handle, chosen.blacklist.c_str(), chosen.greylist.c_str(),
                                 chosen.exclusion.c_str(), chosen.forwarding.c_str());
            break;
          }
          case 2: {
            static const uint32_t kIndexes[] = {7, 8, 9, OSTRA_NO_INTERFACE};
            lib->SetFowardingInterface(handle, random() % 2 == 0 ? OSTRA_AF_INET : OSTRA_AF_INET6,
                                       pick(random, kIndexes));
            break;
          }
          case 3: {
            static const uint32_t kV4[] = {7, 8, OSTRA_NO_INTERFACE};
            static const uint32_t kV6[] = {9, OSTRA_NO_INTERFACE};
            lib->Enable(handle, pick(random, kV4), pick(random, kV6));
            break;
          }
          case 4:
            lib->Disable(handle);
            break;
          case 5:
            lib->ValidateRoutes(handle);
            break;
          case 6:
            lib->WaitForPendingTasksToComplete(handle);
            break;
          case 7:
            lib->VPNDial(handle, u"C:\\rasphone.pbk", handle == handles[0] ? u"office" : u"lab",
                         u"vpn.example.com", u"alice", u"secret", onDialStatus, 7);
            break;
          case 8:
            lib->VPNHangUp(handle);
            break;
          case 9:
            lib->VPNDisconnectByName(handle, random() % 2 == 0 ? u"office" : u"lab");
            break;
          default:
            // Enable and disable in quick succession: the disable stops the
            // rule application that the enable started.
            lib->Enable(handle, 7, 9);
            lib->Disable(handle);
            lib->Enable(handle, 7, 9);
            break;
        }
        exportCalls[kind] += kind == 10 ? 3 : 1;
      }
    });
  }
  for (std::thread& thread : hostThreads) thread.join();

  // Once the host and the machine hold still, both handles go quiet.
  machinePaused = true;
  while (machineHolding < static_cast<int>(machineThreads.size())) std::this_thread::yield();
  int rounds = 0;
  ASSERT_TRUE(settleWith(
      [&] {
        ++rounds;
        lib->WaitForPendingTasksToComplete(handles[0]);
        lib->WaitForPendingTasksToComplete(handles[1]);
      },
      [&] { return machine.settle(); }))
      << "the handles and the machine keep each other busy";
  // And then the Blockers' pictures match the machine.
  EXPECT_EQ(
      "", auditAgainstMachine(
              {static_cast<Blocker*>(handles[0]), static_cast<Blocker*>(handles[1])}, machine, 0));
  machinePaused = false;

  // Uninitialize at a seeded moment while the machine keeps pouring.
  std::mt19937 random(kSeed + 200);
  const uint64_t start = routeChanges + connects;
  const uint64_t later = start + random() % 2000;
  while (routeChanges + connects < later) std::this_thread::yield();
  const int first = static_cast<int>(random() % 2);
  EXPECT_EQ(0u, lib->Uninitialize(&handles[first]));
  EXPECT_EQ(0u, lib->Uninitialize(&handles[1 - first]));
  EXPECT_EQ(nullptr, handles[0]);
  EXPECT_EQ(nullptr, handles[1]);
  machineStop = true;
  for (std::thread& thread : machineThreads) thread.join();
  machine.settle();

  uint64_t calls = 0;
  for (const auto& count : exportCalls) calls += count;
  std::printf(
      "[ load ] seed %u: %llu export calls, quiet after %d rounds, %llu route changes, %llu "
      "connection attempts, %llu clock steps, at most %u VPN connections up; %llu tasks run, "
      "%llu trace lines, %llu blocked and %llu routed callbacks, %llu dial reports\n",
      kSeed, static_cast<unsigned long long>(calls), rounds,
      static_cast<unsigned long long>(routeChanges.load()),
      static_cast<unsigned long long>(connects.load()),
      static_cast<unsigned long long>(clockSteps.load()), mostConnectionsUp,
      static_cast<unsigned long long>(seen.tasksRun.load()),
      static_cast<unsigned long long>(seen.lines[0] + seen.lines[1] + seen.lines[2] +
                                      seen.lines[3] + seen.lines[4]),
      static_cast<unsigned long long>(seen.blocked.load()),
      static_cast<unsigned long long>(seen.routed.load()),
      static_cast<unsigned long long>(seen.dialReports.load()));

  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(std::vector<std::string>{}, seen.faults);
  }
  const std::string filters = machine.listFilters();
  EXPECT_EQ(std::string::npos, filters.find("Veltrix Ostra block rule")) << filters;
  EXPECT_EQ(0u, machine.count("subscriptions"));
  EXPECT_EQ(0u, machine.count("sublayers"));
  EXPECT_EQ(0u, machine.count("sessions"));
  EXPECT_EQ(0u, machine.count("routeRegistrations"));
  // Managed routes have metric 100; the machine's threads add theirs with 256.
  const std::string routes = machine.listRoutes();
  EXPECT_EQ(std::string::npos, routes.find(" 100 ")) << routes;
}

}  // namespace
}  // namespace ostra::testing
