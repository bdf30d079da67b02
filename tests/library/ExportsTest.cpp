// The exports that take a handle, through the C interface: the scope and
// queue lines of the six queuing exports, their checks, the ordering that
// WaitForPendingTasksToComplete gives, Disable's early stop, and the three
// exports that call the Blocker directly.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

using ExportsTest = LibraryTest;

// One row of the table below. The scope and task are the literal texts of the trace lines, and
// `waits` says whether the task must have run before the call returns, which decides how the test
// looks for its execution.
struct QueuingExport {
  const char* label;
  // A plain function pointer, so the lambdas in the table must not capture anything; each fixes
  // the arguments of its export itself.
  void (*call)(OstraHandle);
  const char* scope;
  const char* task;
  bool waits;
};

class QueuingExportTest : public LibraryTest,
                          public ::testing::WithParamInterface<QueuingExport> {};

// Opens the scope on the calling thread, queues the named task from that
// thread inside the scope, and the task runs on the worker (before the leave
// line when the export waits).
TEST_P(QueuingExportTest, QueuesItsTaskInsideItsScope) {
  const QueuingExport& request = GetParam();
  OstraHandle handle = open();
  // Work still pending from opening could trace after the clear, and then the enter line would not
  // be at index 0.
  settle(handle);
  log().clear();

  request.call(handle);

  std::vector<std::string> groups;
  const int enter =
      log().find(Level::kVerbose, literal(request.scope) + R"( - enter \(tid: (\d+)\))", &groups);
  ASSERT_EQ(0, enter) << "the enter line comes first";
  const std::string callerTid = groups[0];
  // The search starts at the enter line and has the caller's thread id built into the pattern, so
  // a task queued by another thread or before the scope does not match. The captured task id then
  // ties the execution line to this very request.
  const int queued =
      log().find(Level::kDebug,
                 "queued task '" + literal(request.task) +
                     R"(' \(id (\d+)\); \d+ outstanding tasks \(tid: )" + callerTid + R"(\))",
                 &groups, enter);
  ASSERT_NE(-1, queued);
  const std::string id = groups[0];
  // Starting from the queue line proves the order: a leave line traced before the queuing would
  // not be found.
  const int leave = log().find(
      Level::kVerbose, literal(request.scope) + R"( - leave \(\d+ elapsed\))", nullptr, queued);
  ASSERT_NE(-1, leave);

  // The worker may take the task before the caller has traced its queuing.
  const std::string executing =
      "executing task '" + literal(request.task) + R"(' \(id )" + id + R"(\) on tid (\d+))";
  if (request.waits) {
    const int ran = log().find(Level::kDebug, executing, &groups, enter);
    ASSERT_NE(-1, ran);
    EXPECT_LT(ran, leave);
    EXPECT_NE(callerTid, groups[0]);
  } else {
    // The export has returned without waiting, so the task may still be in the queue; this lets
    // the worker reach it before the log is searched.
    WaitForPendingTasksToComplete(handle);
    EXPECT_NE(-1, log().find(Level::kDebug, executing, nullptr, enter));
  }
}

// The label becomes part of the test's name, so it must be unique and hold only letters and
// digits. That is why the two IPv4 rows, which share scope and task, have different labels.
INSTANTIATE_TEST_SUITE_P(
    Exports, QueuingExportTest,
    ::testing::Values(
        QueuingExport{"SetFowardingInterfaceV4",
                      [](OstraHandle h) { SetFowardingInterface(h, OSTRA_AF_INET, 7); },
                      "Blocker::updateForwardingInterfaceIndex", "update forwarding interface",
                      false},
        QueuingExport{"SetFowardingInterfaceV4IndexZero",
                      [](OstraHandle h) { SetFowardingInterface(h, OSTRA_AF_INET, 0); },
                      "Blocker::updateForwardingInterfaceIndex", "update forwarding interface",
                      false},
        QueuingExport{
            "SetFowardingInterfaceV6",
            [](OstraHandle h) { SetFowardingInterface(h, OSTRA_AF_INET6, OSTRA_NO_INTERFACE); },
            "Blocker::updateForwardingInterfaceIndex", "update forwarding interface", false},
        QueuingExport{"Enable", [](OstraHandle h) { Enable(h, 7, OSTRA_NO_INTERFACE); },
                      "Blocker::enable", "enable", false},
        QueuingExport{"Disable", [](OstraHandle h) { Disable(h); }, "Blocker::disable", "disable",
                      false},
        QueuingExport{"ValidateRoutes", [](OstraHandle h) { ValidateRoutes(h); },
                      "Blocker::validateRoutingTable", "validate routing table", false},
        QueuingExport{"WaitForPendingTasksToComplete",
                      [](OstraHandle h) { WaitForPendingTasksToComplete(h); },
                      "Blocker::waitForOutstandingJobs", "wait for scheduled jobs", true},
        QueuingExport{"VPNHangUp", [](OstraHandle h) { VPNHangUp(h); }, "Blocker::hangup",
                      "disconnect", true}),
    [](const ::testing::TestParamInfo<QueuingExport>& info) { return info.param.label; });

// The log is checked right after each call for anything traced by the caller, and once more after
// the wait for anything the worker did. The wait traces lines of its own, so the last check counts
// only the task's name.
TEST_F(ExportsTest, ForwardingInterfaceOfAnotherFamilyQueuesAndTracesNothing) {
  OstraHandle handle = open();
  settle(handle);
  log().clear();
  for (uint32_t family : {0u, 1u, 24u}) {
    SetFowardingInterface(handle, family, 7);
    EXPECT_TRUE(log().all().empty()) << "family " << family;
  }
  WaitForPendingTasksToComplete(handle);
  EXPECT_EQ(0u, log().count(Level::kDebug, ".*'update forwarding interface'.*"));
}

// The connection "corp" exists so that a hang-up slipping through would show: it must still be
// there at the end, and no RAS function may have been called.
TEST_F(ExportsTest, NullHandleIsRefusedWithoutATrace) {
  ASSERT_NE(0u, OstraSim_AddRasConnection(u"corp"));
  OstraHandle handle = open();
  settle(handle);
  log().clear();

  SetFowardingInterface(nullptr, OSTRA_AF_INET, 7);
  Enable(nullptr, 7, 7);
  Disable(nullptr);
  SetAddressLists(nullptr, "192.0.2.1/32", "192.0.2.2/32", "", "");
  ValidateRoutes(nullptr);
  WaitForPendingTasksToComplete(nullptr);
  VPNDial(nullptr, u"book.pbk", u"corp", u"vpn.example.net", u"user", u"secret", nullptr, 0);
  VPNHangUp(nullptr);
  EXPECT_EQ(160u, VPNDisconnectByName(nullptr, u"corp"));

  EXPECT_TRUE(log().all().empty());
  EXPECT_EQ(0u, OstraSim_CallCount("RasDialW"));
  EXPECT_EQ(0u, OstraSim_CallCount("RasEnumConnectionsW"));
  EXPECT_EQ(0u, OstraSim_CallCount("RasHangUpW"));
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(u"corp"));
}

TEST_F(ExportsTest, WaitReturnsAfterEveryTaskQueuedBeforeIt) {
  ASSERT_EQ(0u, OstraSim_AddRoute("0.0.0.0/0", 1));
  OstraHandle handle = open();
  settle(handle);
  log().clear();

  SetAddressLists(handle, "203.0.113.7/32", "192.0.2.0/24", "", "192.0.2.0/24");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  ValidateRoutes(handle);
  WaitForPendingTasksToComplete(handle);

  int previous = -1;
  // Each search starts just after the previous hit, so the four tasks must appear in queue order.
  // A task that is not found gives -1, which is never greater than `previous`, so the same
  // assertion catches both a missing and a misplaced task.
  for (const char* task :
       {"set address lists", "enable", "validate routing table", "wait for scheduled jobs"}) {
    const int ran = log().find(Level::kDebug, "executing task '" + literal(task) + "' .*", nullptr,
                               previous + 1);
    ASSERT_GT(ran, previous) << task;
    previous = ran;
  }
  EXPECT_EQ(7u, OstraSim_RouteInterface("192.0.2.1"));
  char filters[4096];
  OstraSim_ListFilters(filters, sizeof filters);
  // The text starts with a space because the filter's id comes before it, and that id is not known
  // here.
  EXPECT_NE(nullptr, std::strstr(filters, " v4 block 203.0.113.7/32 Veltrix Ostra block rule\n"))
      << filters;
}

TEST_F(ExportsTest, WaitCoversTasksQueuedByNotifications) {
  ASSERT_EQ(0u, OstraSim_AddRoute("0.0.0.0/0", 1));
  OstraHandle handle = open();
  SetAddressLists(handle, "", "192.0.2.0/24", "", "192.0.2.0/24");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);

  // Another program's route to the managed prefix: its notification queues a
  // task that deletes it again.
  ASSERT_EQ(0u, OstraSim_AddRoute("192.0.2.0/24", 3));
  // The route's notification has to be delivered first, so that the task it queues is ahead of the
  // wait's own task.
  OstraSim_Settle();
  WaitForPendingTasksToComplete(handle);
  // The space after the interface number ends the match there; without it, interface 3 would also
  // match 30.
  EXPECT_EQ(std::string::npos, routes().find("192.0.2.0/24 3 ")) << routes();
  EXPECT_NE(std::string::npos, routes().find("192.0.2.0/24 7 ")) << routes();
}

// All threads set the same interface, yet 4 threads with 25 rounds must give 100 executions of
// each task: equal requests are not merged, and no wait is lost or answered by another thread's.
TEST_F(ExportsTest, WaitsFromSeveralThreadsAtOnce) {
  OstraHandle handle = open();
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([handle] {
      for (int round = 0; round < kRounds; ++round) {
        SetFowardingInterface(handle, OSTRA_AF_INET, 7);
        WaitForPendingTasksToComplete(handle);
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(static_cast<size_t>(kThreads * kRounds),
            log().count(Level::kDebug, "executing task 'update forwarding interface' .*"));
  EXPECT_EQ(static_cast<size_t>(kThreads * kRounds),
            log().count(Level::kDebug, "executing task 'wait for scheduled jobs' .*"));
}

// Holds the worker inside the first routed-address callback after arm(), so
// that a test can act while a rule application is under way.
class RoutedGate {
 public:
  // A single shared gate, because the routed callback receives only an address and has no way to
  // be told which gate to use.
  static RoutedGate& instance() {
    static RoutedGate gate;
    return gate;
  }

  // Runs on the worker. The address is recorded before the gate closes, so a test can already see
  // it while the worker is held. Disarming at once lets later callbacks pass, and waiting on the
  // condition variable gives up the mutex, without which release() could never get in.
  static void OSTRA_CALL onRouted(const char* address) {
    AddressCapture::onRouted(address);
    RoutedGate& gate = instance();
    std::unique_lock<std::mutex> lock(gate.mutex_);
    if (!gate.armed_) return;
    gate.armed_ = false;
    gate.held_ = true;
    gate.signal_.notify_all();
    gate.signal_.wait(lock, [&gate] { return !gate.held_; });
  }

  // Must come before the request whose callback is to be held; a callback that arrives earlier
  // passes straight through.
  void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }

  // False when no callback arrived; the bound only ends a failing test.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    // On a timeout this returns the current value of held_, so a callback that arrives at the last
    // moment still counts.
    return signal_.wait_for(lock, std::chrono::minutes(1), [this] { return held_; });
  }

  // Every successful waitUntilHeld() needs this call, since the worker waits without a time limit.
  // Both sides share one condition variable and each waits on its own condition.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    signal_.notify_all();
  }

 private:
  // Guards both flags, which the test's thread and the worker read and write.
  std::mutex mutex_;
  std::condition_variable signal_;
  bool armed_ = false;
  bool held_ = false;
};

// The same three addresses are on the greylist and the forwarding list, so one enabling pass would
// add three routes. Holding the worker at the first makes the moment of the Disable certain
// instead of a race.
TEST_F(ExportsTest, DisableStopsARunningRuleApplicationAndTheNextEnableRunsInFull) {
  OstraHandle handle = open(RoutedGate::onRouted);
  const char* addresses = "192.0.2.1/32\n192.0.2.2/32\n192.0.2.3/32";
  SetAddressLists(handle, "", addresses, "", addresses);
  WaitForPendingTasksToComplete(handle);

  RoutedGate::instance().arm();
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  // The worker is inside the pass, at the route of its first entry.
  ASSERT_TRUE(RoutedGate::instance().waitUntilHeld());
  // Called while the worker is still held, so that the stop request stands before the pass goes
  // on. This works because Disable only queues its task; an export that waits for the worker would
  // block here for good.
  Disable(handle);
  RoutedGate::instance().release();
  settle(handle);

  // The pass stopped before the second entry; the disable then tore down.
  EXPECT_EQ(1u, OstraSim_CallCount("CreateIpForwardEntry2"));
  EXPECT_EQ((std::vector<std::string>{"192.0.2.1/32"}), AddressCapture::instance().routed());
  // The number is that of the entries in the lists, not of those handled: it says 3 although only
  // one was routed.
  EXPECT_NE(-1, log().find(Level::kNotice, "finished applying filtering rules for 3 entries"));
  EXPECT_EQ(0u, OstraSim_Count("filters"));
  // This test adds no default route, so once ours is gone the address has no interface at all.
  EXPECT_EQ(OSTRA_NO_INTERFACE, OstraSim_RouteInterface("192.0.2.1"));

  // The disable cleared the request, so this pass handles every entry.
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);
  // The count runs on from the first pass: 1 route from there plus 3 from this one.
  EXPECT_EQ(4u, OstraSim_CallCount("CreateIpForwardEntry2"));
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
    EXPECT_EQ(7u, OstraSim_RouteInterface(address)) << address;
  }
}

TEST_F(ExportsTest, SetAddressListsCopiesTheTextsAndTheWorkerAppliesThem) {
  ASSERT_EQ(0u, OstraSim_AddRoute("0.0.0.0/0", 1));
  OstraHandle handle = open();
  // Kept in strings that are overwritten in place below. Assigning the same length reuses the
  // buffer, so if the export had kept a pointer, the worker would read only x's and no entry would
  // appear.
  std::string blacklist = "203.0.113.7/32";
  std::string greylist = "198.51.100.0/24\n192.0.2.10/32";
  std::string forwarding = "198.51.100.0/24";
  SetAddressLists(handle, blacklist.c_str(), greylist.c_str(), nullptr, forwarding.c_str());
  // The host may reuse its buffers at once.
  blacklist.assign(blacklist.size(), 'x');
  greylist.assign(greylist.size(), 'x');
  forwarding.assign(forwarding.size(), 'x');
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);

  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.20"));
  // Only the network on the forwarding list is routed by enabling. The other greylist address
  // stays blocked until an attempt is made, which the next steps rely on.
  EXPECT_EQ((std::vector<std::string>{"198.51.100.0/24"}), AddressCapture::instance().routed());
  char filters[4096];
  OstraSim_ListFilters(filters, sizeof filters);
  EXPECT_NE(nullptr, std::strstr(filters, " v4 block 203.0.113.7/32 Veltrix Ostra block rule\n"))
      << filters;

  // Routing on demand: the dropped attempt tells the host, routes the
  // address, and the route lifts the block.
  EXPECT_NE(0u, OstraSim_Connect("192.0.2.10"));
  // The attempt is dropped at once but the worker adds the route and lifts the block afterwards,
  // so the second attempt gets through only once this has settled.
  settle(handle);
  EXPECT_EQ((std::vector<std::string>{"192.0.2.10/32"}), AddressCapture::instance().blocked());
  EXPECT_EQ(7u, OstraSim_RouteInterface("192.0.2.10"));
  EXPECT_EQ(0u, OstraSim_Connect("192.0.2.10"));

  // Null lists count as empty: every entry goes.
  SetAddressLists(handle, nullptr, nullptr, nullptr, nullptr);
  settle(handle);
  EXPECT_EQ(0u, OstraSim_Count("filters"));
  // With our route gone, the address falls back to the default route over interface 1 added at the
  // start.
  EXPECT_EQ(1u, OstraSim_RouteInterface("198.51.100.20"));
}

// What the host's dial-status callback was told.
struct DialReport {
  uintptr_t context;
  uint32_t state;
  uint32_t error;
};

// Guards the reports, which the callback may add from a thread other than the test's.
std::mutex dialReportsLock;
std::vector<DialReport> dialReports;

void OSTRA_CALL onDialStatus(uintptr_t context, uint32_t state, const OstraWideChar*,
                             const OstraWideChar*, const OstraWideChar*, uint32_t error, uint32_t,
                             const OstraWideChar*) {
  std::lock_guard<std::mutex> lock(dialReportsLock);
  dialReports.push_back({context, state, error});
}

// Returns the reports so far and leaves none: moving a vector into the result empties the source.
// The list outlives each test, so the dial tests call this first to drop what an earlier one left.
std::vector<DialReport> takeDialReports() {
  std::lock_guard<std::mutex> lock(dialReportsLock);
  return std::move(dialReports);
}

constexpr uint32_t kRasConnected = 0x2000;
constexpr uint32_t kRasDisconnected = 0x2001;

TEST_F(ExportsTest, DialAndHangUpThroughTheExports) {
  takeDialReports();
  OstraHandle handle = open();
  std::u16string password = u"secret";
  VPNDial(handle, u"book.pbk", u"corp", u"vpn.example.net", u"user", password.c_str(), onDialStatus,
          42);
  // A host may wipe its password as soon as VPNDial returns, so the text is overwritten before the
  // test settles.
  password.assign(password.size(), u'x');
  settle(handle);

  const std::vector<DialReport> reports = takeDialReports();
  // Stops the test here when nothing was reported, since back() on an empty vector is undefined.
  // How many reports come before the last is left open; only the last must say connected, without
  // an error.
  ASSERT_FALSE(reports.empty());
  for (const DialReport& report : reports) EXPECT_EQ(42u, report.context);
  EXPECT_EQ(kRasConnected, reports.back().state);
  EXPECT_EQ(0u, reports.back().error);
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(u"corp"));

  VPNHangUp(handle);  // waits for the hang-up
  EXPECT_EQ(0u, OstraSim_RasConnectionCount(u"corp"));
}

TEST_F(ExportsTest, DialTreatsANullTextAsEmpty) {
  takeDialReports();
  OstraHandle handle = open();
  VPNDial(handle, u"book.pbk", u"corp", nullptr, u"user", u"secret", onDialStatus, 7);
  settle(handle);
  const std::vector<DialReport> reports = takeDialReports();
  // A missing server text is refused before RasDialW is reached, and the host still hears of it: a
  // single report, disconnected with error 160, carrying its own context value.
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(7u, reports[0].context);
  EXPECT_EQ(kRasDisconnected, reports[0].state);
  EXPECT_EQ(160u, reports[0].error);
  EXPECT_EQ(0u, OstraSim_CallCount("RasDialW"));
}

// Nothing is settled between the call and the checks, so the hang-up must be complete when the
// call returns. The second connection shows that only the named one is ended.
TEST_F(ExportsTest, DisconnectByNameRunsOnTheCallingThread) {
  OstraHandle handle = open();
  OstraSim_AddRasConnection(u"corp");
  OstraSim_AddRasConnection(u"other");
  EXPECT_EQ(0u, VPNDisconnectByName(handle, u"corp"));
  EXPECT_EQ(0u, OstraSim_RasConnectionCount(u"corp"));
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(u"other"));
}

TEST_F(ExportsTest, DisconnectByNameWithANullNameActsAsWithTheEmptyName) {
  OstraHandle handle = open();
  OstraSim_AddRasConnection(u"corp");
  // The result for the empty name serves as the yardstick, so the test fixes no particular code.
  // The remaining connection shows that neither call took a missing name to mean every connection.
  const uint32_t empty = VPNDisconnectByName(handle, u"");
  EXPECT_EQ(empty, VPNDisconnectByName(handle, nullptr));
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(u"corp"));
}

}  // namespace
}  // namespace ostra::library_testing
