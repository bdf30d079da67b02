// Validation when memory runs out at any point of its two passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "events/EventsTest.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {
namespace {

// Host callbacks whose own allocations never fail, so that a failure lands
// only in the code under test.
template <void (*capture)(const OstraWideChar*)>
void OSTRA_CALL unfailingTrace(const OstraWideChar* line) {
  // The pause lasts until this function returns, so it covers every allocation the capture makes.
  // The target is a template argument because the callback is a plain function pointer and has no
  // place to carry it.
  AllocationFailurePause pause;
  capture(line);
}

template <void (*capture)(const char*)>
void OSTRA_CALL unfailingAddress(const char* address) {
  AllocationFailurePause pause;
  capture(address);
}

class ValidationMemoryTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    EXPECT_TRUE(blocker->uninitialize());
    blocker = std::make_unique<Blocker>(
        unfailingAddress<AddressCapture::onBlocked>, unfailingAddress<AddressCapture::onRouted>, 0,
        TraceCallbacks{unfailingTrace<TraceCapture::error>, unfailingTrace<TraceCapture::event>,
                       unfailingTrace<TraceCapture::notice>, unfailingTrace<TraceCapture::debug>,
                       unfailingTrace<TraceCapture::verbose>},
        machine->platform());
    ASSERT_EQ(0u, blocker->initialize());
  }

  // Adds another program's route in such a way that only validation can find it. Settling first
  // keeps pending work from using up the single injected failure, which is meant for the lookup
  // that this route's notification causes.
  void addUnnoticed(const std::string& destination, uint32_t interfaceIndex) {
    settle();
    machine->failCall("GetIpForwardEntry2", 1168, 0, 1);
    othersAdd(destination, interfaceIndex);
  }
};

TEST_F(ValidationMemoryTest, RunningOutIsReportedTheTableReleasedAndTheWorkDoneKept) {
  auto routed = addEntry("192.0.2.0/24", kRouteWanted);
  auto blocked = addEntry("203.0.113.0/24");
  enable();
  addUnnoticed("192.0.2.0/24", kOtherInterface);
  addUnnoticed("203.0.113.0/24", kOtherInterface);
  quiet();

  const uint64_t failures = failEachAllocationInTurn(
      [&] { BlockerInternals::validateRoutingTable(*blocker); },
      [&](bool failed) {
        EXPECT_EQ(0u, machine->outstandingRouteTables());
        EXPECT_EQ(failed ? 1u : 0u,
                  TraceCapture::instance().count(
                      Level::kError, "memory allocation failure; can not validate routing table"));
        quiet();
      },
      [&](const std::function<void()>& run) { onWorker(run); });
  EXPECT_LT(3u, failures);

  // Whatever the failed runs left undone, the last run finished.
  EXPECT_FALSE(hasRoute("192.0.2.0/24", kOtherInterface));
  EXPECT_FALSE(hasRoute("203.0.113.0/24", kOtherInterface));
  EXPECT_TRUE(hasRoute("192.0.2.0/24", kForwardV4));
  EXPECT_EQ(kRouteInPlace | kRouteWanted, stateOf(routed).marks);
  EXPECT_NE(0u, stateOf(blocked).filterId);
  EXPECT_EQ(1u, filters().size());
}

}  // namespace
}  // namespace ostra::testing
