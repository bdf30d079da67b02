// Forcing down connections by entry name on the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "vpn/ForceDisconnect.h"
#include "vpn/VpnFixture.h"

namespace ostra::testing {
namespace {

using ForceDisconnectTest = VpnTest;

// A null and an empty name are treated alike: bad arguments, one error trace through the Blocker,
// and neither an enumeration nor a hang-up.
TEST_F(ForceDisconnectTest, AMissingNameIsRefusedWithoutTouchingTheMachine) {
  // The cast gives both list elements the same type; a bare nullptr next to a string literal would
  // leave the loop's type undeducible.
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
    TraceCapture::instance().clear();
    EXPECT_EQ(kErrorBadArguments, blocker->forceDisconnectByName(name));
    EXPECT_EQ(std::vector<std::string>{"VPN name to disconnect was not specified"},
              lines(Level::kError));
  }
  // Without a Blocker there is nobody to trace through.
  TraceCapture::instance().clear();
  EXPECT_EQ(kErrorBadArguments, forceDisconnectEvery(u"", nullptr, machine->platform()));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_EQ(0u, machine->callCount("RasEnumConnectionsW"));
  EXPECT_EQ(0u, machine->callCount("RasHangUpW"));
}

// No folding of case, no prefix match, no trimming of blanks. The three names tried differ from
// "office" in one of these ways each.
TEST_F(ForceDisconnectTest, NamesAreComparedExactly) {
  dialAndSettle(1);
  machine->addRasConnection(u"Office");
  machine->addRasConnection(u"office2");
  const DialFields before = fields();
  for (const char16_t* name : {u"OFFICE", u"offic", u"office "}) {
    // A name that matches no connection counts as success, because nothing of that name is left
    // up.
    EXPECT_EQ(kErrorSuccess, blocker->forceDisconnectByName(name));
  }
  EXPECT_EQ(0u, machine->callCount("RasHangUpW"));
  // The Blocker's own "office" and the two added ones, "Office" and "office2".
  EXPECT_EQ(3u, machine->rasConnectionCount(nullptr));
  const DialFields after = fields();
  EXPECT_EQ(before.rasConnection, after.rasConnection);
  EXPECT_EQ(before.callback, after.callback);
  EXPECT_EQ(before.context, after.context);
  EXPECT_EQ(before.entryName, after.entryName);
}

TEST_F(ForceDisconnectTest, EveryConnectionOfTheNameIsHungUpAndAwaited) {
  machine->addRasConnection(u"office");
  machine->addRasConnection(u"home");
  machine->addRasConnection(u"office");
  machine->addRasConnection(u"office");
  machine->setHangUpDelay(100);
  const uint64_t start = machine->GetTickCount64();

  EXPECT_EQ(kErrorSuccess, blocker->forceDisconnectByName(u"office"));

  // The call returns after the connections have ended and not right after the hang-ups, so at
  // least the 100 ms delay passes on the machine's clock.
  EXPECT_GE(machine->GetTickCount64() - start, 100u);
  EXPECT_EQ(0u, machine->rasConnectionCount(u"office"));
  EXPECT_EQ(1u, machine->rasConnectionCount(u"home"));
  // One for each "office"; "home" is enumerated as well but left alone.
  EXPECT_EQ(3u, machine->callCount("RasHangUpW"));
  // Four connections do not fit the first single-entry buffer.
  EXPECT_EQ(2u, machine->callCount("RasEnumConnectionsW"));
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(ForceDisconnectTest, OwnAndForeignConnectionsGoAndTheBlockerForgetsItsOwn) {
  dialAndSettle(1);
  machine->addRasConnection(u"office");
  ASSERT_EQ(2u, machine->rasConnectionCount(u"office"));

  EXPECT_EQ(kErrorSuccess, blocker->forceDisconnectByName(u"office"));

  EXPECT_EQ(0u, machine->rasConnectionCount(u"office"));
  // Handle, callback and context are cleared, while the entry name stays. A dial refused by the
  // machine, in contrast, clears the name too.
  const DialFields after = fields();
  EXPECT_EQ(nullptr, after.rasConnection);
  EXPECT_EQ(nullptr, after.callback);
  EXPECT_EQ(0u, after.context);
  EXPECT_EQ(u"office", after.entryName);
  // The registry entry stays, but there is no host callback left to tell.
  settle();
  // Counted after settling, so that a report still on its way cannot be mistaken for one caused by
  // the call below.
  const size_t before = reports(1).size();
  EXPECT_EQ(1u, VpnConnection::handleDialProgress(BlockerInternals::instanceId(*blocker), 0,
                                                  nullptr, 0, kRasCsConnected, 0, 0));
  EXPECT_EQ(before, reports(1).size());
}

TEST_F(ForceDisconnectTest, ConnectionsStillUpAfterThreeSecondsGiveATimeOut) {
  dialAndSettle(1);
  // Far longer than the three seconds that the call waits, so the connection is certain to outlast
  // it.
  machine->setHangUpDelay(10000);
  const DialFields before = fields();
  const uint64_t start = machine->GetTickCount64();

  EXPECT_EQ(kErrorTimeout, blocker->forceDisconnectByName(u"office"));

  EXPECT_GE(machine->GetTickCount64() - start, 3000u);
  EXPECT_EQ(1u, machine->rasConnectionCount(u"office"));
  // After a time-out the fields must stay as they were: the connection is still up, and the
  // Blocker needs the handle to hang it up later.
  const DialFields after = fields();
  EXPECT_EQ(before.rasConnection, after.rasConnection);
  EXPECT_EQ(before.callback, after.callback);
  EXPECT_EQ(before.context, after.context);
  EXPECT_EQ(u"office", after.entryName);
}

TEST_F(ForceDisconnectTest, AFailedEnumerationIsReturnedAsItIs) {
  machine->addRasConnection(u"office");
  machine->failCall("RasEnumConnectionsW", 632, 0, 1);
  // The machine's own code comes back unchanged. Without a list of connections nothing can be
  // matched, hence no hang-up is tried.
  EXPECT_EQ(632u, blocker->forceDisconnectByName(u"office"));
  EXPECT_EQ(0u, machine->callCount("RasHangUpW"));
  EXPECT_EQ(1u, machine->rasConnectionCount(u"office"));
}

// The free function is given a name, a tracer and the platform, but no Blocker. The connection
// ends on the machine while the Blocker still holds its old handle and callback.
TEST_F(ForceDisconnectTest, ForcingDownEveryConnectionOfANameTouchesNoBlocker) {
  dialAndSettle(1);
  const DialFields before = fields();
  const Tracer tracer(capturingCallbacks());
  EXPECT_EQ(kErrorSuccess, forceDisconnectEvery(u"office", &tracer, machine->platform()));
  EXPECT_EQ(0u, machine->rasConnectionCount(u"office"));
  EXPECT_EQ(before.rasConnection, fields().rasConnection);
  EXPECT_EQ(before.callback, fields().callback);
}

// Run under ThreadSanitizer: the host's thread clears the connection fields
// while the worker dials and hangs up and the machine reports progress.
TEST_F(ForceDisconnectTest, RacesNeitherTheWorkerNorTheProgressReports) {
  // Repeated because the interleaving differs from run to run; contexts 1 to 20 keep the rounds
  // apart.
  for (int round = 0; round < 20; ++round) {
    dial(static_cast<uintptr_t>(round + 1));
    // The result is dropped on purpose: what the call finds depends on how far the worker has got.
    std::thread host([this] { static_cast<void>(blocker->forceDisconnectByName(u"office")); });
    // Queued without waiting, behind this round's dial, so it can overlap with the host's thread.
    // Finding the connection already gone is a valid outcome.
    static_cast<void>(BlockerInternals::schedule(*blocker, "disconnect", Wait::kNo, [this] {
      BlockerInternals::hangUpConnection(*blocker);
    }));
    // Joined before settling, so that no host thread of this round is still at work when the next
    // dial starts.
    host.join();
    settle();
  }
  // Whichever side wins, nothing may be left at the end: no connection on the machine and no
  // handle in the Blocker.
  EXPECT_EQ(0u, machine->rasConnectionCount(u"office"));
  EXPECT_EQ(nullptr, fields().rasConnection);
}

}  // namespace
}  // namespace ostra::testing
