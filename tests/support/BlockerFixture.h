// A fresh simulated machine and an initialized Blocker on it, with every
// trace level captured. Tests reach worker-only state through onWorker().
#ifndef OSTRA_TESTS_SUPPORT_BLOCKERFIXTURE_H_
#define OSTRA_TESTS_SUPPORT_BLOCKERFIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocker/Blocker.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/AddressCapture.h"
#include "support/AllocationFailure.h"
#include "support/BlockerInternals.h"
#include "support/Settle.h"
#include "support/TraceCapture.h"

namespace ostra::testing {

inline TraceCallbacks capturingCallbacks() {
  return TraceCallbacks{TraceCapture::error, TraceCapture::event, TraceCapture::notice,
                        TraceCapture::debug, TraceCapture::verbose};
}

// A capture whose own allocations neither count nor fail, so that a failure
// lands only in the code under test.
template <void (*capture)(const OstraWideChar*)>
void OSTRA_CALL unfailing(const OstraWideChar* line) {
  AllocationFailurePause pause;
  capture(line);
}

inline TraceCallbacks unfailingCapturingCallbacks() {
  return TraceCallbacks{unfailing<TraceCapture::error>, unfailing<TraceCapture::event>,
                        unfailing<TraceCapture::notice>, unfailing<TraceCapture::debug>,
                        unfailing<TraceCapture::verbose>};
}

class BlockerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::instance().clear();
    AddressCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    blocker = std::make_unique<Blocker>(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                                        capturingCallbacks(), machine->platform());
    ASSERT_EQ(0u, blocker->initialize());
  }

  void TearDown() override {
    if (blocker) {
      EXPECT_TRUE(blocker->uninitialize());
      blocker.reset();
    }
    machine.reset();
  }

  // Runs `body` on the worker and returns once it has run.
  void onWorker(std::function<void()> body) {
    ASSERT_EQ(0u,
              BlockerInternals::schedule(*blocker, "test", Wait::kUntilHandled, std::move(body)));
  }

  // Returns once the worker and the machine's notifications have both gone quiet.
  void settle() {
    EXPECT_TRUE(settleWith([this] { onWorker([] {}); }, [this] { return machine->settle(); }));
  }

  std::shared_ptr<ManagedAddress> entry(const std::string& text) {
    std::shared_ptr<ManagedAddress> found;
    onWorker([&] { found = BlockerInternals::entryTable(*blocker).find(CanonicalText(text)); });
    return found;
  }

  std::vector<std::string> lines(Level level) { return TraceCapture::instance().lines(level); }
  bool traced(Level level, const std::string& line) {
    return TraceCapture::instance().has(level, line);
  }

  std::unique_ptr<SimulatedMachine> machine;
  std::unique_ptr<Blocker> blocker;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_BLOCKERFIXTURE_H_
