// Initialize and Uninitialize through the C interface: results, what a failed
// step leaves behind, and which callbacks a handle traces to.
#include <string>
#include <vector>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

using InitializeTest = LibraryTest;

TEST_F(InitializeTest, NullHandlePointerReturns87AndCreatesNothing) {
  EXPECT_EQ(87u, Initialize(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                            TraceSink<0>::error, TraceSink<0>::event, TraceSink<0>::notice,
                            TraceSink<0>::debug, TraceSink<0>::verbose, nullptr));
  // No Blocker was constructed: nothing traced, the machine untouched.
  EXPECT_TRUE(log().all().empty());
  EXPECT_EQ(0u, OstraSim_CallCount("WSAStartup"));
  EXPECT_EQ(0u, OstraSim_CallCount("FwpmEngineOpen0"));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
}

// The callbacks stored by a refused call reach no handle that exists already:
// each handle keeps the callbacks it was created with.
TEST_F(InitializeTest, RefusedCallDoesNotRedirectALiveHandle) {
  OstraHandle handle = open<0>();
  EXPECT_EQ(87u,
            Initialize(nullptr, nullptr, 0, TraceSink<1>::error, TraceSink<1>::event,
                       TraceSink<1>::notice, TraceSink<1>::debug, TraceSink<1>::verbose, nullptr));
  log(0).clear();
  ValidateRoutes(handle);
  WaitForPendingTasksToComplete(handle);
  EXPECT_NE(-1, log(0).find(Level::kDebug, "executing task 'validate routing table' .*"));
  EXPECT_TRUE(log(1).all().empty());
}

TEST_F(InitializeTest, SuccessOpensTheEngineAndTracesThroughTheGivenCallbacks) {
  open();
  EXPECT_EQ(1u, OstraSim_Count("sessions"));
  EXPECT_EQ(1u, OstraSim_Count("sublayers"));
  EXPECT_EQ(1u, OstraSim_Count("routeRegistrations"));
  EXPECT_NE(-1, log().find(Level::kVerbose, R"(Blocker::initialize - enter \(tid: \d+\))"));
  EXPECT_NE(-1, log().find(Level::kVerbose, R"(Blocker::initialize - leave \(\d+ elapsed\))"));
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

constexpr char kRightsLine[] =
    "the host process needs administrator rights: run it elevated (its application manifest "
    "asking for requestedExecutionLevel requireAdministrator)";

// A process without administrator rights may open an engine session and no
// more: Initialize answers the option's code with the step's error line and
// one that says what the host needs, and leaves nothing; the same process
// with the rights initializes as ever.
TEST_F(InitializeTest, WithoutAdministratorRightsItFailsSayingSoAndLeavesNothing) {
  OstraSim_SetElevated(0);
  static int sentinel;
  OstraHandle handle = &sentinel;
  EXPECT_EQ(5u, Initialize(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                           TraceSink<0>::error, TraceSink<0>::event, TraceSink<0>::notice,
                           TraceSink<0>::debug, TraceSink<0>::verbose, &handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ((std::vector<std::string>{"failed to set filtering engine options; err: 5",
                                      kRightsLine}),
            log().lines(Level::kError));
  EXPECT_EQ(1u, OstraSim_CallCount("FwpmEngineOpen0"));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
  EXPECT_EQ(0u, OstraSim_Count("sublayers"));
  EXPECT_EQ(0u, OstraSim_Count("routeRegistrations"));
  EXPECT_EQ(0u, OstraSim_Count("filters"));

  OstraSim_SetElevated(1);
  log().clear();
  open();
  EXPECT_EQ(1u, OstraSim_Count("sessions"));
  EXPECT_EQ(1u, OstraSim_Count("sublayers"));
  EXPECT_EQ(1u, OstraSim_Count("routeRegistrations"));
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

struct FailingStep {
  const char* call;
  uint32_t code;
  const char* errorLine;
};

class InitializeFailureTest : public LibraryTest,
                              public ::testing::WithParamInterface<FailingStep> {};

TEST_P(InitializeFailureTest, ReturnsTheCodeStoresNullAndLeavesNothingBehind) {
  const FailingStep& step = GetParam();
  OstraSim_FailCall(step.call, step.code, 0, 1);
  static int sentinel;
  OstraHandle handle = &sentinel;  // must be overwritten with null
  EXPECT_EQ(step.code, Initialize(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                                  TraceSink<0>::error, TraceSink<0>::event, TraceSink<0>::notice,
                                  TraceSink<0>::debug, TraceSink<0>::verbose, &handle));
  EXPECT_EQ(nullptr, handle);
  // The failing step traced its own error through the callbacks of this very
  // call, and nothing else is said at level error: no step that was never
  // reached, and nothing that blames the host, such as the teardown of the
  // half-made handle being called before initialization.
  EXPECT_EQ(std::vector<std::string>{step.errorLine}, log().lines(Level::kError));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
  EXPECT_EQ(0u, OstraSim_Count("sublayers"));
  EXPECT_EQ(0u, OstraSim_Count("routeRegistrations"));
  // The fault was a single one: the next handle comes up.
  open();
}

// What each step's failure traces and undoes is the Blocker's (LifecycleTest
// walks every step); through the export it is the first step, before which
// nothing was opened, and the last, after which everything must be undone.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitializeFailureTest,
    ::testing::Values(FailingStep{"_beginthreadex", 8, "failed to start task thread: 8"},
                      FailingStep{"NotifyRouteChange2", 8,
                                  "failed to register route change notification callback: 8"}),
    [](const ::testing::TestParamInfo<FailingStep>& info) {
      std::string name = info.param.call;
      return name[0] == '_' ? name.substr(1) : name;
    });

using UninitializeTest = LibraryTest;

TEST_F(UninitializeTest, NullPointerOrNullHandleReturns6) {
  EXPECT_EQ(6u, Uninitialize(nullptr));
  OstraHandle handle = nullptr;
  EXPECT_EQ(6u, Uninitialize(&handle));
}

TEST_F(UninitializeTest, ClearsTheHandleVariableSoASecondCallReturns6) {
  OstraHandle handle = nullptr;
  ASSERT_EQ(0u,
            Initialize(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &handle));
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(0u, Uninitialize(&handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(6u, Uninitialize(&handle));
}

TEST_F(UninitializeTest, RemovesEverythingTheHandleAddedToTheMachine) {
  ASSERT_EQ(0u, OstraSim_AddRoute("0.0.0.0/0", 1));
  OstraHandle handle = open();
  SetAddressLists(handle, "203.0.113.7/32", "192.0.2.10/32\n198.51.100.0/24", "",
                  "198.51.100.0/24");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);
  ASSERT_EQ(7u, OstraSim_RouteInterface("198.51.100.20"));
  ASSERT_NE(0u, OstraSim_Count("filters"));

  EXPECT_EQ(0u, close(handle));
  OstraSim_Settle();
  EXPECT_EQ(0u, OstraSim_Count("filters"));
  EXPECT_EQ(0u, OstraSim_Count("subscriptions"));
  EXPECT_EQ(0u, OstraSim_Count("sublayers"));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
  EXPECT_EQ(0u, OstraSim_Count("routeRegistrations"));
  EXPECT_EQ(1u, OstraSim_RouteInterface("198.51.100.20"));
}

// A registration or an engine session that the platform will not end goes
// on calling the handle's Blocker, which is therefore kept, inert, and said
// to be kept.
TEST_F(UninitializeTest, WhatThePlatformWillNotEndKeepsTheHandlesMemory) {
  const struct {
    const char* call;
    const char* count;
  } cases[] = {{"CancelMibChangeNotify2", "routeRegistrations"}, {"FwpmEngineClose0", "sessions"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    OstraSim_Reset();
    log().clear();
    OstraHandle handle = open();
    SetAddressLists(handle, "", "192.0.2.10/32", "", "192.0.2.10/32");
    Enable(handle, 7, OSTRA_NO_INTERFACE);
    settle(handle);
    OstraSim_FailCall(c.call, 5, 0, 100);
    EXPECT_EQ(0u, close(handle));
    EXPECT_EQ(1u, log().count(Level::kError,
                              "the route-change registration or the filtering engine session could "
                              "not be ended; the handle's memory is kept, since the platform may "
                              "still call it"));
    EXPECT_EQ(1u, OstraSim_Count(c.count));
    // Its teardown ran all the same; reports that still reach it find it.
    EXPECT_EQ(0u, OstraSim_Count("filters"));
    EXPECT_EQ(OSTRA_NO_INTERFACE, OstraSim_RouteInterface("192.0.2.10"));
    EXPECT_EQ(0u, OstraSim_AddRoute("192.0.2.10/32", 3));
    OstraSim_Settle();
    OstraSim_FailCall(c.call, 0, 0, 0);
  }
}

// Uninitialize clears the process-wide slots, but a handle that is still
// live goes on tracing to its own callbacks.
TEST_F(UninitializeTest, ClosingOneHandleLeavesAnotherTracing) {
  OstraHandle first = open<0>();
  OstraHandle second = open<1>();
  EXPECT_EQ(0u, close(first));
  log(0).clear();
  log(1).clear();
  ValidateRoutes(second);
  WaitForPendingTasksToComplete(second);
  EXPECT_NE(-1, log(1).find(Level::kDebug, "executing task 'validate routing table' .*"));
  EXPECT_TRUE(log(0).all().empty());
}

// With every trace callback null the library works as with tracing on.
TEST_F(UninitializeTest, SilentHandleDoesItsWork) {
  ASSERT_EQ(0u, OstraSim_AddRoute("0.0.0.0/0", 1));
  OstraHandle handle = nullptr;
  ASSERT_EQ(0u,
            Initialize(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &handle));
  SetAddressLists(handle, "", "198.51.100.0/24", "", "198.51.100.0/24");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);
  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.20"));
  EXPECT_EQ(0u, Uninitialize(&handle));
  EXPECT_EQ(1u, OstraSim_RouteInterface("198.51.100.20"));
}

}  // namespace
}  // namespace ostra::library_testing
