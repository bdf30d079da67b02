// The exports that wait for the worker, called from a host callback inside
// one of the handle's platform notifications (a dial's progress, a drop
// event, a route change), whose end the worker or the teardown waits for
// when it stops that kind of report: each refuses with an error line that
// names it and returns at once, and the handle goes on working. Called for
// another handle from there, they are not refused. VPNHangUp inside the
// handle's own dial report, which the platform lets hang up, queues the
// hang-up and returns without waiting.
#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "library/Host.h"
#include "library/WaitingCalls.h"

namespace ostra::library_testing {
namespace {

enum class Source { kDialProgress, kDropEvent, kRouteChange };

struct Notification {
  const char* name;
  Source source;
  // The verbose line that the library traces on the notification thread as
  // it takes the report; null for the dial, whose status callback calls.
  const char* enteredLine;
};

constexpr Notification kNotifications[] = {
    {"DialProgress", Source::kDialProgress, nullptr},
    {"DropEvent", Source::kDropEvent, "Blocker::handleBlockEvent - enter"},
    {"RouteChange", Source::kRouteChange, "Blocker::handleRouteRemoved - enter"},
};

// The armed call: made once, on `callTarget`, from the first callback that
// the armed notification makes.
std::atomic<const WaitingCall*> callToMake{nullptr};
std::atomic<const char*> armedLine{nullptr};
OstraHandle callTarget = nullptr;
OstraHandle targetAfterCall = nullptr;
std::atomic<uint32_t> callbackResult{0};
std::atomic<int> callbacksMade{0};

void makeArmedCall() {
  const WaitingCall* call = callToMake.exchange(nullptr);
  if (call == nullptr) return;
  OstraHandle handle = callTarget;
  callbackResult = call->call(&handle);
  targetAfterCall = handle;
  ++callbacksMade;
}

void arm(const WaitingCall& call, const Notification& notification, OstraHandle target) {
  callTarget = target;
  targetAfterCall = target;
  callbackResult = 0;
  callbacksMade = 0;
  armedLine = notification.enteredLine;
  callToMake = &call;
}

// The verbose callback of the notified handle (sink 0).
void OSTRA_CALL verboseThatCalls(const OstraWideChar* line) {
  TraceSink<0>::verbose(line);
  const char* armed = armedLine.load();
  if (armed != nullptr && ostra::testing::utf8Of(line).rfind(armed, 0) == 0) makeArmedCall();
}

// Hangs up on a report of an error, as hosts commonly do.
void OSTRA_CALL dialStatusThatCalls(uintptr_t, uint32_t, const OstraWideChar*, const OstraWideChar*,
                                    const OstraWideChar*, uint32_t error, uint32_t,
                                    const OstraWideChar*) {
  if (error != 0) makeArmedCall();
}

class WaitingFromANotificationTest
    : public LibraryTest,
      public ::testing::WithParamInterface<std::tuple<Notification, WaitingCall>> {
 protected:
  // 198.51.100.9 is routed over 7 at once; 192.0.2.7 is blocked until
  // something tries to reach it.
  OstraHandle openNotified() {
    OstraHandle handle = open(AddressCapture::onRouted, verboseThatCalls);
    SetAddressLists(handle, "", "192.0.2.7\n198.51.100.9", "", "198.51.100.9");
    Enable(handle, 7, OSTRA_NO_INTERFACE);
    settle(handle);
    EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));
    return handle;
  }

  // Makes the machine report to the handle on its notification thread.
  static void notify(OstraHandle handle, Source source) {
    switch (source) {
      case Source::kDialProgress:
        OstraSim_SetDialOutcome(691);
        VPNDial(handle, u"book.pbk", u"corp", u"vpn.example.net", u"user", u"secret",
                dialStatusThatCalls, 0);
        break;
      case Source::kDropEvent:
        EXPECT_NE(0u, OstraSim_Connect("192.0.2.7"));
        break;
      case Source::kRouteChange:
        EXPECT_EQ(0u, OstraSim_DeleteRoute("198.51.100.9/32", 7));
        break;
    }
  }

  // The error lines of the refusals of the self-wait guard.
  static std::vector<std::string> refusals(int sink) {
    std::vector<std::string> found;
    for (const std::string& line : log(sink).lines(Level::kError)) {
      if (line.find(" is being called from a callback") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }
};

using RefusedWaitTest = WaitingFromANotificationTest;

TEST_P(RefusedWaitTest, RefusesWithAnErrorLineAndTheHandleGoesOn) {
  const auto& [notification, call] = GetParam();
  OstraHandle handle = openNotified();
  arm(call, notification, handle);

  notify(handle, notification.source);
  settle(handle);
  ASSERT_EQ(1, callbacksMade.load());
  EXPECT_EQ(call.isUninitialize() ? 1131u : 0u, callbackResult.load());
  EXPECT_EQ(handle, targetAfterCall);  // Uninitialize refused leaves the variable alone
  EXPECT_EQ((std::vector<std::string>{std::string(call.name) +
                                      " is being called from a callback on one of the handle's "
                                      "notification threads, which it would wait for; refused"}),
            refusals(0));

  // The handle still works: a route taken away is put back, and the
  // connection of the dial is hung up from here.
  log().clear();
  EXPECT_EQ(0u, OstraSim_DeleteRoute("198.51.100.9/32", 7));
  settle(handle);
  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));
  if (notification.source == Source::kDialProgress) {
    EXPECT_EQ(1u, OstraSim_RasConnectionCount(nullptr));
    VPNHangUp(handle);
    EXPECT_EQ(0u, OstraSim_RasConnectionCount(nullptr));
    EXPECT_EQ(1u, log().count(Level::kEvent, "disconnect complete"));
  }
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

// The same calls for another handle, which waits for nothing of this one.
TEST_P(WaitingFromANotificationTest, CallsForAnotherHandleAreNotRefused) {
  const auto& [notification, call] = GetParam();
  OstraHandle handle = openNotified();
  OstraHandle other = nullptr;
  ASSERT_EQ(0u, Initialize(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                           TraceSink<1>::error, TraceSink<1>::event, TraceSink<1>::notice,
                           TraceSink<1>::debug, TraceSink<1>::verbose, &other));
  arm(call, notification, other);

  notify(handle, notification.source);
  settle(handle);
  ASSERT_EQ(1, callbacksMade.load());
  EXPECT_EQ(0u, callbackResult.load());
  EXPECT_TRUE(refusals(0).empty());
  EXPECT_TRUE(refusals(1).empty());
  if (call.isUninitialize()) {
    EXPECT_EQ(nullptr, targetAfterCall);
    EXPECT_EQ(1u, OstraSim_Count("sessions"));  // this handle's own
    return;
  }
  EXPECT_EQ(0u, Uninitialize(&other));
}

std::string pairName(const ::testing::TestParamInfo<std::tuple<Notification, WaitingCall>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Calls, WaitingFromANotificationTest,
                         ::testing::Combine(::testing::ValuesIn(kNotifications),
                                            ::testing::ValuesIn(kWaitingCalls)),
                         pairName);

// Every pair but the hang-up inside the dial's own report.
std::vector<std::tuple<Notification, WaitingCall>> refusedPairs() {
  std::vector<std::tuple<Notification, WaitingCall>> pairs;
  for (const Notification& notification : kNotifications) {
    for (const WaitingCall& call : kWaitingCalls) {
      if (notification.source == Source::kDialProgress && std::string(call.name) == "VPNHangUp")
        continue;
      pairs.emplace_back(notification, call);
    }
  }
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedWaitTest, ::testing::ValuesIn(refusedPairs()), pairName);

// A host that hangs up from its dial-status callback when the dial reports an
// error, as hosts commonly do: the hang-up runs on the worker once queued, the
// connection ends, and the next dial proceeds instead of being refused as
// already connected.
class HangUpFromTheDialReportTest : public LibraryTest {};

TEST_F(HangUpFromTheDialReportTest, EndsTheConnectionAndTheNextDialProceeds) {
  OstraHandle handle = open();
  const WaitingCall& hangUp = kWaitingCalls[1];
  ASSERT_STREQ("VPNHangUp", hangUp.name);
  arm(hangUp, kNotifications[0], handle);
  OstraSim_SetHangUpDelay(100);
  OstraSim_SetDialOutcome(691);
  VPNDial(handle, u"book.pbk", u"corp", u"vpn.example.net", u"user", u"secret",
          dialStatusThatCalls, 0);
  settle(handle);
  ASSERT_EQ(1, callbacksMade.load());
  EXPECT_EQ(0u, OstraSim_RasConnectionCount(nullptr));
  EXPECT_EQ(1u, log().count(Level::kEvent, "disconnecting connection id \\d+"));
  EXPECT_EQ(1u, log().count(Level::kEvent, "disconnect complete"));
  EXPECT_EQ((std::vector<std::string>{"RasDialFunc2: error: 691 (Access was denied because the "
                                      "username and/or password was invalid on the domain.)"}),
            log().lines(Level::kError));

  log().clear();
  OstraSim_SetDialOutcome(0);
  VPNDial(handle, u"book.pbk", u"corp", u"vpn.example.net", u"user", u"secret",
          dialStatusThatCalls, 0);
  settle(handle);
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(u"corp"));
  EXPECT_EQ(1u, log().count(Level::kEvent,
                            "RasDialFunc2 callback.  threadid \\d+; id \\d+; State: 8192; Error: "
                            "0x0 \\(0\\)"));
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

}  // namespace
}  // namespace ostra::library_testing
