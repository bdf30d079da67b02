// Hanging up on the simulated machine, and what reaches whom afterwards.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "vpn/VpnFixture.h"

namespace ostra::testing {
namespace {

// Checks what a hang-up does on the machine, what it leaves in the Blocker, and whether progress
// reports that come in afterwards still find someone. Hang-ups are judged by traces, call counts
// and the machine's clock. Late reports are simulated by calling VpnConnection::handleDialProgress
// with the Blocker's id: 1 means that the id was registered, 0 that it was not. The later tests
// use the same call to probe the destruction of a Blocker while connected, with a dial still
// queued, and from inside its own callback. The class adds helpers shared by the tests, above all
// the check that a connection has been forgotten.
class HangUpTest : public VpnTest {
 protected:
  std::string disconnecting() {
    return "disconnecting connection id " + std::to_string(BlockerInternals::instanceId(*blocker));
  }

  // Nothing of the dial of `context` stays: a second hang-up finds no
  // connection, and a new dial is accepted, its reports reaching its own
  // context only. The new dial is hung up again.
  void expectForgotten(uintptr_t context) {
    // Counts are noted first and compared as differences, because a test may dial under the same
    // context more than once and earlier calls are still counted.
    const size_t told = reports(context).size();
    const uint32_t hangUps = machine->callCount("RasHangUpW");
    const uint32_t dials = machine->callCount("RasDialW");
    TraceCapture::instance().clear();
    hangUp();
    EXPECT_EQ(std::vector<std::string>{"attempting to hang up when no connection is active"},
              lines(Level::kError));
    // The second hang-up must stop at the missing handle and not reach the machine.
    EXPECT_EQ(hangUps, machine->callCount("RasHangUpW"));

    TraceCapture::instance().clear();
    // The next number up, so after a dial with context 1 the new reports are gathered under 2 and
    // the old count can be checked for standing still.
    dialAndSettle(context + 1);
    EXPECT_TRUE(lines(Level::kError).empty());
    EXPECT_EQ(dials + 1, machine->callCount("RasDialW"));
    const std::vector<DialReport> next = reports(context + 1);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(kRasCsConnected, next.back().state);
    EXPECT_EQ(told, reports(context).size());
    hangUp();
  }
};

// The wait polls the connection every 50 ms for at most 3000 ms of the
// machine's clock; `polls` bounds the status queries that it makes.
struct WaitCase {
  const char* name;
  uint64_t hangUpDelay;
  // Connections of the entry still up on the machine when the hang-up returns.
  uint32_t connectionsLeft;
  uint64_t minElapsed, maxElapsed;
  uint32_t minPolls, maxPolls;
};

TEST_F(HangUpTest, WaitsForTheConnectionToEndForAtMostThreeSeconds) {
  // At one query per 50 ms, a delay of 200 ms takes about 4 queries and the full 3000 ms about 60.
  // The ranges leave some slack around these figures.
  const WaitCase cases[] = {
      {"ends within the wait", 200, 0, 200, 320, 4, 6},
      {"outlasts the wait", 10000, 1, 3000, 3120, 55, 62},
  };
  for (const WaitCase& wait : cases) {
    SCOPED_TRACE(wait.name);
    TraceCapture::instance().clear();
    // Must be set before the hang-up, as it decides when the connection ends on the machine.
    machine->setHangUpDelay(wait.hangUpDelay);
    dialAndSettle(1);
    ASSERT_EQ(1u, machine->rasConnectionCount(kEntry));
    TraceCapture::instance().clear();

    const uint64_t start = machine->GetTickCount64();
    const uint32_t queriesBefore = machine->callCount("RasGetConnectStatusW");
    hangUp();
    const uint64_t elapsed = machine->GetTickCount64() - start;
    const uint32_t polls = machine->callCount("RasGetConnectStatusW") - queriesBefore;

    // The same four lines in both cases: "disconnect complete" is traced even when the connection
    // outlasts the wait, so it marks the end of the waiting and not of the connection.
    EXPECT_EQ((std::vector<std::string>{disconnecting(), "hangup error code: 0",
                                        "waiting for disconnect to finish (max 3 seconds)...",
                                        "disconnect complete"}),
              lines(Level::kEvent));
    EXPECT_TRUE(lines(Level::kError).empty());
    EXPECT_GE(elapsed, wait.minElapsed);
    EXPECT_LE(elapsed, wait.maxElapsed);
    EXPECT_GE(polls, wait.minPolls);
    EXPECT_LE(polls, wait.maxPolls);
    EXPECT_EQ(wait.connectionsLeft, machine->rasConnectionCount(kEntry));
    // Holds after the time-out too: the Blocker lets go of the handle although the machine still
    // has the connection. A forced disconnect that times out keeps it instead.
    expectForgotten(1);

    // Let the connections that outlasted the wait end before the next case.
    machine->advanceClock(wait.hangUpDelay);
    settle();
  }
}

TEST_F(HangUpTest, AConnectionThatIsGoneAlreadyIsForgottenWithoutWaiting) {
  dialAndSettle(1);
  // An invalid handle means that there is nothing left to wait for, so the hang-up counts as
  // complete at once.
  machine->failCall("RasHangUpW", kErrorInvalidHandle, 0, 1);
  TraceCapture::instance().clear();
  const uint32_t queriesBefore = machine->callCount("RasGetConnectStatusW");
  hangUp();
  // Neither the error code line nor the waiting line appears. The last line starts with a capital
  // D, unlike the one traced after a wait.
  EXPECT_EQ((std::vector<std::string>{disconnecting(), "Disconnect complete"}),
            lines(Level::kEvent));
  EXPECT_EQ(queriesBefore, machine->callCount("RasGetConnectStatusW"));
  expectForgotten(1);
}

TEST_F(HangUpTest, HangingUpWithoutAConnectionOnlyTraces) {
  hangUp();
  EXPECT_EQ(std::vector<std::string>{"attempting to hang up when no connection is active"},
            lines(Level::kError));
  EXPECT_EQ(0u, machine->callCount("RasHangUpW"));
}

TEST_F(HangUpTest, TheVpnOperationsOfTheWorkerRefuseOtherThreads) {
  const std::string expected = std::to_string(BlockerInternals::workerThreadId(*blocker));
  const std::string caller = std::to_string(machine->GetCurrentThreadId());
  // Called straight from the test's thread, without the worker's queue, to provoke the refusal.
  BlockerInternals::hangUpConnection(*blocker);
  std::u16string password = kPassword;
  BlockerInternals::dialConnection(*blocker, DialCapture::callback, 1, kPhoneBook, kEntry, kPhone,
                                   kUser, password);
  // The names inside the traces differ from those of the functions called here; they are compared
  // letter for letter.
  EXPECT_EQ((std::vector<std::string>{
                "Blocker::scheduledHangup is being called from the wrong thread; expected " +
                    expected + ", is " + caller,
                "Blocker::scheduledDial is being called from the wrong thread; expected " +
                    expected + ", is " + caller}),
            lines(Level::kError));
  // Even a dial refused for its thread wipes the password it was handed. No report is made in that
  // case, just the trace.
  EXPECT_EQ(std::u16string(password.size(), u'\0'), password);
  EXPECT_TRUE(DialCapture::instance().reports().empty());
  EXPECT_EQ(0u, machine->callCount("RasDialW"));
}

TEST_F(HangUpTest, LateReportsAfterAHangUpReachNobody) {
  dialAndSettle(1);
  hangUp();
  const size_t before = reports(1).size();
  TraceCapture::instance().clear();
  EXPECT_EQ(0u, VpnConnection::handleDialProgress(BlockerInternals::instanceId(*blocker), 0,
                                                  nullptr, 0, kRasCsConnected, 0, 0));
  EXPECT_EQ(before, reports(1).size());
  // An unregistered id is dropped before the progress trace is written, so not even the log
  // mentions the report.
  EXPECT_TRUE(lines(Level::kEvent).empty());
}

TEST_F(HangUpTest, ReportsAfterTheBlockerIsDestroyedReachNobody) {
  dialAndSettle(1);
  // Read now, because the Blocker no longer exists when the late report is delivered under its
  // number.
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  const size_t before = reports(1).size();
  EXPECT_TRUE(blocker->uninitialize());
  blocker.reset();  // connected, never hung up
  EXPECT_EQ(0u, VpnConnection::handleDialProgress(id, 0, nullptr, 0, kRasCsConnected, 0, 0));
  EXPECT_EQ(before, reports(1).size());
}

// The destructor removes the registry entry before the worker has run its
// queue to the end; a dial still queued then must not register the Blocker.
TEST_F(HangUpTest, ADialThatRunsWhileTheBlockerIsDestroyedReachesNobody) {
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  // Recognizes by its verbose trace that shutdown has begun; rfind with position 0 tests whether
  // the line starts with the text.
  auto uninitializing = [] {
    for (const auto& line : TraceCapture::instance().lines(Level::kVerbose)) {
      if (line.rfind("Blocker::uninitialize - enter", 0) == 0) return true;
    }
    return false;
  };
  // Holds the worker until the destructor has got past its registry removal.
  ASSERT_EQ(0u, BlockerInternals::schedule(*blocker, "test", Wait::kNo, [&] {
              while (!uninitializing()) std::this_thread::yield();
            }));
  // Queued behind the task that holds the worker, so it runs after the destructor has removed the
  // registration.
  dial(1);
  std::thread host([this] { blocker.reset(); });
  host.join();
  // The Blocker is gone by now, so the machine itself is settled, which lets reports still under
  // way come out before the checks.
  machine->settle();

  // Proves that the queued dial really ran, without which the two checks below would pass for the
  // wrong reason.
  EXPECT_EQ(1u, machine->callCount("RasDialW"));
  EXPECT_EQ(0u, VpnConnection::handleDialProgress(id, 0, nullptr, 0, kRasCsConnected, 0, 0));
  EXPECT_TRUE(reports(1).empty());
}

TEST_F(HangUpTest, TheHostMayDestroyTheBlockerFromInsideItsDialCallback) {
  dialAndSettle(1);
  const uint32_t id = BlockerInternals::instanceId(*blocker);
  // Ownership leaves the fixture here; otherwise the Blocker would be deleted a second time at the
  // end of the test.
  Blocker* doomed = blocker.release();
  // The Blocker is deleted while handleDialProgress is still on the stack, so that function must
  // not touch it once the callback has returned.
  DialCapture::instance().setAction([doomed](const DialReport&) {
    EXPECT_TRUE(doomed->uninitialize());
    delete doomed;
  });
  // This thread stands in for the platform's notification thread.
  EXPECT_EQ(1u, VpnConnection::handleDialProgress(id, 0, nullptr, 0, kRasCsConnected, 0, 0));
  // Removed before anything else is reported, as running it again would delete the same Blocker
  // twice.
  DialCapture::instance().setAction(nullptr);
  EXPECT_EQ(0u, VpnConnection::handleDialProgress(id, 0, nullptr, 0, kRasCsConnected, 0, 0));
}

}  // namespace
}  // namespace ostra::testing
