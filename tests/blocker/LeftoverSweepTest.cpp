// What a crashed process leaves in the filtering engine, and the next
// Initialize that removes it: only sublayers that carry our owner mark and
// whose owner has ended, with every filter in them; never a live handle's,
// never another program's; and every failure on the way traced, with the
// rest removed all the same and Initialize successful.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/OwnerMark.h"
#include "platform/EngineEnumeration.h"
#include "platform/ErrorCodes.h"
#include "support/AllocationFailure.h"
#include "support/BlockerFixture.h"
#include "support/FilterRecords.h"
#include "support/ForwardingPlatform.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kForwardV4 = 5;
constexpr uint32_t kForwardV6 = 6;
constexpr uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED

class LeftoverSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    ASSERT_EQ(0u, machine->FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &session));
  }

  void TearDown() override {
    // Live handles go as a host lets them go, then those of ended processes:
    // their calls fail on closed handles, and freeing them only gives the
    // test's memory back (a real process's goes with it).
    for (auto& handle : live) handle.reset();
    for (auto& handle : ended) handle.reset();
    machine.reset();
  }

  // An initialized handle of the current process.
  Blocker& initializeHandle() {
    live.push_back(
        std::make_unique<Blocker>(nullptr, nullptr, 0, capturingCallbacks(), machine->platform()));
    EXPECT_EQ(0u, live.back()->initialize());
    return *live.back();
  }

  // One that blocks its blacklist.
  Blocker& startHandle(const char* blacklist) {
    Blocker& handle = initializeHandle();
    handle.setAddressLists(blacklist, "", "", "");
    EXPECT_EQ(0u, BlockerInternals::schedule(handle, "enable", Wait::kUntilHandled, [&handle] {
                BlockerInternals::enableRules(handle, kForwardV4, kForwardV6);
              }));
    return handle;
  }

  // The host process dies; its handles are never used again. A session of
  // the test's own, as another process's, is opened again.
  void endProcess() {
    machine->endProcess();
    for (auto& handle : live) ended.push_back(std::move(handle));
    live.clear();
    ASSERT_EQ(0u, machine->FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &session));
  }

  // A filter that a handle's sublayer holds at the IPv6 connect layer, as
  // IPv6 block rules are kept.
  void addV6Rule(const Guid& subLayer) {
    const V6AddrAndMask value{{0x20, 0x01, 0x0d, 0xb8}, 32};
    const FilterCondition condition = remoteAddressCondition(value);
    uint64_t id = 0;
    ASSERT_EQ(0u, machine->FwpmFilterAdd0(
                      session, blockFilter(u"Veltrix Ostra block rule", condition, subLayer), &id));
  }

  // A sublayer as another program (or an older one of ours) adds one, with
  // a block filter in it.
  Guid addSubLayer(uint32_t number, const std::vector<uint8_t>& providerData) {
    SubLayer subLayer;
    subLayer.subLayerKey = {number, 0x0ddd, 0x4eee, {0x80, 9, 9, 9, 9, 9, 9, 9}};
    subLayer.name = u"other";
    subLayer.providerData.size = static_cast<uint32_t>(providerData.size());
    subLayer.providerData.data = providerData.data();
    EXPECT_EQ(0u, machine->FwpmSubLayerAdd0(session, subLayer));
    Filter filter;
    filter.name = u"other rule";
    filter.layerKey = kLayerAleAuthConnectV4;
    filter.subLayerKey = subLayer.subLayerKey;
    filter.actionType = kFwpActionBlock;
    uint64_t id = 0;
    EXPECT_EQ(0u, machine->FwpmFilterAdd0(session, filter, &id));
    return subLayer.subLayerKey;
  }

  std::vector<uint8_t> markOf(uint32_t processId, uint64_t creationTime) {
    const OwnerMarkBytes bytes = ownerMarkBytes(OwnerMark{processId, creationTime});
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // The rules that two ended processes left: the first one's three (two
  // IPv4 rules and an IPv6 one) and the next one's one; the next process's
  // own sweep fails, so that both processes' rules stay.
  void leaveTwoEndedProcessesRules() {
    addV6Rule(BlockerInternals::subLayerKey(startHandle("198.51.100.7\n198.51.100.9\n")));
    endProcess();
    machine->failCall("FwpmSubLayerCreateEnumHandle0", 1753, 0, 1);
    startHandle("203.0.113.5\n");
    endProcess();
    ASSERT_EQ("4100:3 4104:1", subLayers());
  }

  uint64_t creationTime() {
    ProcessTimes times;
    EXPECT_EQ(0u, machine->GetProcessTimes(machine->GetCurrentProcess(), &times));
    return times.creationTime;
  }

  // The engine's sublayers in order, each as its owner's process id ("-"
  // when it carries no mark of ours) and the number of filters in it:
  // "4100:3 4104:1 -:1".
  std::string subLayers() {
    std::vector<Filter> filters;
    for (const Guid& layer : {kLayerAleAuthConnectV4, kLayerAleAuthConnectV6}) {
      FilterEnumTemplate enumTemplate;
      enumTemplate.layerKey = layer;
      enumTemplate.actionMask = 0xFFFFFFFF;
      EngineEnumeration<Filter> enumeration(*machine, session);
      EXPECT_EQ(0u, enumeration.open(enumTemplate));
      EnginePage<Filter> page(*machine);
      EXPECT_EQ(0u, enumeration.next(100000, page));
      for (uint32_t i = 0; i < page.size(); ++i) filters.push_back(page[i]);
    }
    std::string text;
    EngineEnumeration<SubLayer> enumeration(*machine, session);
    EXPECT_EQ(0u, enumeration.open());
    EnginePage<SubLayer> page(*machine);
    EXPECT_EQ(0u, enumeration.next(1000, page));
    for (uint32_t i = 0; i < page.size(); ++i) {
      OwnerMark owner;
      size_t count = 0;
      for (const Filter& filter : filters) count += filter.subLayerKey == page[i].subLayerKey;
      if (!text.empty()) text += " ";
      text += readOwnerMark(page[i].providerData, &owner) ? std::to_string(owner.processId) : "-";
      text += ":" + std::to_string(count);
    }
    return text;
  }

  std::vector<std::string> lines(Level level) { return TraceCapture::instance().lines(level); }

  std::unique_ptr<SimulatedMachine> machine;
  Handle session = nullptr;
  std::vector<std::unique_ptr<Blocker>> live;
  std::vector<std::unique_ptr<Blocker>> ended;
};

TEST_F(LeftoverSweepTest, TheNextProcessRemovesWhatAnEndedOneLeftAndSaysHowMuch) {
  Blocker& crashed = startHandle("198.51.100.7\n198.51.100.9\n203.0.113.0/24\n");
  addV6Rule(BlockerInternals::subLayerKey(crashed));
  const uint64_t foreign = machine->addForeignBlockFilter("192.0.2.0/24");
  ASSERT_EQ("4100:4", subLayers());
  endProcess();
  // What the crash left keeps blocking until somebody removes it.
  EXPECT_NE(0u, machine->connect("198.51.100.7"));
  TraceCapture::instance().clear();

  initializeHandle();
  EXPECT_EQ("4104:0", subLayers());
  EXPECT_EQ(std::to_string(foreign) + " v4 block 192.0.2.0/24 foreign block rule\n",
            machine->listFilters());
  EXPECT_EQ(std::vector<std::string>{"removed 4 block rules left behind by ended process 4100"},
            lines(Level::kNotice));
  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
  EXPECT_EQ(0u, machine->connect("198.51.100.7"));
  EXPECT_EQ(0u, machine->outstandingEnginePages());
  EXPECT_EQ(0u, machine->openEnumerations());
  EXPECT_EQ(0u, machine->openProcessHandles());
}

TEST_F(LeftoverSweepTest, LiveHandlesAndOtherProgramsAreNeverTouched) {
  startHandle("198.51.100.7\n");
  startHandle("203.0.113.0/24\n198.51.100.9\n");
  machine->addForeignBlockFilter("192.0.2.0/24");
  // Other programs' sublayers: without provider data, with data of their
  // own, and with data that only starts or ends like our mark.
  std::vector<uint8_t> almost = markOf(4100, 1);
  addSubLayer(1, {});
  addSubLayer(2, {1, 2, 3, 4});
  addSubLayer(3, std::vector<uint8_t>(almost.begin(), almost.end() - 1));
  almost[0] ^= 0xFF;
  addSubLayer(4, almost);
  const std::string listed = machine->listFilters();
  ASSERT_EQ("4100:1 4100:2 -:1 -:1 -:1 -:1", subLayers());
  TraceCapture::instance().clear();

  initializeHandle();
  EXPECT_EQ("4100:1 4100:2 -:1 -:1 -:1 -:1 4100:0", subLayers());
  EXPECT_EQ(listed, machine->listFilters());
  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kNotice));
  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
}

TEST_F(LeftoverSweepTest, AnOwnerWhoseIdNowNamesAnotherProcessHasEnded) {
  const uint32_t processId = machine->GetCurrentProcessId();
  // An earlier process had this id before it ended; the host's own process
  // has it now, created later.
  addSubLayer(1, markOf(processId, creationTime() - 1));
  addSubLayer(2, markOf(processId, creationTime()));
  TraceCapture::instance().clear();

  initializeHandle();
  EXPECT_EQ(std::to_string(processId) + ":1 " + std::to_string(processId) + ":0", subLayers());
  EXPECT_EQ(std::vector<std::string>{"removed 1 block rules left behind by ended process " +
                                     std::to_string(processId)},
            lines(Level::kNotice));
}

TEST_F(LeftoverSweepTest, ASublayerWithoutTheCreationTimeGoesUnmarkedAndIsLeftAlone) {
  machine->failCall("GetProcessTimes", 1, 0, 1);  // ERROR_INVALID_FUNCTION
  startHandle("198.51.100.7\n");
  EXPECT_EQ(std::vector<std::string>{"failed to read the creation time of this process; err: 1"},
            lines(Level::kError));
  endProcess();
  initializeHandle();
  EXPECT_EQ("-:1 4104:0", subLayers());
}

// Two ended processes left their rules; a third one's Initialize meets one
// failure in a call of its sweep.
struct SweepFault {
  const char* call;
  uint32_t code;
  uint32_t skip;      // calls of that name that pass first
  std::string error;  // empty: no error line
  std::string left;   // subLayers() after the Initialize
};

void PrintTo(const SweepFault& fault, std::ostream* out) {
  *out << fault.call << " failing with " << fault.code << " after " << fault.skip;
}

class LeftoverSweepFaultTest : public LeftoverSweepTest,
                               public ::testing::WithParamInterface<SweepFault> {};

// Process 4100 left rules 65536, 65537 (IPv4) and 65538 (IPv6), 4104 left
// rule 65539; 4108 sweeps. An id of a running process that cannot be told
// keeps its sublayer, and so does an owner that the sweep may not ask about
// (another user's or an elevated process: OpenProcess answers access
// denied), which is running and no failure; the filters of every ended
// sublayer are read in one enumeration per layer, and a failed one keeps
// them all; a rule that stays keeps its sublayer; one that is gone already
// (another host swept it) counts as removed, and so does a sublayer.
const SweepFault kSweepFaults[] = {
    {"FwpmSubLayerCreateEnumHandle0", 1753, 0,
     "failed to enumerate filtering engine sublayers; err: 1753", "4100:3 4104:1 4108:0"},
    {"FwpmSubLayerEnum0", 1753, 0, "failed to enumerate filtering engine sublayers; err: 1753",
     "4100:3 4104:1 4108:0"},
    {"FwpmSubLayerDestroyEnumHandle0", 6, 0,
     "failed to end the enumeration of filtering engine sublayers; err: 6", "4108:0"},
    {"OpenProcess", 8, 0, "failed to tell whether process 4100 is running; err: 8",
     "4100:3 4108:0"},
    {"OpenProcess", 8, 2, "failed to tell whether process 4108 is running; err: 8", "4108:0"},
    {"OpenProcess", kAccessDenied, 0, "", "4100:3 4108:0"},
    {"OpenProcess", kAccessDenied, 1, "", "4104:1 4108:0"},
    {"GetProcessTimes", 6, 1, "failed to tell whether process 4108 is running; err: 6", "4108:0"},
    {"CloseHandle", 6, 0, "failed to close the handle of process 4108; err: 6", "4108:0"},
    {"FwpmFilterCreateEnumHandle0", 1753, 0,
     "failed to enumerate the filters left by ended processes; err: 1753", "4100:3 4104:1 4108:0"},
    {"FwpmFilterCreateEnumHandle0", 1753, 1,
     "failed to enumerate the filters left by ended processes; err: 1753", "4100:3 4104:1 4108:0"},
    {"FwpmFilterEnum0", 1753, 1,
     "failed to enumerate the filters left by ended processes; err: 1753", "4100:3 4104:1 4108:0"},
    {"FwpmFilterDestroyEnumHandle0", 6, 0,
     "failed to end the enumeration of the filters left by ended processes; err: 6", "4108:0"},
    {"FwpmFilterDeleteById0", kAccessDenied, 0,
     "failed to delete block rule 65536 left by ended process 4100; err: 5", "4100:1 4108:0"},
    {"FwpmFilterDeleteById0", kAccessDenied, 2,
     "failed to delete block rule 65538 left by ended process 4100; err: 5", "4100:1 4108:0"},
    {"FwpmSubLayerDeleteByKey0", 0x8032000A, 1,
     "failed to delete the sublayer left by ended process 4104; err: 2150760458", "4104:0 4108:0"},
    // Not found: gone already, no failure (the fault leaves it for the next handle).
    {"FwpmSubLayerDeleteByKey0", 0x80320007, 0, "", "4100:0 4108:0"},
};

TEST_P(LeftoverSweepFaultTest, TracesTheFailureRemovesTheRestAndNeverFailsInitialize) {
  const SweepFault& fault = GetParam();
  ASSERT_NO_FATAL_FAILURE(leaveTwoEndedProcessesRules());
  TraceCapture::instance().clear();

  machine->failCall(fault.call, fault.code, fault.skip, 1);
  initializeHandle();
  const std::vector<std::string> errors =
      fault.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{fault.error};
  EXPECT_EQ(errors, lines(Level::kError));
  EXPECT_EQ(fault.left, subLayers());
  EXPECT_EQ(0u, machine->outstandingEnginePages());
  // A handle whose close failed is given up.
  const uint32_t givenUp = std::string(fault.call) == "CloseHandle" ? 1 : 0;
  EXPECT_EQ(givenUp, machine->openProcessHandles());

  // The next handle removes what stayed.
  initializeHandle();
  EXPECT_EQ("4108:0 4108:0", subLayers());
}

INSTANTIATE_TEST_SUITE_P(EachCallOfTheSweep, LeftoverSweepFaultTest,
                         ::testing::ValuesIn(kSweepFaults));

// Two hosts that start at once sweep the same leftovers: the second host's
// sweep runs whole between the first one's reading of the filters and its
// first deletion. Every rule and sublayer that the other removed meanwhile
// counts as removed, with no error line, and nothing stays.
TEST_F(LeftoverSweepTest, TwoSweepsOfTheSameLeftoversAtOnceBothSucceed) {
  class SweepingMeanwhile : public ForwardingPlatform {
   public:
    SweepingMeanwhile(Platform& target, std::function<void()> meanwhile)
        : ForwardingPlatform(target), meanwhile_(std::move(meanwhile)) {}
    uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) override {
      if (meanwhile_) std::exchange(meanwhile_, nullptr)();
      return ForwardingPlatform::FwpmFilterDeleteById0(engineHandle, id);
    }

   private:
    std::function<void()> meanwhile_;
  };
  ASSERT_NO_FATAL_FAILURE(leaveTwoEndedProcessesRules());
  TraceCapture::instance().clear();

  SweepingMeanwhile first(machine->platform(), [this] { initializeHandle(); });
  Blocker sweeping(nullptr, nullptr, 0, capturingCallbacks(), first.platform());
  EXPECT_EQ(0u, sweeping.initialize());
  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
  // Each host tells what it found; the second one removed it.
  EXPECT_EQ((std::vector<std::string>{"removed 3 block rules left behind by ended process 4100",
                                      "removed 1 block rules left behind by ended process 4104",
                                      "removed 3 block rules left behind by ended process 4100",
                                      "removed 1 block rules left behind by ended process 4104"}),
            lines(Level::kNotice));
  EXPECT_EQ("4108:0 4108:0", subLayers());
  EXPECT_TRUE(sweeping.uninitialize());
}

// The same with threads: several handles initialize at once over a
// thousand rules that ended processes left.
TEST_F(LeftoverSweepTest, HandlesThatSweepOnSeveralThreadsAtOnceTraceNoFailure) {
  for (uint32_t process = 0; process < 10; ++process) {
    const uint32_t processId = 9000 + 4 * process;
    const Guid key = addSubLayer(100 + process, markOf(processId, 1));
    for (int rule = 0; rule < 100; ++rule) addV6Rule(key);
  }
  TraceCapture::instance().clear();
  constexpr int kHandles = 4;
  std::vector<std::unique_ptr<Blocker>> handles;
  for (int k = 0; k < kHandles; ++k) {
    handles.push_back(
        std::make_unique<Blocker>(nullptr, nullptr, 0, capturingCallbacks(), machine->platform()));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (auto& handle : handles) {
    threads.emplace_back([&handle, &failed] { failed += handle->initialize() != 0; });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
  EXPECT_EQ("4100:0 4100:0 4100:0 4100:0", subLayers());
  for (auto& handle : handles) EXPECT_TRUE(handle->uninitialize());
}

// Each allocation of an Initialize that finds two ended processes' rules
// fails in turn; the machine's own never do. Inside the sweep the failure
// ends the sweep with its trace and Initialize succeeds, and the next handle
// removes what stayed. The only ones before it, in the handle's
// construction, leave as the exception that the export answers with 12.
// Either way nothing stays open, and once the handles are gone nothing stays
// allocated.
TEST_F(LeftoverSweepTest, RunningOutOfMemoryInTheSweepIsTracedAndInitializeSucceeds) {
  std::unique_ptr<ForwardingPlatform> unfailingMachine;
  std::unique_ptr<Blocker> sweeping;
  auto release = [&] {
    sweeping.reset();
    unfailingMachine.reset();
    TearDown();
    TraceCapture::instance().clear();
  };
  auto prepare = [&] {
    release();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(leaveTwoEndedProcessesRules());
    unfailingMachine = std::make_unique<ForwardingPlatform>(machine->platform());
    TraceCapture::instance().clear();
  };
  bool escaped = false;
  uint32_t result = 0;
  const auto initializeSweeping = [&] {
    escaped = false;
    result = 0xFFFFFFFF;
    try {
      sweeping = std::make_unique<Blocker>(nullptr, nullptr, 0, unfailingCapturingCallbacks(),
                                           unfailingMachine->platform());
      result = sweeping->initialize();
    } catch (const std::bad_alloc&) {
      escaped = true;
    }
  };
  const auto sweepEntered = [&] {
    for (const std::string& line : lines(Level::kVerbose)) {
      if (line.rfind("LeftoverSweep::run - enter", 0) == 0) return true;
    }
    return false;
  };

  // What the program holds once a run's handles are gone, the test's own
  // state included: the same after every run.
  uint64_t held = 0;
  prepare();
  uint64_t sweepFailures = 0;
  failEachAllocationInTurn(initializeSweeping, [&](bool failed) {
    EXPECT_EQ(0u, machine->outstandingEnginePages());
    EXPECT_EQ(0u, machine->openEnumerations());
    EXPECT_EQ(0u, machine->openProcessHandles());
    if (escaped) {
      EXPECT_FALSE(sweepEntered());
      EXPECT_EQ("4100:3 4104:1", subLayers());
    } else if (failed) {
      ++sweepFailures;
      EXPECT_EQ(0u, result);
      EXPECT_EQ(
          std::vector<std::string>{"out of memory while removing what ended processes left behind"},
          lines(Level::kError));
      initializeHandle();
      EXPECT_EQ("4108:0 4108:0", subLayers());
    } else {
      EXPECT_EQ(0u, result);
      EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));
      EXPECT_EQ("4108:0", subLayers());
    }
    release();
    if (held == 0) held = liveAllocations().count;
    EXPECT_EQ(held, liveAllocations().count);
    prepare();
  });
  // At least the list of marked sublayers and each ended process's rule ids.
  EXPECT_GE(sweepFailures, 3u);
}

}  // namespace
}  // namespace ostra::testing
