// The callbacks that the platform calls on its own threads let nothing out,
// and a host's trace callback that throws (which it must not) loses nothing:
// the notification whose lines it throws on is handled all the same.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "events/EventsTest.h"

namespace ostra::testing {
namespace {

std::atomic<bool> throwing{false};

void OSTRA_CALL verboseThatThrows(const OstraWideChar* line) {
  if (throwing) throw std::runtime_error("host trace callback");
  TraceCapture::verbose(line);
}

class CallbackBoundaryTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    EXPECT_TRUE(blocker->uninitialize());
    TraceCallbacks callbacks = capturingCallbacks();
    callbacks.verbose = verboseThatThrows;
    blocker = std::make_unique<Blocker>(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                                        callbacks, machine->platform());
    ASSERT_EQ(0u, blocker->initialize());
  }
  void TearDown() override {
    throwing = false;
    EventsTest::TearDown();
  }
};

struct BoundaryCase {
  const char* name;
  std::function<void()> deliver;
  const char* handledTask;
};

TEST_F(CallbackBoundaryTest, AThrowingTraceCallbackLosesNoNotification) {
  const BoundaryCase cases[] = {
      {"drop event", [this] { deliverIpv4Drop(70000, 0xC0000207); }, "handle block IPv4"},
      {"route change",
       [this] {
         RouteRow row = rowFor("192.0.2.0/24", kOtherInterface);
         PlatformCallbacks::onRouteChange(blocker.get(), &row, kMibParameterNotification);
       },
       "handle route param change"},
  };
  // The route whose change is reported.
  ASSERT_EQ(0u, machine->addRoute("192.0.2.0/24", kOtherInterface));
  settle();
  for (const BoundaryCase& c : cases) {
    TraceCapture::instance().clear();
    throwing = true;
    EXPECT_NO_THROW(c.deliver()) << c.name;
    throwing = false;
    settle();
    EXPECT_TRUE(queuedTask(c.handledTask)) << c.name;
  }
}

}  // namespace
}  // namespace ostra::testing
