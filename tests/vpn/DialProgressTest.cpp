// What the dial hands the platform and how progress reports are turned into
// host reports, against a remote-access client whose answers the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "vpn/ScriptedRemoteAccess.h"
#include "vpn/VpnFixture.h"

namespace ostra::testing {
namespace {

// An arbitrary non-null value that the tests only compare; null stands for having no connection.
const Handle kConnection = reinterpret_cast<Handle>(static_cast<uintptr_t>(0x7700));

// Reads up to the first NUL or the end of the array, whichever comes first, so a field filled to
// its last unit is not overrun.
template <size_t N>
std::u16string field(const char16_t (&text)[N]) {
  size_t length = 0;
  while (length < N && text[length] != 0) ++length;
  return std::u16string(text, length);
}

// Copies at most N - 1 units and writes no terminator, so the target must hold zeros behind the
// text. Setting a shorter text over a longer one would leave the old tail in place.
template <size_t N>
void setField(char16_t (&target)[N], const std::u16string& text) {
  text.copy(target, N - 1);
}

// Runs a Blocker on a simulated machine in which only remote access is replaced by the scripted
// client. Each test sets that client's answers, dials, and then plays the platform's part by
// calling the notifier.
class DialProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::instance().clear();
    DialCapture::instance().clear();
    machine = std::make_unique<SimulatedMachine>();
    // The platform is put together from the machine and the scripted client, and the Blocker from
    // the platform, so this order of construction matters.
    platform = std::make_unique<Platform>(
        Platform{*machine, *machine, *machine, *machine, *machine, remoteAccess, *machine});
    blocker = std::make_unique<Blocker>(nullptr, nullptr, 0, capturingCallbacks(), *platform);
    ASSERT_EQ(0u, blocker->initialize());
    remoteAccess.dialConnection = kConnection;
    remoteAccess.status.dwSize = kRasConnStatusSize;
    setField(remoteAccess.status.szPhoneNumber, u"203.0.113.9");
  }

  // The test body has returned by now, and locals that its actions captured by reference are gone.
  // The Blocker is shut down and destroyed before the machine it works on.
  void TearDown() override {
    DialCapture::instance().clear();
    EXPECT_TRUE(blocker->uninitialize());
    blocker.reset();
    machine.reset();
  }

  // The dial runs as a task, so an empty task is queued behind it and waited for. Once that one is
  // handled, the dial task has finished too and its results can be read.
  void dialAndWait(uintptr_t context) {
    blocker->dial(DialCapture::callback, context, kPhoneBook, kEntry, kPhone, kUser, kPassword);
    ASSERT_EQ(0u, BlockerInternals::schedule(*blocker, "test", Wait::kUntilHandled, [] {}));
  }

  // This thread stands in for the platform's notification thread.
  uint32_t notify(uint32_t state, uint32_t error = 0, uint32_t extendedError = 0) {
    // The notifier is the one handed over with the dial, so a dial has to come first. The result
    // tells the platform whether to continue: 1 for more notifications, 0 for none.
    return remoteAccess.notifier(BlockerInternals::instanceId(*blocker), 0, kConnection, 0, state,
                                 error, extendedError);
  }

  std::vector<std::string> lines(Level level) { return TraceCapture::instance().lines(level); }

  // Declared before the other members and therefore destroyed after them, so it outlives the
  // platform and the Blocker that use it.
  ScriptedRemoteAccess remoteAccess;
  std::unique_ptr<SimulatedMachine> machine;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Blocker> blocker;
};

TEST_F(DialProgressTest, TheDialPassesItsTextsAndConnectionIdToThePlatform) {
  dialAndWait(1);
  const RasDialParams& params = remoteAccess.dialParams;
  EXPECT_EQ(kPhoneBook, remoteAccess.phoneBook);
  EXPECT_EQ(kRasNotifierRasDialFunc2, remoteAccess.notifierType);
  EXPECT_EQ(kRasDialParamsSize, params.dwSize);
  // The platform gives this id back as the first argument of each RasDialFunc2 call, which is how
  // a notification finds its Blocker.
  EXPECT_EQ(BlockerInternals::instanceId(*blocker), params.dwCallbackId);
  EXPECT_EQ(kEntry, field(params.szEntryName));
  EXPECT_EQ(kPhone, field(params.szPhoneNumber));
  EXPECT_EQ(kUser, field(params.szUserName));
  EXPECT_EQ(kPassword, field(params.szPassword));
  EXPECT_EQ(u"", field(params.szCallbackNumber));
  EXPECT_EQ(u"", field(params.szDomain));
  EXPECT_EQ(0u, params.dwSubEntry);
  EXPECT_EQ(0u, params.dwIfIndex);
  EXPECT_EQ(kConnection, dialFields(*blocker).rasConnection);
}

// One tunnel address as the platform reports it, with the text the host should get. The type alone
// decides how the bytes are read.
struct EndpointCase {
  const char* name;
  uint32_t type;
  std::vector<uint8_t> address;
  const char* text;
};

TEST_F(DialProgressTest, TunnelEndpointsBecomeTheirAddressTexts) {
  // The last two cases carry the same valid IPv4 bytes as the first. With a type that is neither
  // IPv4 nor IPv6 they still give an empty text.
  const EndpointCase cases[] = {
      {"IPv4", kRasTunnelEndpointIpv4, {192, 0, 2, 1}, "192.0.2.1"},
      {"IPv6",
       kRasTunnelEndpointIpv6,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       "2001:db8::1"},
      {"unknown type", 0, {192, 0, 2, 1}, ""},
      {"other type", 3, {192, 0, 2, 1}, ""},
  };
  // One dial serves all the cases, so the captured reports are cleared in each round to keep the
  // count at one.
  dialAndWait(1);
  for (const EndpointCase& endpoint : cases) {
    SCOPED_TRACE(endpoint.name);
    DialCapture::instance().clear();
    // Starts from a zeroed endpoint, because an IPv4 case writes only 4 bytes and would otherwise
    // keep 12 bytes of an earlier IPv6 address.
    remoteAccess.status.localEndPoint = RasTunnelEndpoint{};
    remoteAccess.status.localEndPoint.dwType = endpoint.type;
    std::memcpy(remoteAccess.status.localEndPoint.addr, endpoint.address.data(),
                endpoint.address.size());
    remoteAccess.status.remoteEndPoint = remoteAccess.status.localEndPoint;

    EXPECT_EQ(1u, notify(kRasCsConnected));

    const auto got = DialCapture::instance().reports();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1u, got[0].context);
    EXPECT_EQ(kRasCsConnected, got[0].state);
    EXPECT_EQ("203.0.113.9", got[0].phoneNumber);
    EXPECT_EQ(endpoint.text, got[0].localEndPoint);
    EXPECT_EQ(endpoint.text, got[0].remoteEndPoint);
    EXPECT_EQ("", got[0].errorText);
  }
  // The platform recognizes the structure's version by its size field, so every status query must
  // have set it beforehand.
  for (uint32_t size : remoteAccess.statusSizes) EXPECT_EQ(kRasConnStatusSize, size);
}

TEST_F(DialProgressTest, AReportWhoseStatusQueryFailsStillReachesTheHost) {
  dialAndWait(1);
  // The scripted status still holds the phone number from SetUp. The empty texts below show that
  // nothing is taken from it once the query fails, while the state comes from the notification
  // itself.
  remoteAccess.statusResult = kErrorInvalidHandle;
  EXPECT_EQ(1u, notify(5));
  const auto got = DialCapture::instance().reports();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(5u, got[0].state);
  EXPECT_EQ("", got[0].phoneNumber);
  EXPECT_EQ("", got[0].localEndPoint);
  EXPECT_EQ("", got[0].remoteEndPoint);
}

TEST_F(DialProgressTest, AHostCallbackThatThrowsLosesOnlyItsReport) {
  dialAndWait(1);
  // Throws for state 2 only, so the report for state 3 shows that later ones still arrive.
  DialCapture::instance().setAction([](const DialReport& report) {
    if (report.state == 2) throw std::runtime_error("host dial-status callback");
  });
  // Nothing reaches the platform's thread, and the notifications go on.
  uint32_t goOn = 0;
  EXPECT_NO_THROW(goOn = notify(2));
  EXPECT_EQ(1u, goOn);
  EXPECT_EQ(1u, notify(3));
  const auto got = DialCapture::instance().reports();
  // Both reports are counted, because the capture records a report before it runs the action that
  // throws.
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(3u, got[1].state);
}

TEST_F(DialProgressTest, AnErrorReportCarriesItsTextAndStopsTheNotifications) {
  dialAndWait(1);
  // 691 is the error and 7 the extended error. The event line prints the error in hex as well:
  // 0x2b3 = 2 * 256 + 11 * 16 + 3 = 691.
  EXPECT_EQ(0u, notify(3, 691, 7));

  const std::string thread = std::to_string(machine->GetCurrentThreadId());
  const std::string id = std::to_string(BlockerInternals::instanceId(*blocker));
  const auto events = lines(Level::kEvent);
  // Searched for among the events, since the dial traces others; the error lines below are
  // compared as a complete list.
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                    "RasDialFunc2 callback.  threadid " + thread + "; id " + id +
                                        "; State: 3; Error: 0x2b3 (691)"));
  EXPECT_EQ(std::vector<std::string>{"RasDialFunc2: error: 691 (error 691)"}, lines(Level::kError));
  const auto got = DialCapture::instance().reports();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(691u, got[0].error);
  EXPECT_EQ(7u, got[0].extendedError);
  EXPECT_EQ("error 691", got[0].errorText);
  // The callback changes nothing: the host is expected to hang up.
  EXPECT_EQ(kConnection, dialFields(*blocker).rasConnection);
}

TEST_F(DialProgressTest, ARefusedDialThatLeftAHandleHangsItUpBeforeTellingTheHost) {
  // RasDialW can fail and still return a handle, which stays open until it is hung up.
  remoteAccess.dialResult = 633;
  remoteAccess.dialConnection = kConnection;
  // The hang-up fails as well, yet the connection must still be cleared and the host told.
  remoteAccess.hangUpResult = kErrorInvalidHandle;
  // Holds how many hang-ups had been made when the host was told. It would stay 0 if the report
  // came first.
  size_t hungUpWhenTold = 0;
  DialCapture::instance().setAction(
      [&](const DialReport&) { hungUpWhenTold = remoteAccess.hungUp.size(); });
  dialAndWait(4);

  EXPECT_EQ(std::vector<Handle>{kConnection}, remoteAccess.hungUp);
  EXPECT_EQ(1u, hungUpWhenTold);
  EXPECT_EQ(std::vector<std::string>{"Connection failed; err 633 (error 633)"},
            lines(Level::kError));
  const auto events = lines(Level::kEvent);
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                    "disconnecting connection id " +
                                        std::to_string(BlockerInternals::instanceId(*blocker))));
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "Disconnect complete"));
  const auto got = DialCapture::instance().reports();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(kRasCsDisconnected, got[0].state);
  EXPECT_EQ("vpn.example.com", got[0].phoneNumber);
  // No value at all, unlike the empty text that a progress report carries when its endpoint is
  // unknown.
  EXPECT_EQ(std::nullopt, got[0].localEndPoint);
  EXPECT_EQ(633u, got[0].error);
  EXPECT_EQ("error 633", got[0].errorText);
  const DialFields after = dialFields(*blocker);
  EXPECT_EQ(nullptr, after.rasConnection);
  EXPECT_EQ(nullptr, after.callback);
  EXPECT_EQ(u"", after.entryName);

  // A late notification for the ended dial is answered with 0 and adds no report.
  EXPECT_EQ(0u, notify(kRasCsConnected));
  EXPECT_EQ(1u, DialCapture::instance().reports().size());
}

// The dial's own RASDIALPARAMSW and the task's password are inspected while
// the dial task is still inside its frame: RasGetErrorStringW comes after the
// refused RasDialW, before the host is told.
TEST_F(DialProgressTest, TheParametersAndThePasswordAreWipedAsSoonAsTheDialReturns) {
  remoteAccess.dialResult = 633;
  // Without a handle there is nothing to hang up, so the error text is fetched directly after the
  // refusal.
  remoteAccess.dialConnection = nullptr;
  std::u16string password = kPassword;
  bool paramsWiped = false;
  bool passwordWiped = false;
  // Runs inside the dial task, the only time when liveParams still points to a living structure.
  // Both flags start as false, so the test also fails if this hook is never called.
  remoteAccess.onErrorString = [&] {
    const auto* bytes = reinterpret_cast<const unsigned char*>(remoteAccess.liveParams);
    // Every byte has to be zero, the size field and any padding included, not just the password.
    paramsWiped = std::all_of(bytes, bytes + sizeof(RasDialParams),
                              [](unsigned char byte) { return byte == 0; });
    passwordWiped = password == std::u16string(password.size(), u'\0');
  };
  // The task works on the test's own password string, so the wipe can be seen here. Waiting for
  // the task keeps the captured locals alive while it runs.
  ASSERT_EQ(0u, BlockerInternals::schedule(*blocker, "test", Wait::kUntilHandled, [&] {
              BlockerInternals::dialConnection(*blocker, DialCapture::callback, 1, kPhoneBook,
                                               kEntry, kPhone, kUser, password);
            }));
  EXPECT_EQ(kPassword, field(remoteAccess.dialParams.szPassword));  // it was passed
  EXPECT_TRUE(paramsWiped);
  EXPECT_TRUE(passwordWiped);
}

}  // namespace
}  // namespace ostra::testing
