// One representative run of a Blocker, repeated with every platform call that
// can fail failing once at every position it is reached: the run must end,
// and the machine must then hold nothing of ours except the one object whose
// removal was the call that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/OwnerMark.h"
#include "platform/ErrorCodes.h"
#include "reliability/MachinePicture.h"
#include "reliability/Reliability.h"
#include "support/FilterRecords.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kForwardV4 = 7;
constexpr uint32_t kMovedV4 = 8;
constexpr uint32_t kForwardV6 = 9;
// Routes of other software that are never managed: they stay.
const std::vector<std::string> kBaselineRoutes = {"0.0.0.0/0 1", "10.0.0.0/8 4", "192.0.2.99/32 6"};

// What a failed removal may leave behind.
enum class Keeps {
  kNothing,
  kFilter,
  kSubscription,
  kSubLayer,
  kSession,
  kRegistration,
  kRoute,
  kRasConnection,
  kSocketStart,
  kLeftovers,  // what the ended process left: its sublayer and rules
  kProcessHandle
};

struct FailableCall {
  const char* name;
  uint32_t code;  // an answer the real call gives
  Keeps keeps;
};

// Every call of the platform interfaces that returns a code. The others
// (GetCurrentThreadId, GetTickCount64, GetSystemTimeAsFileTime, Sleep,
// InitializeIpForwardEntry, FreeMibTable, FwpmFreeMemory0,
// GetCurrentProcessId, GetCurrentProcess) cannot fail.
constexpr FailableCall kFailableCalls[] = {
    {"_beginthreadex", 8, Keeps::kNothing},                      // ERROR_NOT_ENOUGH_MEMORY
    {"WSAStartup", 10091, Keeps::kNothing},                      // WSASYSNOTREADY
    {"WSACleanup", 10093, Keeps::kSocketStart},                  // WSANOTINITIALISED
    {"UuidCreate", 1739, Keeps::kNothing},                       // RPC_S_UUID_NO_ADDRESS
    {"FwpmEngineOpen0", 1753, Keeps::kNothing},                  // EPT_S_NOT_REGISTERED
    {"FwpmEngineClose0", 5, Keeps::kSession},                    // ERROR_ACCESS_DENIED
    {"FwpmEngineSetOption0", 0x80320035, Keeps::kNothing},       // FWP_E_INVALID_PARAMETER
    {"FwpmSubLayerAdd0", 0x80320009, Keeps::kNothing},           // FWP_E_ALREADY_EXISTS
    {"FwpmSubLayerDeleteByKey0", 0x8032000A, Keeps::kSubLayer},  // FWP_E_IN_USE
    {"FwpmFilterAdd0", 0x80320007, Keeps::kNothing},             // FWP_E_SUBLAYER_NOT_FOUND
    {"FwpmFilterDeleteById0", 0x80320003, Keeps::kFilter},       // FWP_E_FILTER_NOT_FOUND
    {"FwpmNetEventSubscribe0", 5, Keeps::kNothing},
    {"FwpmNetEventUnsubscribe0", 0x80320008, Keeps::kSubscription},  // FWP_E_NOT_FOUND
    {"FwpmSubLayerCreateEnumHandle0", 1753, Keeps::kLeftovers},
    {"FwpmSubLayerEnum0", 1753, Keeps::kLeftovers},
    // A handle that cannot be destroyed ends with its session.
    {"FwpmSubLayerDestroyEnumHandle0", 6, Keeps::kNothing},  // ERROR_INVALID_HANDLE
    {"FwpmFilterCreateEnumHandle0", 1753, Keeps::kLeftovers},
    {"FwpmFilterEnum0", 1753, Keeps::kLeftovers},
    {"FwpmFilterDestroyEnumHandle0", 6, Keeps::kNothing},
    {"OpenProcess", 8, Keeps::kLeftovers},
    {"GetProcessTimes", 6, Keeps::kNothing},
    {"CloseHandle", 6, Keeps::kProcessHandle},
    {"CreateIpForwardEntry2", 1168, Keeps::kNothing},  // ERROR_NOT_FOUND
    {"DeleteIpForwardEntry2", 5, Keeps::kRoute},
    {"GetIpForwardEntry2", 1168, Keeps::kNothing},
    {"GetIpForwardTable2", 8, Keeps::kNothing},
    {"NotifyRouteChange2", 5, Keeps::kNothing},
    {"CancelMibChangeNotify2", 5, Keeps::kRegistration},
    {"RasDialW", 678, Keeps::kNothing},              // ERROR_NO_ANSWER
    {"RasHangUpW", 668, Keeps::kRasConnection},      // ERROR_NO_CONNECTION
    {"RasGetConnectStatusW", 601, Keeps::kNothing},  // ERROR_INVALID_PORT_HANDLE
    {"RasGetErrorStringW", 87, Keeps::kNothing},
    // The connections that a forced disconnect would have found stay up.
    {"RasEnumConnectionsW", 610, Keeps::kRasConnection},  // ERROR_BUFFER_INVALID
    {"RasEnumConnectionsW", 603, Keeps::kRasConnection},  // ERROR_BUFFER_TOO_SMALL
};

void OSTRA_CALL noDialStatus(uintptr_t, uint32_t, const OstraWideChar*, const OstraWideChar*,
                             const OstraWideChar*, uint32_t, uint32_t, const OstraWideChar*) {}
void OSTRA_CALL noAddress(const char*) {}

size_t ourFilters(SimulatedMachine& machine) { return ourFilterIds(machine).size(); }

// What a process that ended before the run left: its marked sublayer with a
// rule at each connect layer, under a name that the audits do not count as
// the run's own.
constexpr char16_t kLeftoverName[] = u"rule of an ended process";
constexpr size_t kLeftoverRules = 2;

void leaveWhatACrashLeaves(SimulatedMachine& machine) {
  Handle session = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &session));
  ProcessTimes times;
  ASSERT_EQ(0u, machine.GetProcessTimes(machine.GetCurrentProcess(), &times));
  const OwnerMarkBytes mark =
      ownerMarkBytes(OwnerMark{machine.GetCurrentProcessId(), times.creationTime});
  SubLayer subLayer;
  subLayer.subLayerKey = {0xdead, 0xbeef, 0x4000, {0x80, 1, 1, 1, 1, 1, 1, 1}};
  subLayer.name = u"Veltrix Ostra sublayer";
  subLayer.providerData.size = static_cast<uint32_t>(mark.size());
  subLayer.providerData.data = mark.data();
  ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(session, subLayer));
  // Networks that the run never reaches, so that no drop of the run meets them.
  const V4AddrAndMask v4{0x64400000, 0xFFC00000};  // 100.64.0.0/10
  const V6AddrAndMask v6{{0xfd}, 8};               // fd00::/8
  for (const FilterCondition& condition :
       {remoteAddressCondition(v4), remoteAddressCondition(v6)}) {
    uint64_t id = 0;
    ASSERT_EQ(0u, machine.FwpmFilterAdd0(
                      session, blockFilter(kLeftoverName, condition, subLayer.subLayerKey), &id));
  }
  machine.endProcess();
}

size_t leftoverRules(SimulatedMachine& machine) {
  size_t rules = 0;
  for (const std::string& line : linesOf(machine.listFilters())) {
    rules += line.ends_with(" rule of an ended process");
  }
  return rules;
}

constexpr uint32_t kForEver = 0xFFFFFFFF;

struct Fault {
  const FailableCall* call = nullptr;  // null: no fault
  uint32_t position = 0;               // calls of that name that pass first
  uint32_t count = 1;                  // calls that fail then; kForEver: all later ones
};

std::string describe(const Fault& fault) {
  if (fault.call == nullptr) return "the run without faults";
  return std::string(fault.call->name) + " failing with " + std::to_string(fault.call->code) +
         (fault.count == kForEver ? " from call " : " at call ") + std::to_string(fault.position);
}

// The audit after a step; a failed route removal may leave one route that
// nothing names, a removal that keeps failing any number.
std::string audit(Blocker& b, SimulatedMachine& machine, const Fault& fault, const char* step) {
  const bool mayLeave = fault.call != nullptr && fault.call->keeps == Keeps::kRoute;
  const size_t allowed = !mayLeave ? 0 : fault.count == kForEver ? SIZE_MAX : 1;
  const std::string problems = auditAgainstMachine({&b}, machine, allowed);
  return problems.empty() ? "" : std::string(" after ") + step + ":" + problems;
}

// The representative run, on the machine given, the way a host drives a
// handle through the exports. Returns what went wrong on the way.
std::string runScenario(SimulatedMachine& machine, const Fault& fault) {
  machine.addRoute("0.0.0.0/0", 1);
  machine.addRoute("10.0.0.0/8", 4);
  auto blocker = std::make_unique<Blocker>(noAddress, noAddress, 0, errorKeepingCallbacks(),
                                           machine.platform());
  if (blocker->initialize() != kErrorSuccess) return "";
  Blocker& b = *blocker;
  std::string problems;
  const auto step = [&](const char* name) {
    if (!settle(b, machine)) {
      problems += std::string(" after ") + name + ": the worker and the machine kept busy;";
    }
    problems += audit(b, machine, fault, name);
  };

  // Somebody else's block rules for managed addresses, older than ours, so
  // that their drops reach our subscriptions with their ids.
  machine.addForeignBlockFilter("192.0.2.20");
  machine.addForeignBlockFilter("2001:db8::20");
  // Forwarding lines name their addresses in canonical form, as filed.
  b.setAddressLists("198.51.100.7\n2001:db8:dead::/48\n",
                    "192.0.2.10\n192.0.2.20\n203.0.113.5/32\n2001:db8::5/128\n2001:db8::10\n"
                    "2001:db8::20\n",
                    "", "203.0.113.5/32\n2001:db8::5/128\n");
  static_cast<void>(BlockerInternals::schedule(
      b, "enable", Wait::kNo, [&b] { BlockerInternals::enableRules(b, kForwardV4, kForwardV6); }));
  step("enable");
  // Another program deletes a managed route; it is put back.
  machine.deleteRoute("203.0.113.5/32", kForwardV4);
  step("route repair");
  machine.deleteRoute("2001:db8::5/128", kForwardV6);
  step("IPv6 route repair");
  // Another program routes a managed address elsewhere; that route goes.
  machine.addRoute("192.0.2.20/32", 3);
  step("foreign route");
  // Routing on demand.
  machine.connect("192.0.2.10");
  step("routing on demand");
  machine.connect("2001:db8::10");
  step("IPv6 routing on demand");
  // A drop by the foreign rule: the rule goes.
  machine.connect("192.0.2.20");
  step("foreign drop");
  machine.connect("2001:db8::20");
  step("IPv6 foreign drop");
  static_cast<void>(BlockerInternals::schedule(b, "update forwarding interface", Wait::kNo, [&b] {
    BlockerInternals::changeForwardingInterface(b, kAfInet, kMovedV4);
  }));
  step("forwarding change");
  machine.addRoute("192.0.2.10/32", 5);
  step("foreign route");
  static_cast<void>(BlockerInternals::schedule(
      b, "validate routing table", Wait::kNo, [&b] { BlockerInternals::validateRoutingTable(b); }));
  step("validation");
  // The host takes addresses of both families off its lists, some of them
  // routed.
  b.setAddressLists("198.51.100.7\n2001:db8:dead::/48\n", "192.0.2.10\n2001:db8::5/128\n", "",
                    "2001:db8::5/128\n");
  step("shorter lists");
  b.dial(noDialStatus, 1, u"C:\\rasphone.pbk", u"office", u"vpn.example.com", u"alice", u"secret");
  step("dial");
  static_cast<void>(BlockerInternals::schedule(b, "disconnect", Wait::kUntilHandled,
                                               [&b] { BlockerInternals::hangUpConnection(b); }));
  // A dial that the server refuses, hung up to release it.
  machine.setDialOutcome(691);
  b.dial(noDialStatus, 2, u"C:\\rasphone.pbk", u"office", u"vpn.example.com", u"alice", u"wrong");
  step("refused dial");
  static_cast<void>(BlockerInternals::schedule(b, "disconnect", Wait::kUntilHandled,
                                               [&b] { BlockerInternals::hangUpConnection(b); }));
  machine.addRasConnection(u"other");
  static_cast<void>(b.forceDisconnectByName(u"other"));
  step("hang-ups");
  BlockerInternals::requestAbort(b);
  static_cast<void>(BlockerInternals::schedule(b, "disable", Wait::kNo,
                                               [&b] { BlockerInternals::disableRules(b); }));
  step("disable");
  // A fault for good may keep what the platform would not end; the
  // destructor tries once more.
  static_cast<void>(b.uninitialize());
  blocker.reset();
  // Changes that other programs make once the handle is gone, and whatever
  // is still queued, reach nothing of it.
  machine.addRoute("192.0.2.99/32", 6);
  machine.connect("198.51.100.7");
  machine.connect("2001:db8:dead::7");
  machine.settle();
  return problems;
}

// Runs the scenario on a fresh machine with the fault; what is wrong
// afterwards, or nothing.
std::string runWithFault(const Fault& fault) {
  ErrorLines::instance().clear();
  Watchdog watchdog(describe(fault), std::chrono::seconds(60));
  SimulatedMachine machine;
  leaveWhatACrashLeaves(machine);
  if (fault.call != nullptr)
    machine.failCall(fault.call->name, fault.call->code, fault.position, fault.count);
  std::ostringstream problems;
  problems << runScenario(machine, fault);

  const Keeps keeps = fault.call != nullptr ? fault.call->keeps : Keeps::kNothing;
  const auto check = [&](Keeps kind, const char* what, size_t left) {
    // A call that keeps failing may leave each object that it should remove.
    const size_t allowed = keeps != kind ? 0 : fault.count == kForEver ? left : 1;
    if (left > allowed) problems << " " << left << " " << what << " left;";
  };
  check(Keeps::kFilter, "block rules", ourFilters(machine));
  check(Keeps::kSubscription, "subscriptions", machine.count("subscriptions"));
  // The sweep removes what the ended process left, unless one of its calls
  // fails; a failed deletion may keep one of its rules. An Initialize that
  // failed before its sweep leaves all of it.
  const bool swept = machine.callCount("FwpmSubLayerCreateEnumHandle0") > 0;
  const size_t leftovers = leftoverRules(machine);
  const size_t leftoversAllowed = keeps == Keeps::kLeftovers || !swept ? kLeftoverRules
                                  : keeps != Keeps::kFilter            ? 0
                                  : fault.count == kForEver            ? kLeftoverRules
                                                                       : 1;
  if (leftovers > leftoversAllowed)
    problems << " " << leftovers << " rules of the ended process left;";
  // The engine keeps a sublayer while it holds filters: ours, or the ended
  // process's.
  size_t subLayersAllowed = 0;
  if (keeps == Keeps::kFilter) subLayersAllowed = (ourFilters(machine) > 0) + (leftovers > 0);
  if (keeps == Keeps::kLeftovers || !swept) subLayersAllowed = 1;
  if (keeps == Keeps::kSubLayer) subLayersAllowed = fault.count == kForEver ? 2 : 1;
  if (machine.count("sublayers") > subLayersAllowed) {
    problems << " " << machine.count("sublayers") << " sublayers left;";
  }
  check(Keeps::kSession, "sessions", machine.count("sessions"));
  check(Keeps::kRegistration, "route registrations", machine.count("routeRegistrations"));
  check(Keeps::kRoute, "managed routes", routesOf(machine, true).size());
  check(Keeps::kRasConnection, "dialed connections", machine.rasConnectionCount(u"office"));
  check(Keeps::kRasConnection, "other connections", machine.rasConnectionCount(u"other"));
  check(Keeps::kSocketStart, "socket starts", machine.socketStarts());
  check(Keeps::kNothing, "routing tables", machine.outstandingRouteTables());
  check(Keeps::kNothing, "engine pages", machine.outstandingEnginePages());
  check(Keeps::kNothing, "enumerations", machine.openEnumerations());
  check(Keeps::kProcessHandle, "process handles", machine.openProcessHandles());
  if (problems.tellp() == 0) return "";
  return describe(fault) + ":" + problems.str() +
         " errors traced: " + ::testing::PrintToString(ErrorLines::instance().lines());
}

class FaultSweepTest : public ::testing::Test {};

TEST_F(FaultSweepTest, TheRunWithoutFaultsEndsCleanAndTouchesEveryPart) {
  ErrorLines::instance().clear();
  SimulatedMachine machine;
  leaveWhatACrashLeaves(machine);
  EXPECT_EQ("", runScenario(machine, Fault{}));
  EXPECT_EQ(kBaselineRoutes, routesOf(machine, false));
  // The foreign rules of both families are gone too: their drops reached
  // the subscriptions of our rules.
  EXPECT_EQ("", machine.listFilters());
  EXPECT_EQ(0u, machine.count("subscriptions"));
  EXPECT_EQ(0u, machine.count("sublayers"));
  EXPECT_EQ(0u, machine.count("sessions"));
  EXPECT_EQ(0u, machine.count("routeRegistrations"));
  EXPECT_EQ(0u, machine.count("rasConnections"));
  EXPECT_EQ(0u, machine.socketStarts());
  // The refused dial is the only error.
  EXPECT_EQ(std::vector<std::string>{"RasDialFunc2: error: 691 (Access was denied because the "
                                     "username and/or password was invalid on the domain.)"},
            ErrorLines::instance().lines());
  // Every failable call is reached, so the sweep covers each of them.
  for (const FailableCall& call : kFailableCalls) {
    EXPECT_LT(0u, machine.callCount(call.name)) << call.name;
  }
}

// Runs the scenario once per failable call and position reached in the run
// without faults, failing `count` calls from there; every problem is a failure.
void sweep(uint32_t count, const char* what) {
  std::map<std::string, uint32_t> counts;
  {
    SimulatedMachine machine;
    leaveWhatACrashLeaves(machine);
    for (const FailableCall& call : kFailableCalls) {
      counts[call.name] = -machine.callCount(call.name);
    }
    ASSERT_EQ("", runScenario(machine, Fault{}));
    for (const FailableCall& call : kFailableCalls) {
      counts[call.name] += machine.callCount(call.name);
    }
  }
  uint32_t runs = 0;
  std::vector<std::string> failed;
  for (const FailableCall& call : kFailableCalls) {
    // A registration that can never be cancelled keeps calling the Blocker
    // it was made for, also once that is destroyed; nothing but the
    // platform can end it.
    if (count == kForEver && std::string(call.name) == "CancelMibChangeNotify2") continue;
    // A call reached only after an error is swept at its first position.
    const uint32_t positions = std::max(counts[call.name], 1u);
    for (uint32_t position = 0; position < positions; ++position) {
      const std::string problems = runWithFault(Fault{&call, position, count});
      ++runs;
      if (!problems.empty()) failed.push_back(problems);
    }
  }
  std::printf("[ fault sweep ] %s: %u runs\n", what, runs);
  for (const std::string& problems : failed) ADD_FAILURE() << problems;
}

TEST_F(FaultSweepTest, EveryCallFailingOnceAtEveryPositionLeavesNothingOfOursBehind) {
  sweep(1, "one failure");
}

TEST_F(FaultSweepTest, EveryCallFailingForGoodFromEveryPositionLeavesOnlyWhatItShouldRemove) {
  sweep(kForEver, "failing for good");
}

}  // namespace
}  // namespace ostra::testing
