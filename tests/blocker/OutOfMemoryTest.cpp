// Memory exhaustion inside a rule application: each allocation that the pass
// makes is failed in turn, and every failure must end the pass with 14 and its
// message, release the routing-table snapshot, and leave a state from which
// the next pass recovers.
//
// The program's operator new is replaced so that a test can fail the n-th
// allocation on one thread. Allocations inside the machine and inside the
// host's callbacks are never failed: the platform reports its own shortages
// as codes, and host callbacks do not throw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "blocker/RecordedBlockerTest.h"

namespace {

thread_local long allocationsBeforeFailure = -1;  // -1: never fail
thread_local bool failureInjected = false;
thread_local int hostCallDepth = 0;

bool mayFail() {
  return allocationsBeforeFailure >= 0 && hostCallDepth == 0 &&
         !ostra::testing::RecordingPlatform::insidePlatformCall();
}

}  // namespace

void* operator new(std::size_t size) {
  if (mayFail()) {
    if (allocationsBeforeFailure == 0) {
      allocationsBeforeFailure = -1;
      failureInjected = true;
      throw std::bad_alloc();
    }
    --allocationsBeforeFailure;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// Callers of the non-throwing form cope with null themselves; it is not failed.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

// GCC takes the free() of a replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace ostra::testing {
namespace {

struct HostCall {
  HostCall() { ++hostCallDepth; }
  ~HostCall() { --hostCallDepth; }
};

void OSTRA_CALL hostError(const OstraWideChar* line) {
  HostCall call;
  TraceCapture::error(line);
}
void OSTRA_CALL hostEvent(const OstraWideChar* line) {
  HostCall call;
  TraceCapture::event(line);
}
void OSTRA_CALL hostNotice(const OstraWideChar* line) {
  HostCall call;
  TraceCapture::notice(line);
}
void OSTRA_CALL hostDebug(const OstraWideChar* line) {
  HostCall call;
  TraceCapture::debug(line);
}
void OSTRA_CALL hostVerbose(const OstraWideChar* line) {
  HostCall call;
  TraceCapture::verbose(line);
}

class OutOfMemoryTest : public RecordedBlockerTest {
 protected:
  void SetUp() override {}

  // A fresh machine with routes and entries that give a pass every kind of work.
  void prepare() {
    TearDown();
    TraceCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    recording = std::make_unique<RecordingPlatform>(*machine);
    blocker = std::make_unique<Blocker>(
        nullptr, nullptr, 0,
        TraceCallbacks{hostError, hostEvent, hostNotice, hostDebug, hostVerbose},
        recording->platform());
    ASSERT_EQ(0u, blocker->initialize());
    for (const char* destination : {"10.1.0.0/16", "10.4.0.0/16", "10.0.0.0/8", "2001:db8::/32"}) {
      ASSERT_EQ(0u, machine->addRoute(destination, kOtherInterface));
    }
    ASSERT_EQ(0u, machine->addRoute("10.6.0.0/16", kForwardV4));
    settle();
    addEntry("10.1.0.0/16");                         // foreign route, blocked
    addEntry("10.2.0.0/16", kKeepRouted);            // blocked and routed
    addEntry("10.3.0.0/16", kBlacklisted);           // blocked
    addEntry("10.4.0.0/16", kStale);                 // foreign route, erased
    addEntry("2001:db8::/32", kKeepRouted);          // foreign route, routed
    addEntry("10.6.0.0/16", kKeepRouted);            // its route is in place
    addEntry("10.7.0.0/16", kRouted | kKeepRouted);  // its route vanished
    addEntry("2001:db8:1234:5678::/64", kStale);     // a key longer than 15
    setEnabled();
    TraceCapture::instance().clear();
  }

  // One pass with the n-th allocation on the worker failed.
  struct Outcome {
    bool injected = false;
    bool escaped = false;
    uint32_t result = 0xFFFFFFFF;
  };
  Outcome passFailingAllocation(long n) {
    Outcome outcome;
    onWorker([&] {
      failureInjected = false;
      allocationsBeforeFailure = n;
      try {
        outcome.result = blocker->applyRules();
      } catch (const std::bad_alloc&) {
        outcome.escaped = true;
      }
      allocationsBeforeFailure = -1;
      outcome.injected = failureInjected;
    });
    return outcome;
  }
};

TEST_F(OutOfMemoryTest, EveryAllocationFailureEndsThePassWith14AndReleasesTheSnapshot) {
  long n = 0;
  for (;; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    prepare();
    if (HasFatalFailure()) return;
    const Outcome outcome = passFailingAllocation(n);
    if (!outcome.injected) {
      EXPECT_EQ(0u, outcome.result);
      break;
    }
    const uint32_t snapshots = machine->callCount("GetIpForwardTable2");
    EXPECT_EQ(snapshots, machine->callCount("FreeMibTable"));
    if (outcome.escaped) {
      // Only the pass's own scope trace comes before the snapshot.
      EXPECT_EQ(0u, snapshots);
    } else {
      EXPECT_EQ(14u, outcome.result);
      EXPECT_EQ(std::vector<std::string>{"memory allocation failure while trying to apply rules"},
                lines(Level::kError));
      EXPECT_EQ(1u, snapshots);
    }

    // The next pass brings every entry into its state.
    TraceCapture::instance().clear();
    EXPECT_EQ(0u, passFailingAllocation(-1).result);
    settle();
    EXPECT_TRUE(lines(Level::kError).empty());
    EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));
    EXPECT_EQ(1u, blockRulesFor("10.3.0.0/16"));
    EXPECT_EQ(0u, blockRulesFor("10.4.0.0/16"));
    for (const char* destination : {"10.2.0.0/16", "10.6.0.0/16", "10.7.0.0/16"}) {
      EXPECT_TRUE(hasRoute(destination, kForwardV4)) << destination;
    }
    EXPECT_TRUE(hasRoute("2001:db8::/32", kForwardV6));
    EXPECT_TRUE(hasRoute("10.0.0.0/8", kOtherInterface));
    for (const RouteLine& route : routes()) {
      EXPECT_TRUE(route.interfaceIndex != kOtherInterface || route.destination == "10.0.0.0/8")
          << route.destination;
    }
    onWorker(
        [&] { EXPECT_EQ(0u, BlockerInternals::filterEntries(*blocker).count("10.4.0.0/16")); });
    if (HasFailure()) break;
  }
  // At least the two route tables, the erase list and a long erased key.
  EXPECT_GE(n, 4);
}

}  // namespace
}  // namespace ostra::testing
