// Start and stop of a Blocker: what initialize opens and in which order, how a
// failed step is reported and undone, what uninitialize leaves behind, the
// instance numbers and sublayer keys, and the two guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "blocker/RecordedBlockerTest.h"
#include "support/BlockerTest.h"

namespace ostra::testing {
namespace {

// Runs a Blocker through initialize and uninitialize on a simulated machine and judges it by what
// the machine still holds, by the order of the recorded platform calls and by the exact error
// lines. RecordedBlockerTest's SetUp has already initialized a Blocker when a test body starts,
// except in the failed-step tests, which arm one failing call first. Order is read from positions
// in the recorded list, where an absent call gets the list's size. The last tests call worker
// operations from the test's own thread, with and without a running worker, to see which guard
// answers.
size_t indexOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// SetUp made the calls examined here; the body only reads what was kept of them. The list is
// compared whole, so a call added, dropped or moved fails the test. WSAStartup is counted on the
// machine because the recorded list does not hold it.
TEST_F(RecordedBlockerTest, InitializeOpensTheEngineAddsTheSublayerAndRegisters) {
  EXPECT_TRUE(BlockerInternals::initialized(*blocker));
  // Between the sublayer and the registration, the sweep reads the sublayers
  // (here only its own) for what ended processes left.
  const std::vector<std::string> initializeCalls = {"FwpmEngineOpen0",
                                                    "FwpmEngineSetOption0",
                                                    "FwpmSubLayerAdd0",
                                                    "FwpmSubLayerCreateEnumHandle0",
                                                    "FwpmSubLayerEnum0",
                                                    "FwpmFreeMemory0",
                                                    "FwpmSubLayerDestroyEnumHandle0",
                                                    "NotifyRouteChange2"};
  EXPECT_EQ(initializeCalls, recording->calls());
  EXPECT_EQ(1u, machine->callCount("WSAStartup"));
  EXPECT_EQ(kRpcCAuthnWinNt, recording->openAuthnService());
  EXPECT_EQ(std::make_pair(kFwpmEngineCollectNetEvents, 1u), recording->engineOption());

  auto subLayers = recording->subLayers();
  ASSERT_EQ(1u, subLayers.size());
  EXPECT_EQ(u"Veltrix Ostra sublayer", subLayers[0].name);
  EXPECT_EQ(u"Veltrix Ostra sublayer", subLayers[0].description);
  EXPECT_EQ(256, subLayers[0].subLayer.weight);
  EXPECT_EQ(0u, subLayers[0].subLayer.flags);
  EXPECT_EQ(BlockerInternals::subLayerKey(*blocker), subLayers[0].subLayer.subLayerKey);
  // The owner mark: this process, by id and creation time.
  OwnerMark owner;
  ASSERT_TRUE(readOwnerMark(subLayers[0].subLayer.providerData, &owner));
  ProcessTimes times;
  ASSERT_EQ(0u, machine->GetProcessTimes(machine->GetCurrentProcess(), &times));
  EXPECT_EQ(machine->GetCurrentProcessId(), owner.processId);
  // A process id can be given to a new process once its owner has ended, so the mark needs the
  // creation time as well to tell the two apart.
  EXPECT_EQ(times.creationTime, owner.creationTime);

  auto registrations = recording->registrations();
  ASSERT_EQ(1u, registrations.size());
  EXPECT_EQ(kAfUnspec, registrations[0].family);
  EXPECT_FALSE(registrations[0].initialNotification);

  EXPECT_EQ(1u, machine->count("sessions"));
  EXPECT_EQ(1u, machine->count("sublayers"));
  EXPECT_EQ(1u, machine->count("routeRegistrations"));
  EXPECT_TRUE(lines(Level::kError).empty());

  // A second initialize finds everything in place.
  EXPECT_EQ(0u, blocker->initialize());
  // The second call reached the platform with no recorded call: the list still has its 8 entries.
  EXPECT_EQ(initializeCalls.size(), recording->calls().size());
  EXPECT_EQ(1u, machine->count("sessions"));
}

TEST_F(RecordedBlockerTest, UninitializeRemovesEverythingOfOursInOrder) {
  ASSERT_EQ(0u, machine->addRoute("10.0.0.0/8", kOtherInterface));
  settle();
  addEntry("10.1.0.0/16");                  // blocked
  addEntry("10.2.0.0/16", kRouteWanted);    // blocked, then routed
  addEntry("10.3.0.0/16", kBlacklisted);    // blocked
  addEntry("2001:db8::/32", kRouteWanted);  // routed
  enable();
  settle();
  ASSERT_GT(machine->count("filters"), 0u);
  ASSERT_GT(machine->count("subscriptions"), 0u);
  ASSERT_TRUE(hasRoute("10.2.0.0/16", kForwardV4));
  ASSERT_TRUE(hasRoute("2001:db8::/32", kForwardV6));
  const size_t callsBefore = recording->calls().size();

  EXPECT_TRUE(blocker->uninitialize());

  EXPECT_FALSE(BlockerInternals::initialized(*blocker));
  EXPECT_EQ(0u, machine->count("filters"));
  EXPECT_EQ(0u, machine->count("subscriptions"));
  EXPECT_EQ(0u, machine->count("sublayers"));
  EXPECT_EQ(0u, machine->count("sessions"));
  EXPECT_EQ(0u, machine->count("routeRegistrations"));
  ASSERT_EQ(1u, routes().size());
  EXPECT_TRUE(hasRoute("10.0.0.0/8", kOtherInterface));

  // Registration cancelled first, then the disable, then sublayer and engine.
  const auto all = recording->calls();
  const std::vector<std::string> calls(all.begin() + callsBefore, all.end());
  const size_t cancel = indexOf(calls, "CancelMibChangeNotify2");
  const size_t firstFilterDelete = indexOf(calls, "FwpmFilterDeleteById0");
  const size_t subLayerDelete = indexOf(calls, "FwpmSubLayerDeleteByKey0");
  const size_t close = indexOf(calls, "FwpmEngineClose0");
  ASSERT_LT(close, calls.size());
  EXPECT_LT(cancel, firstFilterDelete);
  EXPECT_LT(firstFilterDelete, subLayerDelete);
  EXPECT_LT(subLayerDelete, close);
  EXPECT_EQ(0u, BlockerInternals::workerThreadId(*blocker));

  // The destructor's second uninitialize finds nothing left but the sockets.
  blocker.reset();
  EXPECT_EQ(all, recording->calls());
  EXPECT_EQ(1u, machine->callCount("WSACleanup"));
}

TEST_F(RecordedBlockerTest, EngineCloseThatFailsIsRetriedByTheDestructor) {
  // Uninitialize tries twice, and keeps the Blocker when both fail.
  machine->failCall("FwpmEngineClose0", 5, 0, 2);
  EXPECT_FALSE(blocker->uninitialize());
  EXPECT_EQ(1u, machine->count("sessions"));
  EXPECT_EQ(0u, machine->count("sublayers"));
  EXPECT_EQ(2u, machine->callCount("FwpmEngineClose0"));

  blocker.reset();
  EXPECT_EQ(0u, machine->count("sessions"));
  EXPECT_EQ(3u, machine->callCount("FwpmEngineClose0"));
}

// One row of the table below: the platform call to fail, the code that initialize must then return
// unchanged, and the whole error line. The line repeats the code in decimal, so the two must be
// changed together.
struct FailedStep {
  const char* call;
  uint32_t code;
  const char* error;
};

class FailedStepTest : public RecordedBlockerTest,
                       public ::testing::WithParamInterface<FailedStep> {
 protected:
  // Replaces the inherited SetUp, which would initialize a Blocker at once and assert success.
  // Only the machine and its recording are made, so that a failure can be armed before a Blocker
  // exists.
  void SetUp() override {
    TraceCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    recording = std::make_unique<RecordingPlatform>(*machine);
  }
};

TEST_P(FailedStepTest, IsReturnedWithItsTraceAndUndone) {
  const FailedStep& step = GetParam();
  machine->failCall(step.call, step.code, 0, 1);
  blocker = makeBlocker();

  EXPECT_EQ(step.code, blocker->initialize());

  const std::vector<std::string> expected = {step.error};
  EXPECT_EQ(expected, lines(Level::kError));
  EXPECT_FALSE(BlockerInternals::initialized(*blocker));
  EXPECT_EQ(0u, machine->count("sessions"));
  EXPECT_EQ(0u, machine->count("sublayers"));
  EXPECT_EQ(0u, machine->count("routeRegistrations"));

  // The worker started before the failure keeps running until destruction.
  const bool threadStarted = std::string(step.call) != "_beginthreadex";
  // Only the failed thread start leaves no worker. The names are compared through std::string
  // because == on two const char* would compare addresses.
  EXPECT_EQ(threadStarted, BlockerInternals::workerThreadId(*blocker) != 0);

  auto calls = recording->calls();
  const size_t subLayerDelete = indexOf(calls, "FwpmSubLayerDeleteByKey0");
  const size_t close = indexOf(calls, "FwpmEngineClose0");
  // Registration is the last step, so only its failure finds a sublayer to delete, and that must
  // happen before the engine closes. In the other rows the delete is absent and indexOf gives
  // calls.size(), even for FwpmSubLayerAdd0, whose failure means that nothing was added.
  if (std::string(step.call) == "NotifyRouteChange2") {
    ASSERT_LT(close, calls.size());
    EXPECT_LT(subLayerDelete, close);
  } else {
    EXPECT_EQ(calls.size(), subLayerDelete);  // no sublayer was added
  }

  blocker.reset();
  // Taking the half-made Blocker down says nothing more, least of all that
  // its disable was called before initialization.
  EXPECT_EQ(expected, lines(Level::kError));
  EXPECT_EQ(0u, machine->count("sessions"));
  // WSACleanup must balance a successful WSAStartup. A failed thread start never gets as far as
  // the sockets, and a failed WSAStartup leaves nothing to balance, so those two rows expect 0 and
  // the other five expect 1.
  const bool socketsStarted = threadStarted && std::string(step.call) != "WSAStartup";
  EXPECT_EQ(socketsStarted ? 1u : 0u, machine->callCount("WSACleanup"));
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, FailedStepTest,
    ::testing::Values(
        FailedStep{"_beginthreadex", 8, "failed to start task thread: 8"},
        FailedStep{"WSAStartup", 10091, "failed to start Windows Sockets; err: 10091"},
        // Without a key of its own the sublayer could never be deleted.
        FailedStep{"UuidCreate", 1739,
                   "failed to create a filtering engine sublayer key; err: 1739"},
        FailedStep{"FwpmEngineOpen0", 1753, "failed to open filtering engine; err: 1753"},
        FailedStep{"FwpmEngineSetOption0", 1168,
                   "failed to set filtering engine options; err: 1168"},
        FailedStep{"FwpmSubLayerAdd0", 183, "failed to create filtering engine sublayer; err: 183"},
        FailedStep{"NotifyRouteChange2", 87,
                   "failed to register route change notification callback: 87"}),
    [](const ::testing::TestParamInfo<FailedStep>& info) {
      std::string name = info.param.call;
      name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
      return name;
    });

TEST_F(RecordedBlockerTest, UndoKeepsAnEngineHandleWhoseCloseFailed) {
  EXPECT_TRUE(blocker->uninitialize());
  blocker.reset();
  machine->failCall("NotifyRouteChange2", 87, 0, 1);
  machine->failCall("FwpmEngineClose0", 5, 0, 1);
  blocker = makeBlocker();

  EXPECT_EQ(87u, blocker->initialize());
  EXPECT_EQ(1u, machine->count("sessions"));
  EXPECT_EQ(0u, machine->count("sublayers"));

  blocker.reset();
  EXPECT_EQ(0u, machine->count("sessions"));
}

TEST_F(RecordedBlockerTest, InstanceIdsCountUpAndSublayerKeysDiffer) {
  Blocker first(nullptr, nullptr, 0, TraceCallbacks{}, machine->platform());
  Blocker second(nullptr, nullptr, 0, TraceCallbacks{}, machine->platform());
  EXPECT_GT(BlockerInternals::instanceId(first), BlockerInternals::instanceId(*blocker));
  EXPECT_EQ(BlockerInternals::instanceId(first) + 1, BlockerInternals::instanceId(second));
  EXPECT_NE(BlockerInternals::subLayerKey(first), BlockerInternals::subLayerKey(second));
  EXPECT_NE(BlockerInternals::subLayerKey(*blocker), BlockerInternals::subLayerKey(first));
  EXPECT_NE(Guid{}, BlockerInternals::subLayerKey(first));
}

// ---- Guards ----

std::string wrongThread(const char* operation, uint32_t worker, uint32_t caller) {
  // Both thread ids are part of the text, so the expected line can be built only once the worker's
  // id is known.
  return std::string(operation) + " is being called from the wrong thread; expected " +
         std::to_string(worker) + ", is " + std::to_string(caller);
}

// The operations that the work bodies call check no thread of their own:
// they REQUIRE the worker, and clang's -Wthread-safety stage refuses a call
// of one off the worker at build time. The bodies make the one check.
TEST_F(BlockerTest, WorkBodiesCalledFromAnotherThreadOnlyTrace) {
  auto entry = addEntry("10.0.0.0/8", kBlacklisted);
  setEnabled();
  const uint32_t worker = BlockerInternals::workerThreadId(*blocker);
  const uint32_t caller = machine->GetCurrentThreadId();
  ASSERT_NE(0u, worker);
  ASSERT_NE(worker, caller);
  quiet();

  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"Blocker::scheduledEnable", [&] { BlockerInternals::enableRules(*blocker, 1, 2); }},
      {"Blocker::scheduledDisable", [&] { BlockerInternals::disableRules(*blocker); }},
      {"Blocker::scheduledSetAddressLists",
       [&] { BlockerInternals::updateAddressLists(*blocker, "", "10.9.0.0/16", "", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TraceCapture::instance().clear();
    c.call();
    EXPECT_EQ(std::vector<std::string>{wrongThread(c.operation, worker, caller)},
              lines(Level::kError));
    EXPECT_TRUE(lines(Level::kEvent).empty());
    EXPECT_TRUE(lines(Level::kNotice).empty());
  }

  for (const char* call : {"FwpmFilterAdd0", "FwpmFilterDeleteById0", "FwpmNetEventSubscribe0",
                           "FwpmNetEventUnsubscribe0", "CreateIpForwardEntry2",
                           "DeleteIpForwardEntry2", "GetIpForwardTable2"}) {
    EXPECT_EQ(0u, machine->callCount(call)) << call;
  }
  onWorker([&] {
    EXPECT_TRUE(BlockerInternals::enabled(*blocker));
    EXPECT_EQ(kForwardV4, BlockerInternals::forwardingInterfaces(*blocker).ipv4());
    EXPECT_EQ(kForwardV6, BlockerInternals::forwardingInterfaces(*blocker).ipv6());
    EXPECT_EQ(1u, BlockerInternals::entryTable(*blocker).size());
    EXPECT_EQ(0u, entry->blockRule.filterId());
    EXPECT_EQ(kBlacklisted, marksOf(*entry));
  });
}

TEST_F(BlockerTest, GuardsLetEveryThreadPassWhileNoWorkerRuns) {
  Blocker idle(nullptr, nullptr, 0, capturingCallbacks(), machine->platform());
  ASSERT_EQ(0u, BlockerInternals::workerThreadId(idle));
  auto entry =
      fileWithMarks(BlockerInternals::entryTable(idle), recordOf("10.0.0.0/8"), kBlacklisted);
  TraceCapture::instance().clear();

  std::shared_ptr<ManagedAddress> found;
  EXPECT_TRUE(BlockerInternals::findFilterEntry(idle, uint32_t{0x0A000000}, found));
  EXPECT_EQ(entry, found);
  EXPECT_TRUE(lines(Level::kError).empty());

  // Past the thread guard, the initialization guard speaks.
  BlockerInternals::enableRules(idle, 1, 2);
  BlockerInternals::disableRules(idle);
  EXPECT_EQ(
      (std::vector<std::string>{"Blocker::scheduledEnable is being called before initialization.",
                                "Blocker::scheduledDisable is being called before initialization"}),
      lines(Level::kError));
  EXPECT_FALSE(BlockerInternals::enabled(idle));
  EXPECT_EQ(kNoInterface, BlockerInternals::forwardingInterfaces(idle).ipv4());
}

}  // namespace
}  // namespace ostra::testing
