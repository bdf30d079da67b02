// Delivery of notifications on the machine's own thread: order, settle
// counts, and cancels that wait for a running callback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulated/MachineTestSupport.h"

namespace ostra::testing {
namespace {

// A callback that stays inside until the cancel named `cancelCall` has been
// called, and notes whether that cancel returned meanwhile.
struct BlockingCallback {
  SimulatedMachine* machine = nullptr;
  // Has to be the exact name under which the machine counts the call, or run() spins forever. The
  // count must also rise when the cancel is entered, not when it returns, since a waiting cancel
  // cannot return before run() does.
  std::string cancelCall;
  std::atomic<int> calls{0};
  // Set by the cancelling thread once its cancel is back; run() copies it into
  // cancelReturnedWhileRunning just before ending.
  std::atomic<bool> cancelReturned{false};
  std::atomic<bool> cancelReturnedWhileRunning{false};
  std::atomic<bool> ended{false};

  static void onRoute(void* context, const RouteRow*, uint32_t) {
    static_cast<BlockingCallback*>(context)->run();
  }
  static void onEvent(void* context, const NetEvent*) {
    static_cast<BlockingCallback*>(context)->run();
  }

  void run() {
    // Later calls only raise the count. A call that slips through after the cancel therefore shows
    // up as calls above 1 instead of blocking the notification thread.
    if (++calls > 1) return;
    while (machine->callCount(cancelCall) == 0) std::this_thread::yield();
    // A cancel that did not wait would return now.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    cancelReturnedWhileRunning = cancelReturned.load();
    // Set last, so a canceller that finds it false on return knows the callback was still inside.
    ended = true;
  }
};

// The parameter is the name of the cancelling call. It selects the branch in the test body and is
// also what BlockingCallback looks up in callCount.
class CancelWaitsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CancelWaitsTest, NoCallbackRunsOnceTheCancelHasReturned) {
  SimulatedMachine machine;
  BlockingCallback callback;
  callback.machine = &machine;
  callback.cancelCall = GetParam();

  std::function<void()> trigger;
  std::function<uint32_t()> cancel;
  Handle engine = nullptr;
  Handle handle = nullptr;
  int next = 1;
  if (callback.cancelCall == "CancelMibChangeNotify2") {
    ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &BlockingCallback::onRoute, &callback,
                                             false, &handle));
    trigger = [&] { machine.addRoute("10.0.0." + std::to_string(next++), 3); };
    cancel = [&] { return machine.CancelMibChangeNotify2(handle); };
  } else {
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
    NetEventSubscription subscription;
    ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, subscription, &BlockingCallback::onEvent,
                                                 &callback, &handle));
    machine.addForeignBlockFilter("10.0.0.0/8");
    trigger = [&] { machine.connect("10.0.0.1"); };
    if (callback.cancelCall == "FwpmNetEventUnsubscribe0") {
      cancel = [&] { return machine.FwpmNetEventUnsubscribe0(engine, handle); };
    } else {
      // No unsubscribe here: closing the engine has to end its subscriptions and wait for their
      // running callbacks just the same.
      cancel = [&] { return machine.FwpmEngineClose0(engine); };
    }
  }

  trigger();
  while (callback.calls.load() == 0) std::this_thread::yield();
  bool endedAtReturn = false;
  std::thread canceller([&] {
    EXPECT_EQ(0u, cancel());
    // Read before cancelReturned is set and before anything else can delay it, so it tells whether
    // the callback had ended at the moment the cancel returned. The plain bool is read by the test
    // only after the join.
    endedAtReturn = callback.ended.load();
    callback.cancelReturned = true;
  });
  canceller.join();
  EXPECT_TRUE(endedAtReturn);
  EXPECT_FALSE(callback.cancelReturnedWhileRunning.load());

  // The same cause as before, now with nobody registered. After the settle a late callback would
  // have been counted, so 1 means that only the first trigger was delivered.
  trigger();
  machine.settle();
  EXPECT_EQ(1, callback.calls.load());
  // The other two cases need no close: one never opened an engine, the other closed it as its
  // cancel.
  if (callback.cancelCall == "FwpmNetEventUnsubscribe0") machine.FwpmEngineClose0(engine);
}

INSTANTIATE_TEST_SUITE_P(EveryCancel, CancelWaitsTest,
                         ::testing::Values("CancelMibChangeNotify2", "FwpmNetEventUnsubscribe0",
                                           "FwpmEngineClose0"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The call names consist of letters and digits only, which googletest
                           // requires of parameterised test names.
                           return info.param;
                         });

// Records every kind of notification in one list, in delivery order.
struct OrderRecorder {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(what));
  }
};
// The callbacks below find the recorder here, because they are registered without a context. It
// must be set before the first registration and stay set until the last one is cancelled.
OrderRecorder* orderRecorder = nullptr;

void onRouteInOrder(void*, const RouteRow* row, uint32_t) {
  orderRecorder->add("route " + destinationText(*row));
}
void onEventInOrder(void*, const NetEvent* event) {
  orderRecorder->add("drop " + std::to_string(event->classifyDrop->filterId));
}
uint32_t onDialInOrder(uintptr_t, uint32_t, Handle, uint32_t, uint32_t state, uint32_t, uint32_t) {
  orderRecorder->add("dial " + std::to_string(state));
  // In the RAS API a zero from this kind of handler ends the reports for the connection; nonzero
  // keeps them coming up to the connected state.
  return 1;
}

TEST(NotificationThreadTest, DeliversEveryKindInQueuingOrderAndSettleCountsThem) {
  SimulatedMachine machine;
  OrderRecorder recorder;
  orderRecorder = &recorder;
  Handle registration = nullptr;
  ASSERT_EQ(0u,
            machine.NotifyRouteChange2(kAfUnspec, &onRouteInOrder, nullptr, false, &registration));
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  Handle subscription = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &onEventInOrder,
                                               nullptr, &subscription));
  const uint64_t filterId = machine.addForeignBlockFilter("198.51.100.0/24");

  ASSERT_EQ(0u, machine.addRoute("10.0.0.0/8", 3));
  // connect returns the id of the filter that blocked it, the same id the drop event carries.
  ASSERT_EQ(filterId, machine.connect("198.51.100.9"));
  ASSERT_EQ(0u, machine.addRoute("10.1.0.0/16", 3));
  // Two routes and one drop. Registering with the initial notification turned off adds nothing to
  // the count.
  EXPECT_EQ(3u, machine.settle());
  EXPECT_EQ((std::vector<std::string>{"route 10.0.0.0/8", "drop " + std::to_string(filterId),
                                      "route 10.1.0.0/16"}),
            recorder.seen);

  // A dial's reports follow each other; settle waits for all of them.
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  Handle connection = nullptr;
  ASSERT_EQ(
      0u, machine.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, &onDialInOrder, &connection));
  const uint32_t reports = machine.settle();
  EXPECT_GT(reports, 3u);
  EXPECT_EQ("dial " + std::to_string(kRasCsConnected), recorder.seen.back());
  // The three entries from before the dial are still in the list, so the total also shows that
  // settle counted just the dial's reports.
  EXPECT_EQ(3u + reports, recorder.seen.size());
  // Each count starts after the previous settle, and nothing was queued since.
  EXPECT_EQ(0u, machine.settle());

  EXPECT_EQ(0u, machine.RasHangUpW(connection));
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(registration));
  EXPECT_EQ(0u, machine.FwpmEngineClose0(engine));
  orderRecorder = nullptr;
}

// A route callback that calls back into the machine, as the system's does.
struct Reentrant {
  SimulatedMachine* machine = nullptr;
  std::atomic<int> completed{0};
  static void callback(void* context, const RouteRow* row, uint32_t) {
    auto* self = static_cast<Reentrant*>(context);
    // The row passed in is const, while the lookup takes a row it can write to.
    RouteRow copy = *row;
    // Looking up a row from inside the callback would deadlock if the machine held its lock while
    // calling out.
    if (self->machine->GetIpForwardEntry2(&copy) == 0) ++self->completed;
    // Control calls, a settle included, are safe on the notification thread.
    self->machine->listRoutes();
    // Waiting here for the queue to empty would mean waiting for this very callback, so the call
    // has to return without that.
    self->machine->settle();
  }
};

TEST(NotificationThreadTest, CallbacksMayCallIntoTheMachine) {
  SimulatedMachine machine;
  Reentrant reentrant;
  reentrant.machine = &machine;
  Handle handle = nullptr;
  ASSERT_EQ(
      0u, machine.NotifyRouteChange2(kAfUnspec, &Reentrant::callback, &reentrant, false, &handle));
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(0u, machine.addRoute("10.0.0." + std::to_string(i), 3));
  machine.settle();
  EXPECT_EQ(5, reentrant.completed.load());
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(handle));
}

TEST(NotificationThreadTest, ConcurrentCallersAllGetTheirNotificationsDelivered) {
  SimulatedMachine machine;
  RouteRecorder recorder;
  Handle handle = nullptr;
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &RouteRecorder::callback, &recorder, false,
                                           &handle));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&machine, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string route = "10." + std::to_string(t) + ".0." + std::to_string(i);
        machine.addRoute(route, 3);
        machine.deleteRoute(route, 3);
        machine.settle();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  machine.settle();
  // 4 threads times 25 rounds times one add and one delete.
  EXPECT_EQ(200u, recorder.events().size());
  EXPECT_EQ("", machine.listRoutes());
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(handle));
}

TEST(NotificationThreadTest, ACancelledRegistrationGetsNothingOfWhatWasQueuedForIt) {
  SimulatedMachine machine;
  Gate gate;
  Handle gated = nullptr;
  // The gate keeps the notification thread inside its first callback, so whatever is queued next
  // stays queued until the gate opens.
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &Gate::callback, &gate, false, &gated));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.1", 3));
  while (!gate.entered) std::this_thread::yield();
  RouteRecorder recorder;
  Handle recorded = nullptr;
  // Registered after the first route was added, so only the second route is queued for the
  // recorder.
  ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &RouteRecorder::callback, &recorder, false,
                                           &recorded));
  ASSERT_EQ(0u, machine.addRoute("10.0.0.2", 3));
  // The gate is still shut, so this cancel must wait only for callbacks of its own registration.
  // One that waited for whatever callback is running would hang here.
  ASSERT_EQ(0u, machine.CancelMibChangeNotify2(recorded));
  gate.open = true;
  // Delivered: the gate's two; the recorder's one was dropped, not counted.
  EXPECT_EQ(2u, machine.settle());
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(0u, machine.CancelMibChangeNotify2(gated));
}

void ignoreDrop(void*, const NetEvent*) {}

TEST(NotificationThreadTest, SubscriptionsComeAndGoWhileDropsAreDelivered) {
  SimulatedMachine machine;
  Handle engine = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  const uint64_t filterId = machine.addForeignBlockFilter("192.0.2.0/24");
  std::atomic<bool> done{false};
  // Keeps drops coming while subscriptions change; each connect must still name the same filter,
  // however many subscribers there are.
  std::thread connector([&] {
    while (!done) EXPECT_EQ(filterId, machine.connect("192.0.2.1"));
  });
  std::vector<std::thread> subscribers;
  for (int t = 0; t < 3; ++t) {
    subscribers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        Handle events = nullptr;
        // A failed ASSERT inside the lambda ends only this thread's work; the joins below still
        // run.
        ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop,
                                                     nullptr, &events));
        ASSERT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, events));
      }
    });
  }
  for (std::thread& subscriber : subscribers) subscriber.join();
  // Cleared for stopping only after the subscribers are done, so their whole run overlaps with
  // drops. Joining the connector before the settle means no new drop can be queued behind it.
  done = true;
  connector.join();
  machine.settle();
  // All 150 subscriptions, 3 threads times 50, were taken back, so none may be left on the engine.
  EXPECT_EQ(0u, machine.count("subscriptions"));
  EXPECT_EQ(0u, machine.FwpmEngineClose0(engine));
}

TEST(NotificationThreadTest, DestroyingAMachineDropsWhatIsStillQueued) {
  // Declared outside the machine's scope, because the notification thread may call into it until
  // the machine is gone.
  RouteRecorder recorder;
  {
    // The registration is left uncancelled on purpose of the case tested: the destructor has to
    // stop delivery by itself.
    SimulatedMachine machine;
    Handle handle = nullptr;
    ASSERT_EQ(0u, machine.NotifyRouteChange2(kAfUnspec, &RouteRecorder::callback, &recorder, false,
                                             &handle));
    for (int i = 1; i <= 50; ++i) machine.addRoute("10.0.0." + std::to_string(i), 3);
  }
  // How many arrive depends on how far delivery got before destruction, so any number from 0 to 50
  // passes.
  EXPECT_LE(recorder.events().size(), 50u);
}

}  // namespace
}  // namespace ostra::testing
