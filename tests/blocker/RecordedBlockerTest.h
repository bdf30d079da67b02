// A BlockerTest whose Blocker runs on a RecordingPlatform over the fixture's
// machine, so that tests see the arguments of its platform calls.
#ifndef OSTRA_TESTS_BLOCKER_RECORDEDBLOCKERTEST_H_
#define OSTRA_TESTS_BLOCKER_RECORDEDBLOCKERTEST_H_

#include <memory>

#include "blocker/RecordingPlatform.h"
#include "support/BlockerTest.h"

namespace ostra::testing {

class RecordedBlockerTest : public BlockerTest {
 protected:
  void SetUp() override {
    TraceCapture::instance().clear();
    AddressCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    recording = std::make_unique<RecordingPlatform>(*machine);
    blocker = makeBlocker();
    ASSERT_EQ(0u, blocker->initialize());
  }
  void TearDown() override {
    BlockerTest::TearDown();
    recording.reset();
  }

  std::unique_ptr<Blocker> makeBlocker() {
    return std::make_unique<Blocker>(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                                     capturingCallbacks(), recording->platform());
  }

  std::unique_ptr<RecordingPlatform> recording;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_BLOCKER_RECORDEDBLOCKERTEST_H_
