// The machine's frame: construction, the notification thread, fault
// injection, counts, the clock, threads, sockets and UUIDs.
#include "machines/simulated/SimulatedMachine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/ErrorCodes.h"
#include "machines/simulated/MachineState.h"

namespace ostra {

namespace {

constexpr uint64_t kInitialTick = 10000000;                // ms since the machine started
constexpr uint64_t kInitialFileTime = 134116992000000000;  // 2026-01-01T00:00:00Z
// File times count units of 100 ns, so one millisecond is 10000 of them.
constexpr uint64_t kFileTimeTicksPerMillisecond = 10000;
// clear() stores this less one in lastFilterId, because that field holds the id handed out last.
constexpr uint64_t kFirstFilterId = 65536;
constexpr uint32_t kWmRasDialEvent = 0xCCCD;

// Thread ids are process-wide, as on a real machine, so that two machines
// never hand out the same id.
std::atomic<uint32_t> lastThreadId{0x1000};
// Zero means the thread has no id yet. Threads the machine starts set it first thing; others get
// theirs from their first GetCurrentThreadId.
thread_local uint32_t currentThreadId = 0;

// fetch_add returns the value before the addition, so 4 is added again to get the id just
// reserved: 0x1004 first, then 0x1008. The atomic makes this usable without the machine's lock.
uint32_t newThreadId() { return lastThreadId.fetch_add(4) + 4; }

// A thread started by _beginthreadex. The body runs on a std::thread; the
// handle waits for it in real time.
class SimulatedThread : public IThread {
 public:
  // Owned jointly by the handle and the running body, so the body can still report its end after
  // the handle is gone.
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };

  SimulatedThread(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}

  // A std::thread destroyed while joinable terminates the program, so each path must join or
  // detach. Joining is brief here, since setting done is nearly the last thing the thread does.
  ~SimulatedThread() override {
    bool done;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      done = shared_->done;
    }
    // A body that has not ended keeps running on its own; it holds its share
    // of the state it reports to.
    if (done) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  // Waits for the done flag, not the thread itself, so it can be called repeatedly and also after
  // the body has ended. The predicate absorbs spurious wakeups, and a timeout of 0 just polls.
  uint32_t WaitForSingleObject(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (milliseconds == kInfinite) {
      shared_->ended.wait(lock, [this] { return shared_->done; });
      return kWaitObject0;
    }
    const bool done = shared_->ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                              [this] { return shared_->done; });
    return done ? kWaitObject0 : kWaitTimeout;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace

// ---- State ----

void SimulatedMachine::State::advanceClock(uint64_t milliseconds) {
  // The caller holds the machine's lock. Both clocks move together: 5 ms adds 5 to tick and 50000
  // to fileTime. Connections are looked at last, when the new time is in place.
  tick += milliseconds;
  fileTime += milliseconds * kFileTimeTicksPerMillisecond;
  endConnections();
}

uintptr_t SimulatedMachine::State::newHandle() { return lastHandle += 4; }

// Builds the key from two random draws, with the caller holding the lock. A high of
// 0x1122334455667788 gives data1 0x11223344, data2 0x5566 and data3 0x4788; its bits 12 to 15 are
// dropped for the version.
Guid SimulatedMachine::State::newKey() {
  const uint64_t high = random();
  const uint64_t low = random();
  Guid key;
  key.data1 = static_cast<uint32_t>(high >> 32);
  key.data2 = static_cast<uint16_t>(high >> 16);
  // Version 4 in the top nibble of data3, the RFC 4122 variant in data4[0].
  key.data3 = static_cast<uint16_t>((high & 0x0FFF) | 0x4000);
  // The lowest byte of low goes to data4[0], whose top two bits are then overwritten: 0xFF becomes
  // 0xBF and 0x00 becomes 0x80.
  for (int i = 0; i < 8; ++i) key.data4[i] = static_cast<uint8_t>(low >> (8 * i));
  key.data4[0] = static_cast<uint8_t>((key.data4[0] & 0x3F) | 0x80);
  return key;
}

// A strict ordering, as ordered containers need: the first differing field decides, and equal keys
// give false. The three numeric fields compare as numbers, data4 byte by byte.
bool GuidLess::operator()(const Guid& a, const Guid& b) const {
  if (a.data1 != b.data1) return a.data1 < b.data1;
  if (a.data2 != b.data2) return a.data2 < b.data2;
  if (a.data3 != b.data3) return a.data3 < b.data3;
  return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

// The caller holds the lock. Notifications leave in the order they were queued, taken by
// runNotifications, which sleeps on wake.
void SimulatedMachine::State::queue(Notification notification) {
  pending.push_back(std::move(notification));
  wake.notify_one();
}

// Blocks until no callback is running for an owner that isOwner accepts. The lock is open during
// the wait, so the caller must look up again whatever it found in the state before.
void SimulatedMachine::State::waitForCallbacks(std::unique_lock<std::mutex>& lock,
                                               const std::function<bool(uintptr_t)>& isOwner) {
  // A callback that gets here would wait for its own return, since running is cleared only after
  // that.
  if (onNotificationThread()) return;
  quieter.wait(lock, [&] { return running == 0 || !isOwner(running); });
}

// Puts the machine in its starting condition. The constructor calls it before any other thread
// knows the state; reset() calls it under the lock. The notification thread's own flags, stopping,
// delivering and running, are not set here.
void SimulatedMachine::State::clear() {
  callFaults.clear();
  tick = kInitialTick;
  fileTime = kInitialFileTime;
  socketStarts = 0;
  // Holds the last id used, hence one step before the first. Ended processes count downwards, so
  // their counter starts one step above the first instead.
  lastProcessId = kFirstProcessId - kProcessIdStep;
  lastEndedProcessId = kFirstEndedProcessId + kProcessIdStep;
  processHandles.clear();
  elevated = true;
  // Must follow the clock and the id counters, because a process takes its id and its start time
  // from them.
  startProcess();
  sessions.clear();
  subLayers.clear();
  filters.clear();
  subLayerFilterCounts.clear();
  filterKeyBase = newKey();
  otherFilterKeys.clear();
  lastFilterId = kFirstFilterId - 1;
  blockFilters.clear();
  subscriptions.clear();
  subscriptionIndex.clear();
  enumerations.clear();
  pages.clear();
  routes.clear();
  removedRoutes.clear();
  registrations.clear();
  outstandingTables = 0;
  rasConnections.clear();
  dialOutcome = 0;
  hangUpDelay = 0;
  pending.clear();
  delivered = 0;
}

// Delivers one notification with the lock released around the callback.
// False when its owner is gone (the delivery is dropped).
bool SimulatedMachine::deliver(std::unique_lock<std::mutex>& lock, Notification& notification) {
  State& state = *state_;
  const uintptr_t owner = notification.owner;
  switch (notification.kind) {
    case Notification::Kind::kRouteChange: {
      auto found = state.registrations.find(owner);
      if (found == state.registrations.end()) return false;
      // Copied because the registration may be cancelled while the lock is open, which would leave
      // found dangling.
      const SimulatedRegistration registration = found->second;
      // Set before the lock opens, so that waitForCallbacks can see whose callback is in progress.
      state.running = owner;
      lock.unlock();
      registration.callback(registration.context,
                            notification.withoutRow ? nullptr : &notification.row,
                            notification.notificationType);
      lock.lock();
      break;
    }
    case Notification::Kind::kNetEvent: {
      auto found = state.subscriptions.find(owner);
      if (found == state.subscriptions.end()) return false;
      const SimulatedSubscription subscription = found->second;
      // The event and the drop it points to live on this stack frame, so they are valid only until
      // the callback returns.
      NetEventClassifyDrop classifyDrop;
      classifyDrop.filterId = notification.filterId;
      NetEvent event;
      event.header = notification.header;
      event.type = kFwpmNetEventTypeClassifyDrop;
      event.classifyDrop = &classifyDrop;
      state.running = owner;
      lock.unlock();
      subscription.callback(subscription.context, &event);
      lock.lock();
      break;
    }
    case Notification::Kind::kDialProgress: {
      state.endConnections();
      auto found = state.rasConnections.find(owner);
      // A connection that was hung up may still be in the table, but it gets no further reports.
      if (found == state.rasConnections.end() || found->second.hungUp) return false;
      SimulatedRasConnection& connection = found->second;
      // The step and the notifier's arguments are copied out, as the connection may vanish while
      // the lock is open.
      const DialStep step = connection.plan[notification.step];
      connection.state = step.state;
      connection.error = step.error;
      const RasDialFunc2 notifier = connection.notifier;
      const uintptr_t callbackId = connection.callbackId;
      const uint32_t subEntry = connection.subEntry;
      // The dial of a process that has ended goes on, telling nobody.
      uint32_t goOn = 1;
      if (notifier != nullptr) {
        state.running = owner;
        lock.unlock();
        goOn = notifier(callbackId, subEntry, reinterpret_cast<Handle>(owner), kWmRasDialEvent,
                        step.state, step.error, 0);
        lock.lock();
      }
      // The next report only while the caller wants it and the connection
      // is still being dialed.
      state.endConnections();
      // Looked up again, since the callback or another thread may have changed the table; the
      // connection reference from above must not be used past this point.
      found = state.rasConnections.find(owner);
      const size_t next = notification.step + 1;
      // Steps are queued one at a time, each after the last was reported. With a plan of three
      // steps, step 2 gives next = 3 and the dial ends; a step with an error ends it sooner.
      if (goOn != 0 && step.error == 0 && found != state.rasConnections.end() &&
          !found->second.hungUp && next < found->second.plan.size()) {
        Notification progress;
        progress.kind = Notification::Kind::kDialProgress;
        progress.owner = owner;
        progress.step = next;
        state.queue(std::move(progress));
      }
      break;
    }
  }
  state.running = 0;
  return true;
}

void SimulatedMachine::runNotifications() {
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    // The wait opens the lock; otherwise this thread holds it except around callbacks. Stopping is
    // tested first, so notifications still queued at destruction are dropped.
    state.wake.wait(lock, [&] { return state.stopping || !state.pending.empty(); });
    if (state.stopping) return;
    // Moved into a local because pending may be changed or cleared while deliver() has the lock
    // open, and callbacks get pointers into it.
    Notification notification = std::move(state.pending.front());
    state.pending.pop_front();
    // Covers the whole delivery, while running covers just the callback. Without it, settle()
    // would take the emptied queue for quiet while a callback is still at work.
    state.delivering = true;
    if (deliver(lock, notification)) ++state.delivered;
    // Released under the lock, so that a removed route disappears from
    // lookups exactly when its last notification has been delivered.
    state.releaseRemovedRow(notification.removedRow);
    state.delivering = false;
    // Wakes all waiters, because settle(), reset() and waitForCallbacks() wait here for different
    // conditions.
    state.quieter.notify_all();
  }
}

// ---- Construction ----

SimulatedMachine::SimulatedMachine()
    : state_(std::make_unique<State>()), platform_{*this, *this, *this, *this,
                                                   *this, *this, *this} {
  state_->clear();
  state_->notifier = std::thread([this] {
    currentThreadId = newThreadId();
    runNotifications();
  });
  // The thread is already running, so its id is stored under the lock.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->notifierId = state_->notifier.get_id();
}

SimulatedMachine::~SimulatedMachine() {
  {
    // Setting the flag under the lock keeps the thread from missing the wakeup between its test
    // and its sleep. The lock must be free again before the join, since the thread needs it to
    // leave its wait.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
  }
  state_->notifier.join();
}

SimulatedMachine& SimulatedMachine::defaultMachine() {
  // Never destroyed: callbacks and threads of a host may outlive static
  // destruction at exit.
  static SimulatedMachine* const machine = new SimulatedMachine();
  return *machine;
}

// ---- Control ----

void SimulatedMachine::reset() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Emptied first so that the wait is only for the delivery in progress; clear() empties it again,
  // as that delivery may queue a dial's next step.
  state_->pending.clear();
  // In a callback, delivering stays true until the callback returns, so waiting here would never
  // end.
  if (!state_->onNotificationThread()) {
    state_->quieter.wait(lock, [&] { return !state_->delivering; });
  }
  state_->clear();
}

uint32_t SimulatedMachine::count(std::string_view what) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (what == "filters") return static_cast<uint32_t>(state_->filters.size());
  if (what == "sublayers") return static_cast<uint32_t>(state_->subLayers.size());
  if (what == "sessions") return static_cast<uint32_t>(state_->sessions.size());
  if (what == "subscriptions") return static_cast<uint32_t>(state_->subscriptions.size());
  if (what == "routeRegistrations") return static_cast<uint32_t>(state_->registrations.size());
  if (what == "rasConnections") {
    // Connections that are over by now must not be counted.
    state_->endConnections();
    return static_cast<uint32_t>(state_->rasConnections.size());
  }
  // A name not listed above gives this value, which keeps it apart from a count of zero.
  return 0xFFFFFFFF;
}

uint32_t SimulatedMachine::callCount(std::string_view call) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->callFaults.callCount(call);
}

void SimulatedMachine::failCall(std::string_view call, uint32_t code, uint32_t skip,
                                uint32_t count) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.failCall(call, code, skip, count);
}

void SimulatedMachine::advanceClock(uint64_t milliseconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->advanceClock(milliseconds);
}

uint32_t SimulatedMachine::settle() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->onNotificationThread()) {
    // A dial's next step is queued while delivering is still true, so this does not return between
    // two steps.
    state_->quieter.wait(lock, [&] { return state_->pending.empty() && !state_->delivering; });
  }
  // Counts deliveries since the last settle() or reset(). Dropped ones are left out: three
  // notifications, one with its owner gone, give 2. Called from a callback, it does not include
  // the current delivery.
  const uint32_t delivered = state_->delivered;
  state_->delivered = 0;
  return delivered;
}

uint32_t SimulatedMachine::outstandingRouteTables() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->outstandingTables;
}

uint32_t SimulatedMachine::socketStarts() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->socketStarts;
}

uint32_t SimulatedMachine::outstandingEnginePages() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<uint32_t>(state_->pages.size());
}

uint32_t SimulatedMachine::openEnumerations() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<uint32_t>(state_->enumerations.size());
}

uint32_t SimulatedMachine::openProcessHandles() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<uint32_t>(state_->processHandles.size());
}

// ---- IKernel ----

uint32_t SimulatedMachine::_beginthreadex(std::function<void()> body,
                                          std::unique_ptr<IThread>* thread, uint32_t* threadId) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    uint32_t code;
    if (state_->callFaults.failing("_beginthreadex", &code)) {
      thread->reset();
      *threadId = 0;
      return code;
    }
  }
  auto shared = std::make_shared<SimulatedThread::Shared>();
  // Chosen before the start, so that the body sees the same id through GetCurrentThreadId as the
  // caller gets in threadId.
  const uint32_t id = newThreadId();
  try {
    std::thread started([shared, id, body = std::move(body)] {
      currentThreadId = id;
      body();
      // Under the mutex, so that a waiter cannot miss the change between testing done and going to
      // sleep.
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->done = true;
      shared->ended.notify_all();
    });
    *thread = std::make_unique<SimulatedThread>(shared, std::move(started));
  } catch (const std::system_error&) {
    // std::thread reports by exception that it could not start; the caller gets an error code and
    // the same empty outputs as for an injected failure.
    thread->reset();
    *threadId = 0;
    return kErrorNotEnoughMemory;
  }
  *threadId = id;
  return kErrorSuccess;
}

uint32_t SimulatedMachine::GetCurrentThreadId() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->callFaults.countCall("GetCurrentThreadId");
  }
  // The id is local to the thread and needs no lock; the lock above serves only the call count.
  if (currentThreadId == 0) currentThreadId = newThreadId();
  return currentThreadId;
}

uint64_t SimulatedMachine::GetTickCount64() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("GetTickCount64");
  return state_->tick;
}

uint64_t SimulatedMachine::GetSystemTimeAsFileTime() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("GetSystemTimeAsFileTime");
  return state_->fileTime;
}

void SimulatedMachine::Sleep(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("Sleep");
  // Returns at once in real time: Sleep(1500) just moves the tick by 1500 and whatever depends on
  // the clock.
  state_->advanceClock(milliseconds);
}

// ---- ISockets, IRpcRuntime ----

uint32_t SimulatedMachine::WSAStartup(uint16_t) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  // An injected failure leaves the count of starts unchanged, so it needs no matching WSACleanup.
  if (state_->callFaults.failing("WSAStartup", &code)) return code;
  ++state_->socketStarts;
  return kErrorSuccess;
}

uint32_t SimulatedMachine::WSACleanup() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("WSACleanup", &code)) return code;
  // WSANOTINITIALISED
  if (state_->socketStarts == 0) return 10093;
  --state_->socketStarts;
  return kErrorSuccess;
}

uint32_t SimulatedMachine::UuidCreate(Guid* uuid) {
  // Needed for newKey() too, which draws from the random source that the whole machine shares.
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("UuidCreate", &code)) {
    *uuid = Guid();
    return code;
  }
  *uuid = state_->newKey();
  return kErrorSuccess;
}

}  // namespace ostra
