/*
 * Tests dialling, status queries, hang-ups, enumeration and error texts of the simulated machine's
 * remote access calls. A dial reports its progress to a notifier that gets no context pointer, so
 * the notifier finds the running test's recorder through a global that the fixture sets and
 * clears. Each report is stored together with what a status query made inside the callback
 * answered. Tests call settle() to have outstanding reports delivered before they read the
 * recorder, and move the simulated clock to let a delayed hang-up finish.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kErrorInvalidSize = 632;
constexpr uint32_t kWmRasDialEvent = 0xCCCD;
constexpr uint32_t kErrorAuthenticationFailure = 691;

// One call of the notifier: its arguments, then the connection's status as seen at that moment.
// The notifier fills it by position, so a new or moved member needs the same change in that
// initializer.
struct Report {
  uintptr_t callbackId;
  Handle connection;
  uint32_t message;
  uint32_t state;
  uint32_t error;
  // What a status query inside the callback answered.
  uint32_t statusResult;
  uint32_t statusState;
  std::u16string phoneNumber;
  uint32_t localType;
  uint8_t local[4];
  uint8_t remote[4];
  bool onCallersThread;
};

// The dial notifier has no context; one recorder per test.
struct DialRecorder {
  SimulatedMachine* machine = nullptr;
  // Taken when the fixture is built, which happens on the test's own thread, so that a report can
  // tell whether it ran there.
  std::thread::id caller = std::this_thread::get_id();
  // Guards reports, which the notifier appends to from another thread. Tests read the list without
  // it once settle() has returned.
  std::mutex mutex;
  std::vector<Report> reports;
  size_t stopAfter = 0;    // answer 0 from this report on (0: never)
  size_t hangUpAfter = 0;  // hang up inside this report (0: never)
};
// Points to the running test's recorder from SetUp to TearDown. As there is just one, dials of two
// fixtures cannot be recorded at the same time.
DialRecorder* recorder = nullptr;

// Records the report and decides whether more should follow: 1 goes on, 0 ends the reports. It
// dereferences the global recorder, so no report may arrive outside a test.
uint32_t notifier(uintptr_t callbackId, uint32_t, Handle connection, uint32_t message,
                  uint32_t state, uint32_t error, uint32_t) {
  Report report{callbackId, connection, message, state, error, 0, 0, {}, 0, {}, {}, false};
  RasConnStatus status;
  // The query takes its record version from dwSize, so this has to be set before the call.
  status.dwSize = kRasConnStatusSize;
  report.statusResult = recorder->machine->RasGetConnectStatusW(connection, &status);
  report.statusState = status.rasconnstate;
  report.phoneNumber = status.szPhoneNumber;
  report.localType = status.localEndPoint.dwType;
  std::copy(status.localEndPoint.addr, status.localEndPoint.addr + 4, report.local);
  std::copy(status.remoteEndPoint.addr, status.remoteEndPoint.addr + 4, report.remote);
  report.onCallersThread = std::this_thread::get_id() == recorder->caller;
  size_t count;
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->reports.push_back(report);
    count = recorder->reports.size();
  }
  // Done after the lock is released, so the machine is not called with the recorder's mutex held.
  // The count was taken under the lock and starts at 1, so a hangUpAfter of 0 matches no report
  // and a 3 matches the third alone.
  if (count == recorder->hangUpAfter) recorder->machine->RasHangUpW(connection);
  if (recorder->stopAfter != 0 && count >= recorder->stopAfter) return 0;
  // A report with an error is the last of its dial, so it is answered with 0.
  return error == 0 ? 1 : 0;
}

class RemoteAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dials.machine = &machine;
    recorder = &dials;
  }
  void TearDown() override {
    // Outstanding reports are delivered while the recorder is still set. With the two steps
    // swapped, a late report would dereference a null pointer.
    machine.settle();
    recorder = nullptr;
  }

  // Starts a dial with fixed texts and callback id 42 and returns RasDialW's result. The reports
  // come later, so callers settle before they look at them. A size other than the full one lets a
  // test pass an earlier or an unknown version of the record.
  uint32_t dial(Handle* connection, const char16_t* entryName = u"Office VPN",
                uint32_t size = kRasDialParamsSize) {
    RasDialParams params;
    params.dwSize = size;
    // copy() writes no terminator and at most the given number of characters, so the end of each
    // text depends on what the fresh record already holds there.
    std::u16string(entryName).copy(params.szEntryName, kRasMaxEntryName);
    std::u16string(u"vpn.example.com").copy(params.szPhoneNumber, kRasMaxPhoneNumber);
    std::u16string(u"user").copy(params.szUserName, kUnLen);
    params.dwCallbackId = 42;
    return machine.RasDialW(u"phonebook.pbk", params, kRasNotifierRasDialFunc2, &notifier,
                            connection);
  }

  // Queries with a full-size record and returns the result code. A record passed by the caller is
  // reset first, so nothing from an earlier query can be taken for an answer of this one.
  uint32_t status(Handle connection, RasConnStatus* out = nullptr) {
    RasConnStatus local;
    RasConnStatus& s = out == nullptr ? local : *out;
    s = RasConnStatus();
    s.dwSize = kRasConnStatusSize;
    return machine.RasGetConnectStatusW(connection, &s);
  }

  SimulatedMachine machine;
  // Declared after the machine and so destroyed before it, which is one more reason why TearDown
  // must leave no report outstanding.
  DialRecorder dials;
};

TEST_F(RemoteAccessTest, ASuccessfulDialReportsItsStatesUpToConnected) {
  Handle connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  ASSERT_NE(nullptr, connection);
  // The returned number must match the reports recorded, so none is lost or counted twice.
  const uint32_t delivered = machine.settle();
  ASSERT_GE(dials.reports.size(), 4u);
  EXPECT_EQ(dials.reports.size(), delivered);
  EXPECT_EQ(0u, dials.reports.front().state);  // RASCS_OpenPort
  EXPECT_EQ(kRasCsConnected, dials.reports.back().state);
  uint32_t previous = 0;
  for (const Report& report : dials.reports) {
    EXPECT_EQ(42u, report.callbackId);
    EXPECT_EQ(connection, report.connection);
    EXPECT_EQ(kWmRasDialEvent, report.message);
    EXPECT_EQ(0u, report.error);
    // States may repeat but not go back, starting from 0.
    EXPECT_GE(report.state, previous);
    previous = report.state;
    EXPECT_FALSE(report.onCallersThread);
    // The status inside the callback already shows the reported state.
    EXPECT_EQ(0u, report.statusResult);
    EXPECT_EQ(report.state, report.statusState);
    EXPECT_EQ(u"vpn.example.com", report.phoneNumber);
    EXPECT_EQ(kRasTunnelEndpointIpv4, report.localType);
    EXPECT_EQ((std::vector<uint8_t>{192, 0, 2, 10}),
              std::vector<uint8_t>(report.local, report.local + 4));
    EXPECT_EQ((std::vector<uint8_t>{198, 51, 100, 1}),
              std::vector<uint8_t>(report.remote, report.remote + 4));
  }
  EXPECT_EQ(1u, machine.count("rasConnections"));
  EXPECT_EQ(1u, machine.rasConnectionCount(u"Office VPN"));
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
  EXPECT_EQ(0u, machine.count("rasConnections"));
  // Hanging up removes the connection at once when no delay is set, and its handle is refused from
  // then on.
  EXPECT_EQ(kErrorInvalidHandle, status(connection));
}

TEST_F(RemoteAccessTest, AFailingDialEndsWithAReportOfTheOutcome) {
  machine.setDialOutcome(kErrorAuthenticationFailure);
  Handle connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  machine.settle();
  ASSERT_GE(dials.reports.size(), 2u);
  // Checks all but the last report, which alone carries the error. Writing the bound as i + 1
  // keeps the unsigned arithmetic from wrapping if the list is empty.
  for (size_t i = 0; i + 1 < dials.reports.size(); ++i) EXPECT_EQ(0u, dials.reports[i].error);
  EXPECT_EQ(kErrorAuthenticationFailure, dials.reports.back().error);
  EXPECT_NE(kRasCsConnected, dials.reports.back().state);
  // The connection stays until it is hung up, telling its error.
  RasConnStatus s;
  ASSERT_EQ(0u, status(connection, &s));
  EXPECT_EQ(kErrorAuthenticationFailure, s.dwError);
  EXPECT_EQ(1u, machine.rasConnectionCount(nullptr));
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
  EXPECT_EQ(0u, machine.rasConnectionCount(nullptr));

  // Outcome 0 again: the next dial connects.
  machine.setDialOutcome(0);
  // Nothing is outstanding after the settle above, so the list can be cleared without the lock.
  dials.reports.clear();
  connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  machine.settle();
  EXPECT_EQ(kRasCsConnected, dials.reports.back().state);
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
}

TEST_F(RemoteAccessTest, ReportsStopWhenTheNotifierSaysSoOrTheConnectionIsHungUp) {
  const struct {
    size_t stopAfter;
    size_t hangUpAfter;
  } cases[] = {{2, 0}, {0, 3}, {1, 0}};
  for (const auto& c : cases) {
    dials.reports.clear();
    dials.stopAfter = c.stopAfter;
    dials.hangUpAfter = c.hangUpAfter;
    Handle connection = nullptr;
    ASSERT_EQ(0u, dial(&connection));
    machine.settle();
    // One of the two numbers is 0 in each case, so their sum is the number of reports expected: 2,
    // 3 and 1.
    EXPECT_EQ(c.stopAfter + c.hangUpAfter, dials.reports.size());
    // The result is not checked because in the second case the notifier has already hung the
    // connection up. In the other two the connection is still there and has to go before the final
    // count.
    machine.RasHangUpW(connection);
  }
  EXPECT_EQ(0u, machine.count("rasConnections"));
}

TEST_F(RemoteAccessTest, AHungUpDialReportsNothingMore) {
  Handle connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
  size_t reportsBefore;
  {
    // No settle has run yet, so a report may be arriving at this moment and the size has to be
    // read under the lock.
    std::lock_guard<std::mutex> lock(dials.mutex);
    reportsBefore = dials.reports.size();
  }
  machine.settle();
  // A report may already be on its way when the hang-up is made, as on the
  // real platform; nothing follows it.
  EXPECT_LE(dials.reports.size(), reportsBefore + 1);
}

TEST_F(RemoteAccessTest, DialParametersAreChecked) {
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  Handle connection = nullptr;
  // The record has a valid size and the handle is null, so the notifier type 1 is what gets the
  // call refused. The calls below likewise spoil one argument at a time.
  EXPECT_EQ(kErrorInvalidParameter, machine.RasDialW(nullptr, params, 1, &notifier, &connection));
  EXPECT_EQ(kErrorInvalidParameter,
            machine.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, nullptr, &connection));
  // The caller's handle must be null before the call.
  Handle stale = reinterpret_cast<Handle>(uintptr_t{0x44});
  EXPECT_EQ(kErrorInvalidParameter,
            machine.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, &notifier, &stale));
  params.dwSize = kRasDialParamsSize + 4;
  EXPECT_EQ(kErrorInvalidSize,
            machine.RasDialW(nullptr, params, kRasNotifierRasDialFunc2, &notifier, &connection));
  // The refused calls wrote no handle, left no connection behind and queued no report.
  EXPECT_EQ(nullptr, connection);
  EXPECT_EQ(0u, machine.count("rasConnections"));
  EXPECT_EQ(0u, machine.settle());
}

TEST_F(RemoteAccessTest, AHangUpTakesItsDelayInSimulatedTime) {
  machine.setHangUpDelay(500);
  Handle connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  machine.settle();
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
  EXPECT_EQ(0u, machine.RasHangUpW(connection));  // still ending
  machine.advanceClock(400);
  // While the hang-up is still running its delay, the connection answers queries and is counted
  // like any other.
  EXPECT_EQ(0u, status(connection));  // moves the clock by 1 ms
  EXPECT_EQ(1u, machine.rasConnectionCount(u"Office VPN"));
  // 400 ms, the 1 ms of the status query and these 99 ms make exactly the 500 ms of the delay, so
  // the connection is gone at the next call.
  machine.advanceClock(99);
  EXPECT_EQ(kErrorInvalidHandle, status(connection));
  EXPECT_EQ(kErrorInvalidHandle, machine.RasHangUpW(connection));
  EXPECT_EQ(0u, machine.rasConnectionCount(u"Office VPN"));
}

TEST_F(RemoteAccessTest, PollingTheStatusWithoutSleepingStillReachesATimeLimit) {
  // Far longer than the 3000 ms polled below, so the connection stays valid for the whole loop.
  machine.setHangUpDelay(60000);
  const uint32_t handle = machine.addRasConnection(u"Other");
  const Handle connection = reinterpret_cast<Handle>(static_cast<uintptr_t>(handle));
  ASSERT_EQ(0u, machine.RasHangUpW(connection));
  const uint64_t start = machine.GetTickCount64();
  uint32_t queries = 0;
  // Each status query moves the clock by 1 ms, so the loop ends although nothing sleeps. Reading
  // the tick count does not move it, which is why exactly 3000 queries fit.
  while (machine.GetTickCount64() - start < 3000) {
    ASSERT_EQ(0u, status(connection));
    ++queries;
  }
  EXPECT_EQ(3000u, queries);
}

TEST_F(RemoteAccessTest, StatusNeedsItsSize) {
  Handle connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  machine.settle();
  RasConnStatus s;
  s.dwSize = kRasConnStatusSize + 4;
  EXPECT_EQ(kErrorInvalidSize, machine.RasGetConnectStatusW(connection, &s));
  // The size is right here, so the error is about the handle, which names no connection.
  EXPECT_EQ(kErrorInvalidHandle, status(reinterpret_cast<Handle>(uintptr_t{12345})));
  EXPECT_EQ(kErrorInvalidHandle, machine.RasHangUpW(reinterpret_cast<Handle>(uintptr_t{12345})));
  // The refused queries have not harmed the connection, which can still be hung up.
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
}

TEST_F(RemoteAccessTest, EnumerationAsksForABufferOfEveryConnection) {
  uint32_t bytes = kRasConnSize;
  // Starts at 9, so that the 0 below must have been written by the call.
  uint32_t count = 9;
  std::vector<RasConn> buffer(1);
  buffer[0].dwSize = kRasConnSize;
  ASSERT_EQ(0u, machine.RasEnumConnectionsW(buffer.data(), &bytes, &count));
  EXPECT_EQ(0u, count);

  const uint32_t first = machine.addRasConnection(u"Office VPN");
  const uint32_t second = machine.addRasConnection(u"office vpn");
  const uint32_t third = machine.addRasConnection(u"Office VPN");
  // Names are compared whole and by case: "office vpn" is counted apart, and "Office" matches
  // neither. A null name counts all connections.
  EXPECT_EQ(2u, machine.rasConnectionCount(u"Office VPN"));
  EXPECT_EQ(1u, machine.rasConnectionCount(u"office vpn"));
  EXPECT_EQ(0u, machine.rasConnectionCount(u"Office"));
  EXPECT_EQ(3u, machine.rasConnectionCount(nullptr));

  // The buffer has room for one record but there are three connections. The call fails and writes
  // the size needed for all of them, 3 * kRasConnSize, which the test then uses to grow the
  // buffer.
  ASSERT_EQ(kErrorBufferTooSmall, machine.RasEnumConnectionsW(buffer.data(), &bytes, &count));
  EXPECT_EQ(3 * kRasConnSize, bytes);
  buffer.resize(bytes / kRasConnSize);
  // The buffer is large enough by now, so the refusal comes from the first record's dwSize alone.
  buffer[0].dwSize = 0;
  EXPECT_EQ(kErrorInvalidSize, machine.RasEnumConnectionsW(buffer.data(), &bytes, &count));
  buffer[0].dwSize = kRasConnSize;
  ASSERT_EQ(0u, machine.RasEnumConnectionsW(buffer.data(), &bytes, &count));
  ASSERT_EQ(3u, count);
  // Connections are listed in the order in which they were added.
  const uint32_t handles[] = {first, second, third};
  const char16_t* names[] = {u"Office VPN", u"office vpn", u"Office VPN"};
  for (uint32_t i = 0; i < count; ++i) {
    // The caller set dwSize in the first record only; the call fills it in for the others.
    EXPECT_EQ(kRasConnSize, buffer[i].dwSize);
    EXPECT_EQ(handles[i], reinterpret_cast<uintptr_t>(buffer[i].hrasconn));
    EXPECT_EQ(std::u16string(names[i]), buffer[i].szEntryName);
  }
}

// Each record is taken in every documented version, by its dwSize, and in
// no other size (ERROR_INVALID_SIZE).
TEST_F(RemoteAccessTest, EveryDocumentedSizeOfARecordIsTakenAndNoOther) {
  // This connection and the one dialled next are the two that each accepted enumeration below must
  // count.
  machine.addRasConnection(u"Office VPN");
  Handle connected = nullptr;
  ASSERT_EQ(0u, dial(&connected));
  machine.settle();
  const struct {
    const char* record;
    uint32_t size;
    bool documented;
  } cases[] = {
      {"RASDIALPARAMSW", kRasDialParamsSizeToDomain, true},
      {"RASDIALPARAMSW", kRasDialParamsSizeToCallbackId, true},
      {"RASDIALPARAMSW", kRasDialParamsSize, true},
      {"RASDIALPARAMSW", kRasDialParamsSizeToDomain + 4, false},
      {"RASDIALPARAMSW", kRasDialParamsSize + 4, false},
      {"RASDIALPARAMSW", 0, false},
      {"RASCONNSTATUSW", kRasConnStatusSizeToDeviceName, true},
      {"RASCONNSTATUSW", kRasConnStatusSizeToPhoneNumber, true},
      {"RASCONNSTATUSW", kRasConnStatusSize, true},
      {"RASCONNSTATUSW", kRasConnStatusSizeToPhoneNumber - 4, false},
      {"RASCONNSTATUSW", kRasConnStatusSize + 4, false},
      {"RASCONNW", kRasConnSizeToDeviceName, true},
      {"RASCONNW", kRasConnSizeToSubEntry, true},
      {"RASCONNW", kRasConnSizeToGuidEntry, true},
      {"RASCONNW", kRasConnSizeToLuid, true},
      {"RASCONNW", kRasConnSize, true},
      {"RASCONNW", kRasConnSizeToDeviceName + 4, false},
      {"RASCONNW", kRasConnSize + 4, false},
  };
  for (const auto& c : cases) {
    const std::string record = c.record;
    uint32_t result = 0;
    if (record == "RASDIALPARAMSW") {
      Handle connection = nullptr;
      result = dial(&connection, u"Office VPN", c.size);
      // An accepted dial is hung up right away, or it would raise the count of two that the
      // enumeration cases expect. A refused one leaves nothing to hang up.
      if (result == 0) {
        EXPECT_EQ(0u, machine.RasHangUpW(connection));
      }
    } else if (record == "RASCONNSTATUSW") {
      // The fixture's status() sets the full size itself, so the record is built here to pass the
      // size under test.
      RasConnStatus status;
      status.dwSize = c.size;
      result = machine.RasGetConnectStatusW(connected, &status);
    } else {
      std::vector<RasConn> buffer(2);
      buffer[0].dwSize = c.size;
      // Room for two records of the tested size, so an accepted size cannot fail for lack of
      // space.
      uint32_t bytes = 2 * c.size;
      uint32_t count = 0;
      result = machine.RasEnumConnectionsW(buffer.data(), &bytes, &count);
      if (result == 0) {
        EXPECT_EQ(2u, count) << c.size;
      }
    }
    EXPECT_EQ(c.documented ? 0u : kErrorInvalidSize, result) << c.record << " of " << c.size;
  }
  machine.settle();
  EXPECT_EQ(0u, machine.RasHangUpW(connected));
}

// A record of an earlier version has only its own members read or written:
// a dial's callback id from the second RASDIALPARAMSW on, a status's phone
// number from the second RASCONNSTATUSW on and its endpoints in the third;
// an enumeration counts its bytes in entries of the first record's size.
TEST_F(RemoteAccessTest, ARecordOfAnEarlierVersionHasOnlyItsOwnMembersReadOrWritten) {
  for (const uint32_t size : {kRasDialParamsSizeToDomain, kRasDialParamsSizeToCallbackId}) {
    dials.reports.clear();
    Handle connection = nullptr;
    ASSERT_EQ(0u, dial(&connection, u"Office VPN", size));
    machine.settle();
    ASSERT_FALSE(dials.reports.empty());
    // dial() sets the id to 42 both times, but the shortest record ends before that member, so the
    // notifier gets 0.
    EXPECT_EQ(size == kRasDialParamsSizeToDomain ? 0u : 42u, dials.reports.front().callbackId);
    EXPECT_EQ(0u, machine.RasHangUpW(connection));
  }

  Handle connection = nullptr;
  ASSERT_EQ(0u, dial(&connection));
  machine.settle();
  const struct {
    uint32_t size;
    bool phoneNumber;
    bool endpoints;
  } statuses[] = {
      {kRasConnStatusSizeToDeviceName, false, false},
      {kRasConnStatusSizeToPhoneNumber, true, false},
      {kRasConnStatusSize, true, true},
  };
  for (const auto& c : statuses) {
    RasConnStatus status;
    status.dwSize = c.size;
    // Two marks, a phone number of "?" and an endpoint type of 99, show whether the call wrote
    // past the version it was given: a mark that survives was left alone.
    status.szPhoneNumber[0] = u'?';
    status.localEndPoint.dwType = 99;
    ASSERT_EQ(0u, machine.RasGetConnectStatusW(connection, &status));
    EXPECT_EQ(c.size, status.dwSize);
    EXPECT_EQ(kRasCsConnected, status.rasconnstate) << c.size;
    EXPECT_EQ(u"WAN Miniport (IKEv2)", std::u16string(status.szDeviceName)) << c.size;
    // The shortest record keeps the "?"; the two longer ones get the number that was dialled.
    EXPECT_EQ(c.phoneNumber ? u"vpn.example.com" : u"?", std::u16string(status.szPhoneNumber))
        << c.size;
    EXPECT_EQ(c.endpoints ? kRasTunnelEndpointIpv4 : 99u, status.localEndPoint.dwType) << c.size;
  }

  machine.addRasConnection(u"Other");
  std::vector<RasConn> buffer(1);
  buffer[0].dwSize = kRasConnSizeToDeviceName;
  uint32_t bytes = kRasConnSizeToDeviceName;
  uint32_t count = 0;
  // Two connections exist, the dialled one and this one, and there is room for one. The size asked
  // for is twice the short record's, not twice kRasConnSize.
  ASSERT_EQ(kErrorBufferTooSmall, machine.RasEnumConnectionsW(buffer.data(), &bytes, &count));
  EXPECT_EQ(2 * kRasConnSizeToDeviceName, bytes);
  buffer.resize(2);
  ASSERT_EQ(0u, machine.RasEnumConnectionsW(buffer.data(), &bytes, &count));
  ASSERT_EQ(2u, count);
  // The second entry is found at buffer[1], a whole RasConn further on, although the byte count is
  // in units of the short size.
  EXPECT_EQ(kRasConnSizeToDeviceName, buffer[1].dwSize);
  EXPECT_EQ(u"Other", std::u16string(buffer[1].szEntryName));
  EXPECT_EQ(0u, machine.RasHangUpW(connection));
}

TEST_F(RemoteAccessTest, ErrorTexts) {
  char16_t buffer[2048] = {};
  ASSERT_EQ(0u, machine.RasGetErrorStringW(kErrorAuthenticationFailure, buffer, 2048));
  EXPECT_EQ(u"Access was denied because the username and/or password was invalid on the domain.",
            std::u16string(buffer));
  ASSERT_EQ(0u, machine.RasGetErrorStringW(12345, buffer, 2048));
  EXPECT_EQ(u"Remote access error 12345", std::u16string(buffer));
  // The text has 25 characters, so 25 leaves no room for the terminator and 26 is the smallest
  // buffer that works.
  EXPECT_EQ(kErrorInsufficientBuffer, machine.RasGetErrorStringW(12345, buffer, 25));
  EXPECT_EQ(0u, machine.RasGetErrorStringW(12345, buffer, 26));
}

}  // namespace
}  // namespace ostra::testing
