/*
 * Checks that a fault can be set on each call of the simulated machine that returns a result, by
 * the call's name, with a number of calls to skip and a number to fail. A table pairs each name
 * with a function that makes the call so that it would succeed, and two parameterised tests run
 * these functions several times on one machine. The functions must therefore clean up after
 * themselves or bear repetition, and must make the named call once per run. The tests at the end
 * cover calls without a result, the memory that counts and faults take, and a full reset.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "simulated/MachineTestSupport.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {
namespace {

// Not zero, since zero is success. The tests compare with this exact value, so a call that fails
// for a reason of its own does not pass for an injected fault.
constexpr uint32_t kInjected = 0xDEAD;

void ignoreDrop(void*, const NetEvent*) {}
void ignoreRoute(void*, const RouteRow*, uint32_t) {}
// A dial callback of this kind returns a nonzero value to go on being told of progress; zero would
// stop the notifications.
uint32_t ignoreDial(uintptr_t, uint32_t, Handle, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 1;
}

// Every call that has a result, made so that it would succeed, with a check
// that a failed call left its out-parameters empty.
struct FailableCall {
  // Must be spelled as the machine knows the call, since it is handed to failCall and callCount as
  // it stands.
  const char* name;
  // Run up to four times in a row on the same machine and session, some of them with the fault
  // active, so whatever one run leaves must not make the next one fail.
  std::function<uint32_t(SimulatedMachine&, Handle engine)> call;
};

void PrintTo(const FailableCall& call, std::ostream* out) { *out << call.name; }

// The table is built on first use. It is needed while the tests are being registered, before main,
// when a global in another place might not be initialised yet.
const std::vector<FailableCall>& failableCalls() {
  static const std::vector<FailableCall> calls = {
      {"_beginthreadex",
       [](SimulatedMachine& m, Handle) {
         std::unique_ptr<IThread> thread;
         // Starts at 7 so that a zero after a failure shows that the call cleared it.
         uint32_t id = 7;
         const uint32_t result = m._beginthreadex([] {}, &thread, &id);
         if (result != 0) {
           EXPECT_EQ(nullptr, thread);
           EXPECT_EQ(0u, id);
         } else {
           // Waits for the thread to end before its owner is destroyed on return.
           thread->WaitForSingleObject(kInfinite);
         }
         return result;
       }},
      {"WSAStartup", [](SimulatedMachine& m, Handle) { return m.WSAStartup(0x0202); }},
      {"WSACleanup",
       [](SimulatedMachine& m, Handle) {
         // A count of zero clears any fault on the startup, so that the cleanup has a startup to
         // undo and fails for no reason but its own fault.
         m.failCall("WSAStartup", 0, 0, 0);
         m.WSAStartup(0x0202);
         return m.WSACleanup();
       }},
      {"UuidCreate",
       [](SimulatedMachine& m, Handle) {
         Guid uuid;
         const uint32_t result = m.UuidCreate(&uuid);
         if (result != 0) {
           EXPECT_EQ(Guid(), uuid);
         }
         return result;
       }},
      {"FwpmEngineOpen0",
       [](SimulatedMachine& m, Handle) {
         // Not a null handle at first: only then does the null expected after a failure prove that
         // the call wrote to it. Other entries start their handles and pointers the same way.
         Handle handle = reinterpret_cast<Handle>(uintptr_t{1});
         const uint32_t result = m.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &handle);
         if (result != 0) {
           EXPECT_EQ(nullptr, handle);
         }
         if (result == 0) m.FwpmEngineClose0(handle);
         return result;
       }},
      {"FwpmEngineClose0",
       [](SimulatedMachine& m, Handle) {
         Handle handle = nullptr;
         m.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &handle);
         return m.FwpmEngineClose0(handle);
       }},
      {"FwpmEngineSetOption0",
       [](SimulatedMachine& m, Handle engine) {
         return m.FwpmEngineSetOption0(engine, kFwpmEngineCollectNetEvents, 1);
       }},
      {"FwpmSubLayerAdd0",
       [](SimulatedMachine& m, Handle engine) {
         SubLayer subLayer;
         subLayer.subLayerKey.data1 = 77;
         subLayer.name = u"sublayer";
         const uint32_t result = m.FwpmSubLayerAdd0(engine, subLayer);
         // Without this the next run would add the same key again and be refused as a duplicate
         // instead of succeeding.
         if (result == 0) m.FwpmSubLayerDeleteByKey0(engine, subLayer.subLayerKey);
         return result;
       }},
      {"FwpmSubLayerDeleteByKey0",
       [](SimulatedMachine& m, Handle engine) {
         SubLayer subLayer;
         subLayer.subLayerKey.data1 = 78;
         subLayer.name = u"sublayer";
         // The answer is ignored on purpose. After a run whose delete failed the sublayer may
         // still be there and this add be refused, but either way the delete below has its target.
         m.FwpmSubLayerAdd0(engine, subLayer);
         return m.FwpmSubLayerDeleteByKey0(engine, subLayer.subLayerKey);
       }},
      {"FwpmFilterAdd0",
       [](SimulatedMachine& m, Handle engine) {
         Filter filter;
         // No key is given, so the engine makes one for each run and the filters left by earlier
         // runs do not collide with it.
         filter.name = u"filter";
         filter.layerKey = kLayerAleAuthConnectV4;
         filter.actionType = kFwpActionBlock;
         uint64_t id = 5;
         const uint32_t result = m.FwpmFilterAdd0(engine, filter, &id);
         if (result != 0) {
           EXPECT_EQ(0u, id);
         }
         return result;
       }},
      {"FwpmFilterDeleteById0",
       [](SimulatedMachine& m, Handle engine) {
         // The foreign filter is added afresh for each run, so every delete has an id that exists,
         // even after a run that failed.
         return m.FwpmFilterDeleteById0(engine, m.addForeignBlockFilter("10.0.0.0/8"));
       }},
      {"FwpmNetEventSubscribe0",
       [](SimulatedMachine& m, Handle engine) {
         Handle events = reinterpret_cast<Handle>(uintptr_t{1});
         const uint32_t result = m.FwpmNetEventSubscribe0(engine, NetEventSubscription(),
                                                          &ignoreDrop, nullptr, &events);
         if (result != 0) {
           EXPECT_EQ(nullptr, events);
         }
         return result;
       }},
      {"FwpmNetEventUnsubscribe0",
       [](SimulatedMachine& m, Handle engine) {
         Handle events = nullptr;
         m.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop, nullptr, &events);
         return m.FwpmNetEventUnsubscribe0(engine, events);
       }},
      {"FwpmSubLayerCreateEnumHandle0",
       [](SimulatedMachine& m, Handle engine) {
         Handle enumeration = reinterpret_cast<Handle>(uintptr_t{1});
         const uint32_t result = m.FwpmSubLayerCreateEnumHandle0(engine, &enumeration);
         if (result != 0) {
           EXPECT_EQ(nullptr, enumeration);
         } else {
           m.FwpmSubLayerDestroyEnumHandle0(engine, enumeration);
         }
         return result;
       }},
      {"FwpmSubLayerEnum0",
       [](SimulatedMachine& m, Handle engine) {
         SubLayer subLayer;
         subLayer.subLayerKey.data1 = 79;
         subLayer.name = u"sublayer";
         // There must be something to enumerate, so that a run without a fault returns a real page
         // to free.
         m.FwpmSubLayerAdd0(engine, subLayer);
         Handle enumeration = nullptr;
         m.FwpmSubLayerCreateEnumHandle0(engine, &enumeration);
         SubLayer** entries = reinterpret_cast<SubLayer**>(uintptr_t{8});
         uint32_t returned = 3;
         const uint32_t result = m.FwpmSubLayerEnum0(engine, enumeration, 10, &entries, &returned);
         if (result != 0) {
           EXPECT_EQ(nullptr, entries);
           EXPECT_EQ(0u, returned);
         }
         // Runs after a failure as well, when `entries` is null and there is no page to give back.
         m.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
         m.FwpmSubLayerDestroyEnumHandle0(engine, enumeration);
         // The key is the same in each run, so the sublayer has to go before the next one.
         m.FwpmSubLayerDeleteByKey0(engine, subLayer.subLayerKey);
         return result;
       }},
      {"FwpmSubLayerDestroyEnumHandle0",
       [](SimulatedMachine& m, Handle engine) {
         Handle enumeration = nullptr;
         m.FwpmSubLayerCreateEnumHandle0(engine, &enumeration);
         return m.FwpmSubLayerDestroyEnumHandle0(engine, enumeration);
       }},
      {"FwpmFilterCreateEnumHandle0",
       [](SimulatedMachine& m, Handle engine) {
         FilterEnumTemplate enumTemplate;
         enumTemplate.layerKey = kLayerAleAuthConnectV4;
         enumTemplate.actionMask = 0xFFFFFFFF;
         Handle enumeration = reinterpret_cast<Handle>(uintptr_t{1});
         const uint32_t result = m.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration);
         if (result != 0) {
           EXPECT_EQ(nullptr, enumeration);
         } else {
           m.FwpmFilterDestroyEnumHandle0(engine, enumeration);
         }
         return result;
       }},
      {"FwpmFilterEnum0",
       [](SimulatedMachine& m, Handle engine) {
         // Gives the page something to hold. It is deleted by its id at the end, so runs do not
         // pile up filters.
         const uint64_t id = m.addForeignBlockFilter("10.6.0.0/16");
         FilterEnumTemplate enumTemplate;
         enumTemplate.layerKey = kLayerAleAuthConnectV4;
         enumTemplate.actionMask = 0xFFFFFFFF;
         Handle enumeration = nullptr;
         m.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration);
         Filter** entries = reinterpret_cast<Filter**>(uintptr_t{8});
         uint32_t returned = 3;
         const uint32_t result = m.FwpmFilterEnum0(engine, enumeration, 10, &entries, &returned);
         if (result != 0) {
           EXPECT_EQ(nullptr, entries);
           EXPECT_EQ(0u, returned);
         }
         m.FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
         m.FwpmFilterDestroyEnumHandle0(engine, enumeration);
         m.FwpmFilterDeleteById0(engine, id);
         return result;
       }},
      {"FwpmFilterDestroyEnumHandle0",
       [](SimulatedMachine& m, Handle engine) {
         FilterEnumTemplate enumTemplate;
         // The layer may be empty here, because a handle can be made and destroyed without reading
         // a page.
         enumTemplate.layerKey = kLayerAleAuthConnectV6;
         enumTemplate.actionMask = 0xFFFFFFFF;
         Handle enumeration = nullptr;
         m.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration);
         return m.FwpmFilterDestroyEnumHandle0(engine, enumeration);
       }},
      {"OpenProcess",
       [](SimulatedMachine& m, Handle) {
         Handle process = reinterpret_cast<Handle>(uintptr_t{1});
         const uint32_t result = m.OpenProcess(kProcessQueryLimitedInformation, false,
                                               m.GetCurrentProcessId(), &process);
         if (result != 0) {
           EXPECT_EQ(nullptr, process);
         } else {
           m.CloseHandle(process);
         }
         return result;
       }},
      {"GetProcessTimes",
       [](SimulatedMachine& m, Handle) {
         ProcessTimes times;
         // GetCurrentProcess gives a pseudo handle, which needs no closing.
         return m.GetProcessTimes(m.GetCurrentProcess(), &times);
       }},
      {"CloseHandle",
       [](SimulatedMachine& m, Handle) {
         Handle process = nullptr;
         m.OpenProcess(kProcessQueryLimitedInformation, false, m.GetCurrentProcessId(), &process);
         return m.CloseHandle(process);
       }},
      {"CreateIpForwardEntry2",
       [](SimulatedMachine& m, Handle) {
         const uint32_t result = m.CreateIpForwardEntry2(routeRow(m, "10.9.0.0", 16, 3));
         if (result != 0) {
           // An injected failure must keep the call from taking effect, not just change its
           // answer, so the table has to be empty.
           EXPECT_EQ("", m.listRoutes());
         }
         // Removes the route through the machine's control, so that the next run can create it
         // again. After a failure there is nothing to remove, and the answer is ignored.
         m.deleteRoute("10.9.0.0/16", 3);
         return result;
       }},
      {"DeleteIpForwardEntry2",
       [](SimulatedMachine& m, Handle) {
         m.addRoute("10.8.0.0/16", 3);
         const uint32_t result = m.DeleteIpForwardEntry2(routeRow(m, "10.8.0.0", 16, 3));
         if (result != 0) {
           // The route must still be there, with its whole listed line as it was.
           EXPECT_EQ("10.8.0.0/16 3 256 3 0.0.0.0\n", m.listRoutes());
         }
         // After a failed delete the route is still present and would remain for the next run;
         // after a successful one this finds nothing.
         m.deleteRoute("10.8.0.0/16", 3);
         return result;
       }},
      {"GetIpForwardEntry2",
       [](SimulatedMachine& m, Handle) {
         m.addRoute("10.7.0.0/16", 3);
         RouteRow row = routeRow(m, "10.7.0.0", 16, 3);
         const uint32_t result = m.GetIpForwardEntry2(&row);
         m.deleteRoute("10.7.0.0/16", 3);
         return result;
       }},
      {"GetIpForwardTable2",
       [](SimulatedMachine& m, Handle) {
         m.addRoute("10.7.0.0/16", 3);
         RouteTable* table = reinterpret_cast<RouteTable*>(uintptr_t{8});
         const uint32_t result = m.GetIpForwardTable2(kAfUnspec, &table);
         if (result != 0) {
           EXPECT_EQ(nullptr, table);
         }
         // Freed on success only, since the failed call has left no table.
         if (result == 0) m.FreeMibTable(table);
         m.deleteRoute("10.7.0.0/16", 3);
         return result;
       }},
      {"NotifyRouteChange2",
       [](SimulatedMachine& m, Handle) {
         Handle handle = reinterpret_cast<Handle>(uintptr_t{1});
         const uint32_t result =
             m.NotifyRouteChange2(kAfUnspec, &ignoreRoute, nullptr, false, &handle);
         if (result != 0) {
           EXPECT_EQ(nullptr, handle);
         }
         if (result == 0) m.CancelMibChangeNotify2(handle);
         return result;
       }},
      {"CancelMibChangeNotify2",
       [](SimulatedMachine& m, Handle) {
         Handle handle = nullptr;
         m.NotifyRouteChange2(kAfUnspec, &ignoreRoute, nullptr, false, &handle);
         return m.CancelMibChangeNotify2(handle);
       }},
      {"RasDialW",
       [](SimulatedMachine& m, Handle) {
         RasDialParams params;
         // Remote access calls read the size field to learn which layout of the struct the caller
         // uses, so it must be set before the call. The status and connection entries below need
         // the same.
         params.dwSize = kRasDialParamsSize;
         Handle connection = nullptr;
         const uint32_t result =
             m.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, &ignoreDial, &connection);
         if (result != 0) {
           EXPECT_EQ(nullptr, connection);
         }
         // A dial that succeeded leaves a connection behind, which is hung up so that each run
         // begins without it.
         if (result == 0) m.RasHangUpW(connection);
         return result;
       }},
      {"RasGetErrorStringW",
       [](SimulatedMachine& m, Handle) {
         char16_t buffer[2048] = {};
         // The size is a number of characters, not of bytes, and so matches the length of the
         // array.
         return m.RasGetErrorStringW(691, buffer, 2048);
       }},
      {"RasHangUpW",
       [](SimulatedMachine& m, Handle) {
         // The control returns the new connection as a number. It is widened to pointer size first
         // and then turned into the handle that the call takes.
         return m.RasHangUpW(
             reinterpret_cast<Handle>(static_cast<uintptr_t>(m.addRasConnection(u"x"))));
       }},
      {"RasGetConnectStatusW",
       [](SimulatedMachine& m, Handle) {
         RasConnStatus status;
         status.dwSize = kRasConnStatusSize;
         return m.RasGetConnectStatusW(
             reinterpret_cast<Handle>(static_cast<uintptr_t>(m.addRasConnection(u"y"))), &status);
       }},
      {"RasEnumConnectionsW",
       [](SimulatedMachine& m, Handle) {
         RasConn entry;
         entry.dwSize = kRasConnSize;
         // Goes in as the size of the buffer in bytes, here room for one entry. No connection is
         // added by this case, so one is enough.
         uint32_t bytes = kRasConnSize;
         uint32_t count = 3;
         const uint32_t result = m.RasEnumConnectionsW(&entry, &bytes, &count);
         if (result != 0) {
           EXPECT_EQ(0u, count);
         }
         return result;
       }},
  };
  return calls;
}

class FaultInjectionTest : public ::testing::TestWithParam<FailableCall> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  }
  void TearDown() override { machine.settle(); }

  SimulatedMachine machine;
  Handle engine = nullptr;
};

TEST_P(FaultInjectionTest, SkipsThenFailsCountCallsThenPasses) {
  const FailableCall& c = GetParam();
  // Not always zero: SetUp has already opened a session, so for FwpmEngineOpen0 this starts at 1.
  const uint32_t before = machine.callCount(c.name);
  // Skip one call, then fail two. The four runs below therefore answer 0, the fault, the fault and
  // 0.
  machine.failCall(c.name, kInjected, 1, 2);
  EXPECT_EQ(0u, c.call(machine, engine)) << "skipped";
  EXPECT_EQ(kInjected, c.call(machine, engine)) << "first failure";
  EXPECT_EQ(kInjected, c.call(machine, engine)) << "second failure";
  EXPECT_EQ(0u, c.call(machine, engine)) << "after the count";
  // Skipped and failed calls count like the others. The sum also holds each table entry to exactly
  // one call of its name per run.
  EXPECT_EQ(before + 4, machine.callCount(c.name));
}

TEST_P(FaultInjectionTest, CountZeroClearsAFault) {
  const FailableCall& c = GetParam();
  // Armed for five failures, of which one is used. The other four must be gone once the count is
  // set to zero.
  machine.failCall(c.name, kInjected, 0, 5);
  EXPECT_EQ(kInjected, c.call(machine, engine));
  machine.failCall(c.name, kInjected, 0, 0);
  EXPECT_EQ(0u, c.call(machine, engine));
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultInjectionTest, ::testing::ValuesIn(failableCalls()),
                         [](const ::testing::TestParamInfo<FailableCall>& info) {
                           std::string name = info.param.name;
                           // Drops a leading underscore from the test's name alone, so
                           // _beginthreadex is listed as beginthreadex. The fault is still set
                           // under the full name.
                           return name[0] == '_' ? name.substr(1) : name;
                         });

TEST(FaultInjectionStateTest, CallsWithoutResultAreCountedAndCannotFail) {
  SimulatedMachine machine;
  // A fault can be set for these names, but the calls return nothing that could carry it, so they
  // must do their work as usual.
  machine.failCall("InitializeIpForwardEntry", kInjected, 0, 1);
  machine.failCall("FreeMibTable", kInjected, 0, 1);
  RouteRow row;
  machine.InitializeIpForwardEntry(&row);
  // An initialised row has an infinite lifetime, which shows that the call ran in spite of the
  // fault.
  EXPECT_EQ(0xFFFFFFFFu, row.validLifetime);
  ASSERT_EQ(0u, machine.addRoute("10.7.0.0/16", 3));
  RouteTable* table = nullptr;
  ASSERT_EQ(0u, machine.GetIpForwardTable2(kAfUnspec, &table));
  machine.FreeMibTable(table);
  EXPECT_EQ(0u, machine.outstandingRouteTables());
  EXPECT_EQ(1u, machine.callCount("InitializeIpForwardEntry"));
  EXPECT_EQ(1u, machine.callCount("FreeMibTable"));
  EXPECT_EQ(1u, machine.callCount("GetIpForwardTable2"));
  // The route above came from the machine's control, which does not count as a call of the
  // process.
  EXPECT_EQ(0u, machine.callCount("CreateIpForwardEntry2"));
  // A name that the machine does not know has a count of zero and is no error.
  EXPECT_EQ(0u, machine.callCount("NoSuchCall"));
}

TEST(FaultInjectionStateTest, CountsAndFaultsHoldOneEntryPerNameHoweverManyCalls) {
  SimulatedMachine machine;
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  // Calls that leave nothing behind, a fault that answers once and goes, and
  // one that keeps answering.
  machine.failCall("FwpmFilterAdd0", kInjected, 0, 0xFFFFFFFF);
  const auto calls = [&] {
    machine.GetTickCount64();
    machine.GetSystemTimeAsFileTime();
    machine.GetCurrentThreadId();
    machine.Sleep(1);
    Guid uuid;
    machine.UuidCreate(&uuid);
    char16_t text[128] = {};
    machine.RasGetErrorStringW(691, text, 128);
    RouteRow row;
    machine.InitializeIpForwardEntry(&row);
    RouteTable* table = nullptr;
    machine.GetIpForwardTable2(kAfUnspec, &table);
    machine.FreeMibTable(table);
    machine.FwpmEngineSetOption0(engine, kFwpmEngineCollectNetEvents, 1);
    // Set again in each round, because the create on the next line uses it up. Faults that are
    // spent must not gather.
    machine.failCall("CreateIpForwardEntry2", kInjected, 0, 1);
    machine.CreateIpForwardEntry2(routeRow(machine, "10.9.0.0", 16, 3));
    uint64_t id = 0;
    machine.FwpmFilterAdd0(engine, Filter(), &id);
  };
  // The first round makes the entries for counts and faults, one for each name. Measuring after it
  // leaves that one-time growth out, so that the later rounds must add nothing.
  calls();
  const LiveAllocations before = liveAllocations();
  for (int i = 0; i < 10000; ++i) calls();
  const LiveAllocations after = liveAllocations();
  EXPECT_EQ(before.count, after.count);
  EXPECT_EQ(before.bytes, after.bytes);
  // One round before the measurement and 10000 after it.
  EXPECT_EQ(10001u, machine.callCount("GetTickCount64"));
  EXPECT_EQ(10001u, machine.callCount("CreateIpForwardEntry2"));
  EXPECT_EQ(10001u, machine.callCount("FwpmFilterAdd0"));
  // Each create and each filter add was answered by a fault, so neither a route nor a filter came
  // into being.
  EXPECT_EQ("", machine.listRoutes());
  EXPECT_EQ(0u, machine.count("filters"));
}

TEST(FaultInjectionStateTest, ResetClearsFaultsCountsAndEverythingElse) {
  SimulatedMachine machine;
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  SubLayer subLayer;
  subLayer.subLayerKey.data1 = 1;
  subLayer.name = u"sublayer";
  ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(engine, subLayer));
  Handle events = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop, nullptr,
                                               &events));
  Handle registration = nullptr;
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &ignoreRoute, nullptr, false, &registration));
  machine.addForeignBlockFilter("10.0.0.0/8");
  machine.addRoute("10.0.0.0/8", 3);
  machine.addRasConnection(u"vpn");
  // Set but not used before the reset. If the reset kept it, the WSAStartup below would answer
  // with it instead of zero.
  machine.failCall("WSAStartup", kInjected, 0, 1);
  machine.setDialOutcome(691);
  machine.advanceClock(5000);
  machine.settle();

  machine.reset();
  for (const char* what : {"filters", "sublayers", "sessions", "subscriptions",
                           "routeRegistrations", "rasConnections"}) {
    EXPECT_EQ(0u, machine.count(what)) << what;
  }
  // Routes are not among the things that count() knows by name, and it answers with all bits set
  // instead of a number. The list on the next line is what shows that they are gone.
  EXPECT_EQ(0xFFFFFFFFu, machine.count("routes"));
  EXPECT_EQ("", machine.listRoutes());
  EXPECT_EQ("", machine.listFilters());
  EXPECT_EQ(0u, machine.callCount("FwpmEngineOpen0"));
  EXPECT_EQ(0u, machine.WSAStartup(0x0202));
  // The clock is back at its starting value, without the 5000 by which it was advanced.
  EXPECT_EQ(10000000u, machine.GetTickCount64());
  // Nothing that was pending before the reset is left to be carried out.
  EXPECT_EQ(0u, machine.settle());
  // Filter ids start again.
  EXPECT_EQ(65536u, machine.addForeignBlockFilter("10.0.0.0/8"));
}

}  // namespace
}  // namespace ostra::testing
