// Dialing on the simulated machine: reports, refusals, failures, secrets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "vpn/VpnFixture.h"

namespace ostra::testing {
namespace {

// Drives a Blocker through dials on the simulated machine and compares three records: the reports
// that DialCapture keeps by context number, the traces that TraceCapture keeps by level, and the
// machine's own call counts and connections. The context passed to a dial is the key under which
// its reports are found later, so dials within one test use different numbers. Dials run as tasks
// on the Blocker's worker, which is why tests settle before they read any record. Expected error
// texts come from the machine through the helper below, which yields an empty string when the
// lookup fails.
std::string machineErrorText(SimulatedMachine& machine, uint32_t error) {
  char16_t buffer[2048] = {};
  if (machine.RasGetErrorStringW(error, buffer, 2048) != 0) return {};
  return narrow(buffer);
}

// Decimal digits of the number, so 691 becomes "691"; the expected traces are assembled from it.
std::string u8(uint32_t value) { return std::to_string(value); }

using DialTest = VpnTest;

TEST_F(DialTest, ReportsEveryStateWithThePhoneNumberAndTunnelEndpoints) {
  dialAndSettle(0x1234);

  const auto got = reports(0x1234);
  // Stops the test here, because back() on an empty vector would be undefined.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(kRasCsConnected, got.back().state);
  for (const auto& report : got) {
    EXPECT_EQ("vpn.example.com", report.phoneNumber);
    // The endpoints are optionals. A dial in progress must always carry both, but they may still
    // be empty texts; just the last report, checked after the loop, needs real addresses.
    ASSERT_TRUE(report.localEndPoint && report.remoteEndPoint);
    EXPECT_EQ(0u, report.error);
    EXPECT_EQ("", report.errorText);
  }
  EXPECT_NE("", *got.back().localEndPoint);
  EXPECT_NE("", *got.back().remoteEndPoint);
  // One progress trace per report, each naming the connection id.
  EXPECT_EQ(got.size(), countLinesStartingWith(Level::kEvent, "RasDialFunc2 callback.  threadid "));
  for (const auto& report : got) {
    // The front of the trace holds a thread id that the test does not predict, so the comparison
    // covers the end of the line, from the connection id onwards.
    const std::string tail = "; id " + u8(BlockerInternals::instanceId(*blocker)) +
                             "; State: " + u8(report.state) + "; Error: 0x0 (0)";
    bool found = false;
    for (const auto& line : lines(Level::kEvent)) {
      // The size test has to come first: with a line shorter than the tail, the unsigned
      // subtraction would wrap around and compare() would throw for a position past the end.
      found |= line.size() > tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    EXPECT_TRUE(found) << tail;
  }

  // Naming the worker's thread id here shows that the dial ran on the worker and not on the thread
  // that called dial().
  EXPECT_TRUE(traced(Level::kEvent,
                     "attempting VPN connection to vpn.example.com as alice "
                     "(connection id " +
                         u8(BlockerInternals::instanceId(*blocker)) + ") on threadid " +
                         u8(BlockerInternals::workerThreadId(*blocker)) + "..."));
  EXPECT_EQ(1u, machine->rasConnectionCount(kEntry));
  const DialFields stored = fields();
  EXPECT_NE(nullptr, stored.rasConnection);
  EXPECT_EQ(u"office", stored.entryName);
}

TEST_F(DialTest, TheDialTaskCarriesItsOwnName) {
  dialAndSettle(1);
  // The trace continues with a task id, so lines are counted by their beginning.
  EXPECT_EQ(1u, countLinesStartingWith(Level::kDebug, "queued task 'dial' (id "));
  EXPECT_EQ(0u, countLinesStartingWith(Level::kDebug, "queued task 'validate routing table'"));
}

TEST_F(DialTest, ADialThatTheMachineFailsReportsTheErrorAndStaysConnected) {
  // Here the error arrives in a progress report, after the machine has taken the dial. A failure
  // returned by RasDialW itself is a different path: it clears the connection fields, while this
  // one keeps the handle.
  machine->setDialOutcome(691);
  dialAndSettle(7);
  const auto got = reports(7);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(691u, got.back().error);
  EXPECT_EQ(machineErrorText(*machine, 691), got.back().errorText);
  EXPECT_TRUE(
      traced(Level::kError, "RasDialFunc2: error: 691 (" + machineErrorText(*machine, 691) + ")"));
  // The host is expected to hang up: the connection is still the Blocker's.
  EXPECT_NE(nullptr, fields().rasConnection);
}

// One row of the refusal table: the arguments of a dial, then the code and text that the host's
// report must carry and the single error trace that must go with them.
struct Refusal {
  const char* name;
  const char16_t* phoneBook;
  const char16_t* entry;
  const char16_t* phone;
  const char16_t* user;
  const char16_t* password;
  uint32_t code;
  const char* text;
  const char* trace;
};

// Each of these is one character over the limit: 257 against 256 for entry, user and password, 129
// against 128 for the phone number. They live at namespace scope, so the c_str() pointers in the
// table stay valid.
const std::u16string kLongEntry(257, u'e');
const std::u16string kLongPhone(129, u'1');
const std::u16string kLongUser(257, u'u');
const std::u16string kLongPassword(257, u'p');

constexpr char kEmptyText[] = "Empty parameter";
constexpr char kEmptyTrace[] = "a required dialing parameter is empty";
constexpr char kLongText[] = "Parameter too long";
constexpr char kLongTrace[] = "a dialing parameter is longer than its field";

// Bad texts are reported like any other outcome, through the callback passed to that same dial. A
// null or empty entry name has no row, because it is accepted; the next test covers it.
TEST_F(DialTest, RefusesMissingOrOverlongTextsThroughTheDialsOwnCallback) {
  const Refusal refusals[] = {
      {"null phone book", nullptr, kEntry, kPhone, kUser, kPassword, 160, kEmptyText, kEmptyTrace},
      {"empty phone book", u"", kEntry, kPhone, kUser, kPassword, 160, kEmptyText, kEmptyTrace},
      {"null phone", kPhoneBook, kEntry, nullptr, kUser, kPassword, 160, kEmptyText, kEmptyTrace},
      {"empty phone", kPhoneBook, kEntry, u"", kUser, kPassword, 160, kEmptyText, kEmptyTrace},
      {"null user", kPhoneBook, kEntry, kPhone, nullptr, kPassword, 160, kEmptyText, kEmptyTrace},
      {"empty user", kPhoneBook, kEntry, kPhone, u"", kPassword, 160, kEmptyText, kEmptyTrace},
      {"null password", kPhoneBook, kEntry, kPhone, kUser, nullptr, 160, kEmptyText, kEmptyTrace},
      {"empty password", kPhoneBook, kEntry, kPhone, kUser, u"", 160, kEmptyText, kEmptyTrace},
      {"long entry", kPhoneBook, kLongEntry.c_str(), kPhone, kUser, kPassword, 87, kLongText,
       kLongTrace},
      {"long phone", kPhoneBook, kEntry, kLongPhone.c_str(), kUser, kPassword, 87, kLongText,
       kLongTrace},
      {"long user", kPhoneBook, kEntry, kPhone, kLongUser.c_str(), kPassword, 87, kLongText,
       kLongTrace},
      {"long password", kPhoneBook, kEntry, kPhone, kUser, kLongPassword.c_str(), 87, kLongText,
       kLongTrace},
  };
  // Incremented before use, so the twelve rows get contexts 101 to 112 and no row can pick up the
  // report of another.
  uintptr_t context = 100;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Without this the exact comparison of error lines below would also see the traces of earlier
    // rows.
    TraceCapture::instance().clear();
    ++context;
    blocker->dial(DialCapture::callback, context, refusal.phoneBook, refusal.entry, refusal.phone,
                  refusal.user, refusal.password);
    settle();

    const auto got = reports(context);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(kRasCsDisconnected, got[0].state);
    // A null phone number is reported as an empty text. An overlong one comes back whole, with all
    // 129 characters, so the report is not bound by the field's limit.
    EXPECT_EQ(refusal.phone == nullptr ? "" : narrow(refusal.phone), got[0].phoneNumber);
    // No endpoints at all, as opposed to the present but possibly empty ones of a dial that the
    // machine accepted.
    EXPECT_EQ(std::nullopt, got[0].localEndPoint);
    EXPECT_EQ(std::nullopt, got[0].remoteEndPoint);
    EXPECT_EQ(refusal.code, got[0].error);
    EXPECT_EQ(0u, got[0].extendedError);
    EXPECT_EQ(refusal.text, got[0].errorText);
    EXPECT_EQ(std::vector<std::string>{refusal.trace}, lines(Level::kError));
    EXPECT_EQ(0u, countLinesStartingWith(Level::kEvent, "attempting VPN connection"));
  }
  // Counted over all rows: the refusals happen before the machine is asked, so there is nothing to
  // hang up afterwards.
  EXPECT_EQ(0u, machine->callCount("RasDialW"));
  EXPECT_EQ(0u, machine->rasConnectionCount(nullptr));
  EXPECT_EQ(nullptr, fields().rasConnection);
}

// The other side of the limits: 256 and 128 characters exactly are accepted, and an entry name may
// be missing although a phone book may not.
TEST_F(DialTest, AcceptsTextsThatFillTheirFieldsAndAnEmptyEntryName) {
  const std::u16string entry(256, u'e');
  const std::u16string phone(128, u'1');
  const std::u16string user(256, u'u');
  const std::u16string password(256, u'p');
  blocker->dial(DialCapture::callback, 1, kPhoneBook, entry.c_str(), phone.c_str(), user.c_str(),
                password.c_str());
  settle();
  EXPECT_EQ(1u, machine->callCount("RasDialW"));
  EXPECT_EQ(1u, machine->rasConnectionCount(entry.c_str()));
  EXPECT_EQ(entry, fields().entryName);
  // Needed before the second dial, which a connected Blocker would refuse.
  hangUp();

  blocker->dial(DialCapture::callback, 2, kPhoneBook, nullptr, kPhone, kUser, kPassword);
  settle();
  // The count runs on from the first dial, so two means that the dial without an entry name
  // reached the machine.
  EXPECT_EQ(2u, machine->callCount("RasDialW"));
  EXPECT_NE(nullptr, fields().rasConnection);
  ASSERT_FALSE(reports(2).empty());
  EXPECT_EQ(kRasCsConnected, reports(2).back().state);
}

TEST_F(DialTest, ASecondDialWhileConnectedIsRefusedThroughItsOwnCallback) {
  dialAndSettle(1);
  // Taken before the second dial so that the handle can be compared afterwards; a refused dial
  // must not overwrite the fields of the live connection.
  const DialFields before = fields();
  const size_t firstReports = reports(1).size();

  blocker->dial(DialCapture::callback, 2, kPhoneBook, u"home", u"home.example.com", kUser,
                kPassword);
  settle();

  const auto got = reports(2);
  // Exactly one report, under the second context. The refusal must not go to the callback context
  // of the connection that is up.
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(kRasCsDisconnected, got[0].state);
  EXPECT_EQ("home.example.com", got[0].phoneNumber);
  EXPECT_EQ(std::nullopt, got[0].localEndPoint);
  EXPECT_EQ(std::nullopt, got[0].remoteEndPoint);
  EXPECT_EQ(183u, got[0].error);
  EXPECT_EQ("Already connected", got[0].errorText);
  EXPECT_TRUE(traced(Level::kError, "attempting to dial while already connected"));

  // The first connection is untouched.
  EXPECT_EQ(1u, machine->callCount("RasDialW"));
  EXPECT_EQ(1u, machine->rasConnectionCount(kEntry));
  EXPECT_EQ(0u, machine->rasConnectionCount(u"home"));
  EXPECT_EQ(firstReports, reports(1).size());
  const DialFields after = fields();
  EXPECT_EQ(before.rasConnection, after.rasConnection);
  // Still the first dial's context, so further progress of that connection keeps reaching the host
  // under the number it expects.
  EXPECT_EQ(1u, after.context);
  EXPECT_EQ(u"office", after.entryName);
}

TEST_F(DialTest, ARefusedDialReportsTheCodesTextAndLeavesTheBlockerIdle) {
  // RasDialW itself returns 633 for this dial. The failure is then used up, since the dial with
  // context 10 below gets through.
  machine->failCall("RasDialW", 633, 0, 1);
  dialAndSettle(9);
  const std::string text = machineErrorText(*machine, 633);

  EXPECT_TRUE(traced(Level::kError, "Connection failed; err 633 (" + text + ")"));
  const auto got = reports(9);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(kRasCsDisconnected, got[0].state);
  EXPECT_EQ("vpn.example.com", got[0].phoneNumber);
  EXPECT_EQ(std::nullopt, got[0].localEndPoint);
  EXPECT_EQ(633u, got[0].error);
  EXPECT_EQ(text, got[0].errorText);
  // Handle, callback, context and entry name are all cleared, the state of a Blocker that has
  // never dialed. A remaining handle would make the next dial look like a second one.
  const DialFields after = fields();
  EXPECT_EQ(nullptr, after.rasConnection);
  EXPECT_EQ(nullptr, after.callback);
  EXPECT_EQ(0u, after.context);
  EXPECT_EQ(u"", after.entryName);

  // Late reports of the refused dial reach nobody.
  TraceCapture::instance().clear();
  // The return value tells whether the id was found among the registered connections: 0 here,
  // because the refused dial left no registration behind.
  EXPECT_EQ(0u, VpnConnection::handleDialProgress(BlockerInternals::instanceId(*blocker), 0,
                                                  nullptr, 0, kRasCsConnected, 0, 0));
  EXPECT_EQ(1u, reports(9).size());
  EXPECT_EQ(0u, countLinesStartingWith(Level::kEvent, "RasDialFunc2 callback."));

  // The Blocker can dial again.
  dialAndSettle(10);
  ASSERT_FALSE(reports(10).empty());
  EXPECT_EQ(kRasCsConnected, reports(10).back().state);
}

TEST_F(DialTest, ThePasswordIsNeverTraced) {
  dialAndSettle(1);  // accepted
  dial(2);           // already connected
  // Frees the Blocker, so that the following dials are not turned away for being already
  // connected.
  hangUp();
  dial(3, kEntry, u"");  // empty phone number
  machine->failCall("RasDialW", 633, 0, 1);
  dial(4);  // refused by the machine
  machine->setDialOutcome(691);
  dial(5);  // fails while dialing
  settle();
  ASSERT_FALSE(reports(5).empty());

  // Trace lines are narrow strings, so the password is converted before the search.
  const std::string password = narrow(kPassword);
  for (const auto& line : allLines()) EXPECT_EQ(std::string::npos, line.find(password)) << line;
}

// The task must overwrite the password it was given, whether the dial is accepted or refused, and
// must do so before it reports a refusal.
TEST_F(DialTest, TheTasksCopyOfThePasswordIsWipedOnEveryOutcome) {
  struct Outcome {
    const char* name;
    bool hangUpFirst;
    const char16_t* phone;
    const char16_t* entry;
    uint32_t dialFailure;
  };
  const std::u16string longEntry(257, u'e');
  // The order of the rows matters, because they share one Blocker. The first leaves it connected,
  // which the second needs; the third hangs up first, and the refusals after that leave it idle,
  // so the last two need no hang-up.
  const Outcome outcomes[] = {
      {"accepted", false, kPhone, kEntry, 0},
      {"already connected", false, kPhone, kEntry, 0},
      {"empty parameter", true, u"", kEntry, 0},
      {"parameter too long", false, kPhone, longEntry.c_str(), 0},
      {"refused by the machine", false, kPhone, kEntry, 633},
  };
  // Zeros of the password's full length: the characters must be overwritten in place, and a string
  // that was merely cleared to length zero would not match.
  const std::u16string wiped(std::u16string(kPassword).size(), u'\0');
  uintptr_t context = 0;
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    settle();  // no report of an earlier dial comes in meanwhile
    if (outcome.hangUpFirst) hangUp();
    if (outcome.dialFailure != 0) machine->failCall("RasDialW", outcome.dialFailure, 0, 1);
    // A fresh copy for each row, since the previous one has been zeroed.
    std::u16string password = kPassword;
    ++context;
    // A refusal tells the host on the worker, inside the task: by then the
    // password must be gone already.
    std::optional<bool> wipedWhenTold;
    // Reads the password at the moment of the report. The context check keeps out reports of
    // earlier dials.
    DialCapture::instance().setAction([&](const DialReport& report) {
      if (report.context == context && report.state == kRasCsDisconnected) {
        wipedWhenTold = password == wiped;
      }
    });
    // Calls the worker's own operation directly, with a string the test can still look at
    // afterwards. It has to run on the worker, since other threads are refused.
    onWorker([&] {
      BlockerInternals::dialConnection(*blocker, DialCapture::callback, context, kPhoneBook,
                                       outcome.entry, outcome.phone, kUser, password);
    });
    // The action refers to locals of this loop pass, so it must be gone before they are.
    DialCapture::instance().setAction(nullptr);
    EXPECT_EQ(wiped, password);
    // Stays empty if no disconnected report came in, and then the check after the task stands
    // alone.
    if (wipedWhenTold.has_value()) {
      EXPECT_TRUE(*wipedWhenTold);
    }
  }
}

TEST_F(DialTest, TwoBlockersDialIndependently) {
  Blocker second(nullptr, nullptr, 0, capturingCallbacks(), machine->platform());
  ASSERT_EQ(0u, second.initialize());
  ASSERT_NE(BlockerInternals::instanceId(*blocker), BlockerInternals::instanceId(second));

  dial(1);
  second.dial(DialCapture::callback, 2, kPhoneBook, u"home", u"home.example.com", kUser, kPassword);
  // An empty task queued behind the dial: once it has been handled, the second worker has run the
  // dial as well.
  ASSERT_EQ(0u, BlockerInternals::schedule(second, "test", Wait::kUntilHandled, [] {}));
  settle();

  ASSERT_FALSE(reports(1).empty());
  ASSERT_FALSE(reports(2).empty());
  EXPECT_EQ(kRasCsConnected, reports(1).back().state);
  EXPECT_EQ(kRasCsConnected, reports(2).back().state);
  for (const auto& report : reports(1)) EXPECT_EQ("vpn.example.com", report.phoneNumber);
  for (const auto& report : reports(2)) EXPECT_EQ("home.example.com", report.phoneNumber);
  EXPECT_EQ(1u, countLinesStartingWith(Level::kEvent,
                                       "attempting VPN connection to vpn.example"
                                       ".com as alice (connection id " +
                                           u8(BlockerInternals::instanceId(*blocker)) + ")"));
  EXPECT_EQ(1u, countLinesStartingWith(Level::kEvent,
                                       "attempting VPN connection to home.example"
                                       ".com as alice (connection id " +
                                           u8(BlockerInternals::instanceId(second)) + ")"));

  // Hanging up the first leaves the second connected and still reported.
  hangUp();
  EXPECT_EQ(0u, machine->rasConnectionCount(kEntry));
  EXPECT_EQ(1u, machine->rasConnectionCount(u"home"));
  EXPECT_EQ(u"home", dialFields(second).entryName);
  // From here one report is fed in for each id. The first must find no registration and add
  // nothing; the second must raise its own count by exactly one.
  const size_t firstCount = reports(1).size();
  const size_t secondCount = reports(2).size();
  EXPECT_EQ(0u, VpnConnection::handleDialProgress(BlockerInternals::instanceId(*blocker), 0,
                                                  nullptr, 0, kRasCsConnected, 0, 0));
  EXPECT_EQ(1u, VpnConnection::handleDialProgress(BlockerInternals::instanceId(second), 0, nullptr,
                                                  0, kRasCsConnected, 0, 0));
  EXPECT_EQ(firstCount, reports(1).size());
  EXPECT_EQ(secondCount + 1, reports(2).size());

  EXPECT_TRUE(second.uninitialize());
}

}  // namespace
}  // namespace ostra::testing
