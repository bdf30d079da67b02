// The exports that wait for the worker or tear the handle down, called from
// a host callback on the thread of an export of the same handle that runs
// (a trace line that the export traces there): each returns. Uninitialize
// is refused with an error line and 1131, since the running export goes on
// using the handle once the callback has returned, and the handle goes on
// working; the waiting exports wait, or, inside the handle's own
// Uninitialize, return at once without queuing, and the teardown ends as it
// would have.
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "library/Host.h"
#include "library/WaitingCalls.h"

namespace ostra::library_testing {
namespace {

struct Export {
  const char* name;
  // The start of the line that the armed call is made from, and its level.
  const char* line;
  Level level;
  void (*call)(OstraHandle* handle);
  bool tearsDown() const { return std::string(name).rfind("Uninitialize", 0) == 0; }
};

const Export kExports[] = {
    {"ValidateRoutes", "Blocker::validateRoutingTable - enter", Level::kVerbose,
     [](OstraHandle* h) { ValidateRoutes(*h); }},
    {"VPNDisconnectByName", "VPN name to disconnect was not specified", Level::kError,
     [](OstraHandle* h) { EXPECT_EQ(160u, VPNDisconnectByName(*h, nullptr)); }},
    {"SetAddressLists", "Blocker::setAddressLists - enter", Level::kVerbose,
     [](OstraHandle* h) { SetAddressLists(*h, "", "198.51.100.9", "", "198.51.100.9"); }},
    {"Disable", "Blocker::disable - enter", Level::kVerbose,
     [](OstraHandle* h) { Disable(*h); }},
    {"VPNDial", "Blocker::dial - enter", Level::kVerbose,
     [](OstraHandle* h) {
       VPNDial(*h, u"book.pbk", u"corp", u"vpn.example.net", u"user", u"secret", nullptr, 0);
     }},
    // The line that the host's thread traces before it blocks on the task.
    {"WaitForPendingTasksToComplete", "tid ", Level::kDebug,
     [](OstraHandle* h) { WaitForPendingTasksToComplete(*h); }},
    {"UninitializeEnter", "Blocker::uninitialize - enter", Level::kVerbose,
     [](OstraHandle* h) { EXPECT_EQ(0u, Uninitialize(h)); }},
    {"UninitializeDestroy", "Blocker::~Blocker - enter", Level::kVerbose,
     [](OstraHandle* h) { EXPECT_EQ(0u, Uninitialize(h)); }},
};

constexpr char kRefusal[] =
    "Uninitialize is being called from a callback inside another call of the handle on the same "
    "thread, which goes on using it; refused";

// The armed call: made once, on `callTarget`, from the first line of the
// armed level that starts with the armed text and is traced on the thread
// of the export.
std::atomic<const WaitingCall*> callToMake{nullptr};
const char* armedLine = nullptr;
Level armedLevel = Level::kVerbose;
std::thread::id exportThread;
OstraHandle callTarget = nullptr;
OstraHandle targetAfterCall = nullptr;
std::atomic<uint32_t> callbackResult{0};
std::atomic<int> callbacksMade{0};

void makeArmedCall(Level level, const OstraWideChar* line) {
  if (level != armedLevel || std::this_thread::get_id() != exportThread) return;
  if (ostra::testing::utf8Of(line).rfind(armedLine, 0) != 0) return;
  const WaitingCall* call = callToMake.exchange(nullptr);
  if (call == nullptr) return;
  OstraHandle handle = callTarget;
  callbackResult = call->call(&handle);
  targetAfterCall = handle;
  ++callbacksMade;
}

void OSTRA_CALL errorThatCalls(const OstraWideChar* line) {
  TraceSink<0>::error(line);
  makeArmedCall(Level::kError, line);
}
void OSTRA_CALL debugThatCalls(const OstraWideChar* line) {
  TraceSink<0>::debug(line);
  makeArmedCall(Level::kDebug, line);
}
void OSTRA_CALL verboseThatCalls(const OstraWideChar* line) {
  TraceSink<0>::verbose(line);
  makeArmedCall(Level::kVerbose, line);
}

class WaitingFromAnExportTest
    : public LibraryTest,
      public ::testing::WithParamInterface<std::tuple<Export, WaitingCall>> {
 protected:
  // 198.51.100.9 is routed over 7.
  OstraHandle openHandle() {
    OstraHandle handle = nullptr;
    EXPECT_EQ(0u, Initialize(AddressCapture::onBlocked, AddressCapture::onRouted, 0,
                             errorThatCalls, TraceSink<0>::event, TraceSink<0>::notice,
                             debugThatCalls, verboseThatCalls, &handle));
    SetAddressLists(handle, "", "198.51.100.9", "", "198.51.100.9");
    Enable(handle, 7, OSTRA_NO_INTERFACE);
    settle(handle);
    EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));
    return handle;
  }

  static void arm(const WaitingCall& call, const Export& running, OstraHandle target) {
    callTarget = target;
    targetAfterCall = target;
    callbackResult = 0;
    callbacksMade = 0;
    armedLine = running.line;
    armedLevel = running.level;
    exportThread = std::this_thread::get_id();
    callToMake = &call;
  }

  static std::vector<std::string> refusals() {
    std::vector<std::string> found;
    for (const std::string& line : log().lines(Level::kError)) {
      if (line.find(" is being called from a callback") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }
};

TEST_P(WaitingFromAnExportTest, ReturnsAndFreesNothingUnderTheExport) {
  const auto& [running, call] = GetParam();
  OstraHandle handle = openHandle();
  log().clear();
  arm(call, running, handle);

  running.call(&handle);
  ASSERT_EQ(1, callbacksMade.load());
  const bool refused = call.isUninitialize();
  EXPECT_EQ(refused ? 1131u : 0u, callbackResult.load());
  EXPECT_EQ(refused ? std::vector<std::string>{kRefusal} : std::vector<std::string>{},
            refusals());

  if (running.tearsDown()) {
    // A call made inside the handle's own teardown does nothing, as one that
    // the stopping worker refuses; the teardown goes on to its end, and
    // nothing of the handle stays.
    for (const std::string& line : log().lines(Level::kDebug)) {
      EXPECT_NE(0u, line.rfind("queued task 'wait for scheduled jobs'", 0)) << line;
      EXPECT_NE(0u, line.rfind("queued task 'disconnect'", 0)) << line;
    }
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(0u, OstraSim_Count("sessions"));
    EXPECT_EQ(0u, OstraSim_Count("routeRegistrations"));
    EXPECT_EQ(OSTRA_NO_INTERFACE, OstraSim_RouteInterface("198.51.100.9"));
    return;
  }
  // A refused Uninitialize leaves the variable alone, and the handle still
  // works: enabled again after a Disable, it puts back a route taken away.
  EXPECT_EQ(handle, targetAfterCall);
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);
  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));
  EXPECT_EQ(0u, OstraSim_DeleteRoute("198.51.100.9/32", 7));
  settle(handle);
  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));
  EXPECT_EQ(0u, Uninitialize(&handle));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
}

// A host that tears down on every error line calls Uninitialize again from
// the line of its refusal: that call is refused without a line of its own,
// so that the calls end.
TEST_F(WaitingFromAnExportTest, ARefusalTracedToAHostThatTearsDownOnErrorsEnds) {
  static std::atomic<int> calls{0};
  static OstraHandle target = nullptr;
  static std::atomic<bool> armed{false};
  calls = 0;
  OstraHandle handle = nullptr;
  ASSERT_EQ(0u, Initialize(nullptr, nullptr, 0,
                           [](const OstraWideChar* line) {
                             TraceSink<0>::error(line);
                             if (!armed) return;
                             ++calls;
                             OstraHandle copy = target;
                             EXPECT_EQ(1131u, Uninitialize(&copy));
                           },
                           nullptr, nullptr, nullptr, nullptr, &handle));
  target = handle;
  armed = true;
  EXPECT_EQ(160u, VPNDisconnectByName(handle, u""));
  armed = false;
  EXPECT_EQ(2, calls.load());
  EXPECT_EQ((std::vector<std::string>{"VPN name to disconnect was not specified", kRefusal}),
            log().lines(Level::kError));
  EXPECT_EQ(0u, Uninitialize(&handle));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WaitingFromAnExportTest,
    ::testing::Combine(::testing::ValuesIn(kExports), ::testing::ValuesIn(kWaitingCalls)),
    [](const ::testing::TestParamInfo<std::tuple<Export, WaitingCall>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace ostra::library_testing
