// The exports that wait for the worker, called from a host callback that runs
// on that very worker: each refuses with an error line that names it and
// returns at once, and the handle goes on working.
#include <atomic>
#include <string>

#include "library/Host.h"
#include "library/WaitingCalls.h"

namespace ostra::library_testing {
namespace {

std::atomic<const WaitingCall*> callToMake{nullptr};
OstraHandle handleOfCallback = nullptr;
std::atomic<uint32_t> callbackResult{0};
std::atomic<int> callbacksMade{0};

// The routed-address callback: runs on the handle's worker.
void OSTRA_CALL callWaitingExport(const char*) {
  const WaitingCall* call = callToMake.exchange(nullptr);
  if (call == nullptr) return;
  OstraHandle handle = handleOfCallback;
  callbackResult = call->call(&handle);
  // Uninitialize refused: the variable is left as it was.
  EXPECT_EQ(handleOfCallback, handle);
  ++callbacksMade;
}

class WaitingFromTheWorkerTest : public LibraryTest,
                                 public ::testing::WithParamInterface<WaitingCall> {};

TEST_P(WaitingFromTheWorkerTest, RefusesWithAnErrorLineAndTheHandleGoesOn) {
  const WaitingCall& call = GetParam();
  OstraHandle handle = open(callWaitingExport);
  handleOfCallback = handle;
  callbacksMade = 0;
  callbackResult = 0;
  callToMake = &call;

  // A forwarding-list address is routed at once, which calls back on the worker.
  SetAddressLists(handle, "", "192.0.2.7", "", "192.0.2.7");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);
  ASSERT_EQ(1, callbacksMade.load());
  EXPECT_EQ(call.isUninitialize() ? 1131u : 0u, callbackResult.load());
  EXPECT_EQ((std::vector<std::string>{std::string(call.name) +
                                      " is being called from a callback on the handle's worker "
                                      "thread, which it would wait for; refused"}),
            log().lines(Level::kError));

  // The handle still works: a route taken away is put back.
  log().clear();
  EXPECT_EQ(0u, OstraSim_DeleteRoute("192.0.2.7/32", 7));
  settle(handle);
  EXPECT_EQ(7u, OstraSim_RouteInterface("192.0.2.7"));
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, WaitingFromTheWorkerTest, ::testing::ValuesIn(kWaitingCalls),
                         [](const ::testing::TestParamInfo<WaitingCall>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace ostra::library_testing
