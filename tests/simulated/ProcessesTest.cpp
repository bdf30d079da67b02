// The simulated machine's processes: the host's, which can end as a process
// that dies ends, and the next one, which finds what the first left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/EngineEnumeration.h"
#include "platform/ErrorCodes.h"
#include "platform/OwnerMark.h"
#include "simulated/MachineTestSupport.h"
#include "support/AllocationFailure.h"
#include "support/FilterRecords.h"

namespace ostra::testing {
namespace {

constexpr uint64_t kInitialFileTime = 134116992000000000;  // the machine's first present time
constexpr uint64_t kFileTimeTicksPerMillisecond = 10000;

void ignoreDrop(void*, const NetEvent*) {}
void countDrop(void* context, const NetEvent*) { ++*static_cast<std::atomic<int>*>(context); }
// The callback id carries the counter's address, because a dial notifier is given no context
// pointer. It answers 1 to ask for further reports; a 0 would stop them, and a silent dial would
// then prove nothing about the end of the process.
uint32_t countDial(uintptr_t callbackId, uint32_t, Handle, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++*reinterpret_cast<std::atomic<int>*>(callbackId);
  return 1;
}

// Gives each test a fresh machine, whose first process is the host's. Tests that end it go on with
// the next process on the same machine.
class ProcessesTest : public ::testing::Test {
 protected:
  // The creation time of the process that the id names, or 0 when no
  // running process has it.
  uint64_t creationTimeOf(uint32_t processId) {
    Handle process = nullptr;
    // A failed open must leave the handle null, so there is nothing to close on this path. On the
    // other path the handle is closed again, so a call leaves openProcessHandles() as it was.
    if (machine.OpenProcess(kProcessQueryLimitedInformation, false, processId, &process) != 0) {
      EXPECT_EQ(nullptr, process);
      return 0;
    }
    ProcessTimes times;
    EXPECT_EQ(0u, machine.GetProcessTimes(process, &times));
    EXPECT_EQ(0u, machine.CloseHandle(process));
    return times.creationTime;
  }

  SimulatedMachine machine;
};

TEST_F(ProcessesTest, TheHostProcessCanAskAboutItselfAndFindsNoOther) {
  const uint32_t id = machine.GetCurrentProcessId();
  EXPECT_EQ(4100u, id);
  ProcessTimes times;
  ASSERT_EQ(0u, machine.GetProcessTimes(machine.GetCurrentProcess(), &times));
  EXPECT_EQ(kInitialFileTime, times.creationTime);
  EXPECT_EQ(0u, times.exitTime);
  EXPECT_EQ(kInitialFileTime, creationTimeOf(id));
  EXPECT_EQ(0u, machine.openProcessHandles());
  // No process has id 0 or any other id but the host's.
  for (const uint32_t other : {0u, id + 4, id - 4, 0xFFFFFFFFu}) {
    // Starts as a non-null value, so the null check below shows that a failed open overwrites the
    // caller's handle.
    Handle process = reinterpret_cast<Handle>(uintptr_t{8});
    EXPECT_EQ(kErrorInvalidParameter,
              machine.OpenProcess(kProcessQueryLimitedInformation, false, other, &process));
    EXPECT_EQ(nullptr, process);
  }
  // The pseudo handle needs no closing, and closing it changes nothing;
  // another handle closes once.
  EXPECT_EQ(0u, machine.CloseHandle(machine.GetCurrentProcess()));
  Handle process = nullptr;
  ASSERT_EQ(0u, machine.OpenProcess(kProcessQueryLimitedInformation, false, id, &process));
  EXPECT_EQ(0u, machine.CloseHandle(process));
  EXPECT_EQ(kErrorInvalidHandle, machine.CloseHandle(process));
  // The closed value is refused here as well, although the process it named still runs.
  EXPECT_EQ(kErrorInvalidHandle, machine.GetProcessTimes(process, &times));
}

TEST_F(ProcessesTest, AnEndedProcessLeavesItsSubLayersFiltersAndRoutesAndNothingThatRuns) {
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  SubLayer subLayer;
  // The key is chosen here so that the filter can name the sublayer and the next process can
  // delete it without a handle from this one.
  subLayer.subLayerKey.data1 = 0x51;
  subLayer.name = u"sublayer";
  ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(engine, subLayer));
  const V4AddrAndMask value{0xC0000207, 0xFFFFFFFF};
  const FilterCondition condition = remoteAddressCondition(value);
  uint64_t filterId = 0;
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(
                    engine, blockFilter(u"block", condition, subLayer.subLayerKey), &filterId));
  std::atomic<int> drops{0};
  Handle events = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &countDrop, &drops,
                                               &events));
  RouteRecorder recorder;
  Handle registration = nullptr;
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &RouteRecorder::callback, &recorder, false,
                                           &registration));
  ASSERT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "192.0.2.7", 32, 7)));
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  Handle process = nullptr;
  ASSERT_EQ(0u, machine.OpenProcess(kProcessQueryLimitedInformation, false,
                                    machine.GetCurrentProcessId(), &process));
  ASSERT_EQ(0u, machine.WSAStartup(0x0202));
  // Has the notification of the route above delivered while its receiver still runs. Without this
  // the recorder could miss the one event that is expected of it after the end.
  machine.settle();
  const uint32_t endedId = machine.GetCurrentProcessId();
  // Sets the two processes' start times apart: the next one must show a creation time 1500 * 10000
  // = 15000000 ticks after the first.
  machine.advanceClock(1500);

  machine.endProcess();
  // The engine keeps what is not dynamic; the routing table keeps its route.
  EXPECT_EQ(1u, machine.count("sublayers"));
  EXPECT_EQ(1u, machine.count("filters"));
  // The row as routeRow built it: destination, interface 7, metric 100, protocol 3 and the on-link
  // next hop.
  EXPECT_EQ("192.0.2.7/32 7 100 3 0.0.0.0\n", machine.listRoutes());
  for (const char* what : {"sessions", "subscriptions", "routeRegistrations"}) {
    EXPECT_EQ(0u, machine.count(what)) << what;
  }
  EXPECT_EQ(0u, machine.openEnumerations());
  EXPECT_EQ(0u, machine.openProcessHandles());
  EXPECT_EQ(0u, machine.socketStarts());
  // A new process runs, started now; the ended one is gone.
  EXPECT_EQ(endedId + 4, machine.GetCurrentProcessId());
  EXPECT_EQ(kInitialFileTime + 1500 * kFileTimeTicksPerMillisecond,
            creationTimeOf(machine.GetCurrentProcessId()));
  EXPECT_EQ(0u, creationTimeOf(endedId));
  // Nothing reaches the ended process any more.
  EXPECT_EQ(filterId, machine.connect("192.0.2.7"));
  // A fresh route change would be notified to any registration that was left; settle then has
  // nothing to deliver and answers 0.
  ASSERT_EQ(0u, machine.addRoute("198.51.100.0/24", 3));
  EXPECT_EQ(0u, machine.settle());
  EXPECT_EQ(0, drops.load());
  EXPECT_EQ((std::vector<std::string>{"add 192.0.2.7/32 via 7"}), recorder.events());
  // What its workers still try with its handles fails as with closed handles.
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmFilterDeleteById0(engine, filterId));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmNetEventUnsubscribe0(engine, events));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmSubLayerDestroyEnumHandle0(engine, enumeration));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmSubLayerDeleteByKey0(engine, subLayer.subLayerKey));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmEngineClose0(engine));
  EXPECT_EQ(kErrorInvalidHandle, machine.CancelMibChangeNotify2(registration));
  EXPECT_EQ(kErrorInvalidHandle, machine.CloseHandle(process));
  EXPECT_EQ(10093u, machine.WSACleanup());  // WSANOTINITIALISED

  // The next process removes the leftovers through a session of its own.
  Handle next = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &next));
  // The filter goes first, since the filtering platform does not delete a sublayer that a filter
  // still refers to.
  EXPECT_EQ(0u, machine.FwpmFilterDeleteById0(next, filterId));
  EXPECT_EQ(0u, machine.FwpmSubLayerDeleteByKey0(next, subLayer.subLayerKey));
  EXPECT_EQ(0u, machine.FwpmEngineClose0(next));
}

TEST_F(ProcessesTest, ProcessesThatEndAgainAndAgainLeaveNoBookkeepingBehind) {
  // Each process opens a session with a subscription and an enumeration, a
  // route-change registration, a handle of itself and Windows Sockets, and
  // ends without closing any of them.
  const auto life = [&] {
    Handle engine = nullptr;
    // A failing ASSERT returns from this lambda alone, not from the test, so the loop below would
    // go on with the next process.
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
    Handle events = nullptr;
    ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop,
                                                 nullptr, &events));
    Handle enumeration = nullptr;
    ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
    Handle registration = nullptr;
    ASSERT_EQ(
        0u, machine.NotifyRouteChange2(
                kAfUnspec, [](void*, const RouteRow*, uint32_t) {}, nullptr, false, &registration));
    Handle process = nullptr;
    ASSERT_EQ(0u, machine.OpenProcess(kProcessQueryLimitedInformation, false,
                                      machine.GetCurrentProcessId(), &process));
    ASSERT_EQ(0u, machine.WSAStartup(0x0202));
    machine.endProcess();
  };
  // One life runs before the baseline is taken, so that memory the machine allocates once and
  // keeps is not counted as a leak.
  life();
  const LiveAllocations settled = liveAllocations();
  for (int process = 0; process < 500; ++process) life();
  const LiveAllocations after = liveAllocations();
  // Both totals must match exactly: a single block left per process would show here as 500 more.
  EXPECT_EQ(settled.count, after.count);
  EXPECT_EQ(settled.bytes, after.bytes);
  for (const char* what : {"sessions", "subscriptions", "routeRegistrations"}) {
    EXPECT_EQ(0u, machine.count(what)) << what;
  }
  EXPECT_EQ(0u, machine.openProcessHandles());
}

TEST_F(ProcessesTest, AnEndingProcessWaitsForTheCallbackThatRunsInIt) {
  Gate gate;
  Handle gated = nullptr;
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &Gate::callback, &gate, false, &gated));
  // The added route sets off the callback, which then stays in the gate. The test waits for
  // entered before it ends the process, so the callback is known to be running by then.
  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  while (!gate.entered) std::this_thread::yield();
  const uint32_t ending = machine.GetCurrentProcessId();
  std::atomic<bool> ended{false};
  // endProcess needs a thread of its own: it does not return before the callback does, and the
  // callback waits for the gate that this thread opens further down. Called here directly, it
  // would block for good.
  std::thread ender([&] {
    machine.endProcess();
    ended = true;
  });
  // The machine's lock is held from the registration's removal to the wait
  // for the callback, so once the removal shows the ender waits, and the
  // next process has not started.
  while (machine.count("routeRegistrations") != 0) std::this_thread::yield();
  EXPECT_EQ(ending, machine.GetCurrentProcessId());
  EXPECT_FALSE(ended.load());
  gate.open = true;
  // Once the gate is open the callback returns and endProcess can finish. The join makes sure that
  // it has, before the id is read again.
  ender.join();
  EXPECT_NE(ending, machine.GetCurrentProcessId());
}

TEST_F(ProcessesTest, ADialOfAnEndedProcessGoesOnTellingNobody) {
  std::atomic<int> reports{0};
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  params.dwCallbackId = reinterpret_cast<uintptr_t>(&reports);
  Handle connection = nullptr;
  ASSERT_EQ(0u,
            machine.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, &countDial, &connection));
  machine.endProcess();
  // Reports may have arrived between the dial and the end of the process, so the count is taken
  // now and compared later instead of being expected to be 0.
  const int told = reports.load();
  machine.settle();
  EXPECT_EQ(told, reports.load());
  RasConnStatus status;
  status.dwSize = kRasConnStatusSize;
  // The connection belongs to the machine, not to the process that dialled: its handle still
  // answers, and the dial has gone on to connected.
  ASSERT_EQ(0u, machine.RasGetConnectStatusW(connection, &status));
  EXPECT_EQ(kRasCsConnected, status.rasconnstate);
}

TEST_F(ProcessesTest, ResetStartsTheFirstProcessAgain) {
  machine.endProcess();
  machine.endProcess();
  // Two ended processes take the id from 4100 to 4100 + 2 * 4 = 4108.
  EXPECT_EQ(4108u, machine.GetCurrentProcessId());
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  Handle enumeration = nullptr;
  ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(engine, &enumeration));
  Handle events = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop, nullptr,
                                               &events));
  // Called with a session, an enumeration and a subscription still open, so that reset has
  // something to clear. The id must return to 4100, not go on to 4112 as it would after another
  // endProcess.
  machine.reset();
  EXPECT_EQ(4100u, machine.GetCurrentProcessId());
  EXPECT_EQ(0u, machine.openEnumerations());
  EXPECT_EQ(0u, machine.openProcessHandles());
}

TEST_F(ProcessesTest, RulesOfAnEndedProcessArePlantedUnderItsMark) {
  // One unreadable entry refuses the whole list: the valid network before it is not planted
  // either, as the sublayer count below shows.
  EXPECT_EQ(0u, machine.addEndedProcessRules("198.51.100.0/24 not-a-network"));
  EXPECT_EQ(0u, machine.addEndedProcessRules(""));
  EXPECT_EQ(0u, machine.count("sublayers"));
  // The answer is the id of the ended process that the rules are planted for. Ids go down by 4
  // from call to call, 65535 and then 65531, and the double space between the networks is
  // accepted.
  EXPECT_EQ(65535u, machine.addEndedProcessRules("198.51.100.0/24  2001:db8::/32"));
  EXPECT_EQ(65531u, machine.addEndedProcessRules("203.0.113.7"));
  EXPECT_EQ(2u, machine.count("sublayers"));
  // Filter ids run on across the calls, and an address without a prefix length becomes a /32.
  EXPECT_EQ(
      "65536 v4 block 198.51.100.0/24 Veltrix Ostra block rule\n"
      "65537 v6 block 2001:db8::/32 Veltrix Ostra block rule\n"
      "65538 v4 block 203.0.113.7/32 Veltrix Ostra block rule\n",
      machine.listFilters());
  EXPECT_EQ(65536u, machine.connect("198.51.100.9"));
  // Each sublayer names its process, which does not run.
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  {
    // The inner scope ends the enumeration and its page before the engine they were made with is
    // closed.
    EngineEnumeration<SubLayer> enumeration(machine, engine);
    ASSERT_EQ(0u, enumeration.open());
    EnginePage<SubLayer> page(machine);
    // Asks for up to 10 entries and gets the two that exist, in the order of planting.
    ASSERT_EQ(0u, enumeration.next(10, page));
    ASSERT_EQ(2u, page.size());
    for (uint32_t i = 0; i < page.size(); ++i) {
      OwnerMark owner;
      ASSERT_TRUE(readOwnerMark(page[i].providerData, &owner));
      EXPECT_EQ(i == 0 ? 65535u : 65531u, owner.processId);
      EXPECT_EQ(0u, creationTimeOf(owner.processId));
      EXPECT_EQ(u"Veltrix Ostra sublayer", std::u16string(page[i].name));
    }
  }
  EXPECT_EQ(0u, machine.FwpmEngineClose0(engine));
}

}  // namespace
}  // namespace ostra::testing
