/*
 * Turns the text of scenario words into numbers, interface indexes, address families, durations,
 * trace levels and dial states, and turns some of them back into text. The numeric readers end in
 * one strict parser, so a word counts only when all of it is consumed; the readers that know names
 * try those first and fall back to a number where one is allowed. Dial states and platform calls
 * come from two constant tables searched from the top. Nothing here keeps mutable state, so the
 * functions can be called in any order.
 */
#include "Values.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <charconv>
#include <limits>
#include <string>

#include "ostra/ostra.h"

namespace ostra::sim {

namespace {

// The type of `value` sets the range: from_chars reports a number too large for it as an error, so
// 4294967296 fails for uint32_t and passes for uint64_t.
template <typename Number>
bool readUnsigned(std::string_view text, Number& value) {
  int base = 10;
  // The size must exceed 2 so that a bare "0x" stays decimal; parsing then stops at the 'x' and
  // the text is refused. "0x1F" loses its prefix and reads as 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // Checked after the prefix is removed, so "0x-5" is refused as well as "-5".
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Success alone is not enough: "12x" parses as 12 and stops early. `value` has been overwritten
  // by then, so callers must look at the result first.
  return error == std::errc() && end == text.data() + text.size();
}

struct NamedState {
  uint32_t state;
  const char* name;
};

// RASCONNSTATE as the remote-access client numbers it.
constexpr NamedState kDialStates[] = {
    {0, "OpenPort"},
    {1, "PortOpened"},
    {2, "ConnectDevice"},
    {3, "DeviceConnected"},
    {4, "AllDevicesConnected"},
    {5, "Authenticate"},
    {6, "AuthNotify"},
    {7, "AuthRetry"},
    {8, "AuthCallback"},
    {9, "AuthChangePassword"},
    {10, "AuthProject"},
    {11, "AuthLinkSpeed"},
    {12, "AuthAck"},
    {13, "ReAuthenticate"},
    {14, "Authenticated"},
    {15, "PrepareForCallback"},
    {16, "WaitForModemReset"},
    {17, "WaitForCallback"},
    {18, "Projected"},
    {19, "StartAuthentication"},
    {20, "CallbackComplete"},
    {21, "LogonNetwork"},
    {22, "SubEntryConnected"},
    {23, "SubEntryDisconnected"},
    {24, "ApplySettings"},
    {0x1000, "Interactive"},
    {0x1001, "RetryAuthentication"},
    {0x1002, "CallbackSetByCaller"},
    {0x1003, "PasswordExpired"},
    {0x1004, "InvokeEapUI"},
    {0x2000, "Connected"},
    {0x2001, "Disconnected"},
};

struct PlatformCall {
  const char* name;
  // False keeps a call out of the answers for `toFail` while it still counts: FreeMibTable is
  // listed for counting but not for failing.
  bool canFail;
  // A call of kernel32, ws2_32 or rpcrt4: under Wine the real one, which the
  // stand-ins behind ostra-sim.exe neither count nor fail.
  bool system = false;
};

// The platform calls of the library that the simulated machine counts. Those
// that answer only a value, or nothing, cannot fail.
constexpr PlatformCall kPlatformCalls[] = {
    {"CancelMibChangeNotify2", true},
    {"CloseHandle", true, true},
    {"CreateIpForwardEntry2", true},
    {"DeleteIpForwardEntry2", true},
    {"FreeMibTable", false},
    {"FwpmEngineClose0", true},
    {"FwpmEngineOpen0", true},
    {"FwpmEngineSetOption0", true},
    {"FwpmFilterAdd0", true},
    {"FwpmFilterCreateEnumHandle0", true},
    {"FwpmFilterDeleteById0", true},
    {"FwpmFilterDestroyEnumHandle0", true},
    {"FwpmFilterEnum0", true},
    {"FwpmFreeMemory0", false},
    {"FwpmNetEventSubscribe0", true},
    {"FwpmNetEventUnsubscribe0", true},
    {"FwpmSubLayerAdd0", true},
    {"FwpmSubLayerCreateEnumHandle0", true},
    {"FwpmSubLayerDeleteByKey0", true},
    {"FwpmSubLayerDestroyEnumHandle0", true},
    {"FwpmSubLayerEnum0", true},
    {"GetCurrentProcess", false, true},
    {"GetCurrentProcessId", false, true},
    {"GetCurrentThreadId", false, true},
    {"GetIpForwardEntry2", true},
    {"GetIpForwardTable2", true},
    {"GetProcessTimes", true, true},
    {"GetSystemTimeAsFileTime", false, true},
    {"GetTickCount64", false, true},
    {"InitializeIpForwardEntry", false},
    {"NotifyRouteChange2", true},
    {"OpenProcess", true, true},
    {"RasDialW", true},
    {"RasEnumConnectionsW", true},
    {"RasGetConnectStatusW", true},
    {"RasGetErrorStringW", true},
    {"RasHangUpW", true},
    {"Sleep", false, true},
    {"UuidCreate", true, true},
    {"WSACleanup", true, true},
    {"WSAStartup", true, true},
    {"_beginthreadex", true, true},
};

}  // namespace

bool readNumber(std::string_view text, uint32_t& value) { return readUnsigned(text, value); }

bool readNumber(std::string_view text, uint64_t& value) { return readUnsigned(text, value); }

bool readInterfaceIndex(std::string_view text, uint32_t& value) {
  if (text == "none") {
    value = OSTRA_NO_INTERFACE;
    return true;
  }
  return readNumber(text, value);
}

std::string interfaceIndexText(uint32_t index) {
  // A plain number equal to OSTRA_NO_INTERFACE also prints as "none", and readInterfaceIndex reads
  // that back to the same index.
  return index == OSTRA_NO_INTERFACE ? "none" : std::to_string(index);
}

bool readFamily(std::string_view text, uint32_t& value) {
  if (text == "v4") {
    value = OSTRA_AF_INET;
    return true;
  }
  if (text == "v6") {
    value = OSTRA_AF_INET6;
    return true;
  }
  // The number is not checked against the two known families, so a scenario can pass on a family
  // that is neither.
  return readNumber(text, value);
}

bool readDuration(std::string_view text, uint64_t& milliseconds) {
  struct Unit {
    std::string_view suffix;
    uint64_t milliseconds;
  };
  // "ms" before "s", so that "250ms" is not read as a number of seconds.
  constexpr Unit kUnits[] = {{"ms", 1}, {"min", 60000}, {"s", 1000}};
  for (const Unit& unit : kUnits) {
    // At least one character must precede the suffix. A bare "ms" therefore skips the first unit,
    // matches "s" and is refused because "m" is no digit.
    if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.suffix.size());
    uint64_t count;
    // The order matters: `count` is set only once readNumber succeeds, so the range test comes
    // last. The digit test keeps out hexadecimal, which readNumber would take. Dividing the
    // maximum by the unit finds an overflow before the multiplication could wrap; "2min" passes
    // and gives 2 * 60000 = 120000.
    if (number.find_first_not_of("0123456789") != std::string_view::npos ||
        !readNumber(number, count) ||
        count > std::numeric_limits<uint64_t>::max() / unit.milliseconds) {
      return false;
    }
    milliseconds = count * unit.milliseconds;
    return true;
  }
  return false;
}

bool isNetwork(std::string_view text) {
  const size_t slash = text.find('/');
  // inet_pton needs a terminated string, which a string_view does not promise. Without a slash,
  // substr takes the whole text.
  const std::string address(text.substr(0, slash));
  unsigned char bytes[16];
  unsigned fullLength;
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    fullLength = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    fullLength = 128;
  } else {
    return false;
  }
  if (slash == std::string_view::npos) return true;
  const std::string_view length = text.substr(slash + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  return !length.empty() && error == std::errc() && end == length.data() + length.size() &&
         value <= fullLength;
}

bool readTraceLevel(std::string_view text, Channel& level) {
  for (Channel channel :
       {Channel::kError, Channel::kEvent, Channel::kNotice, Channel::kDebug, Channel::kVerbose}) {
    if (text == channelName(channel)) {
      level = channel;
      return true;
    }
  }
  return false;
}

bool readDialState(std::string_view text, uint32_t& state) {
  for (const NamedState& named : kDialStates) {
    if (text == named.name) {
      state = named.state;
      return true;
    }
  }
  // A number needs no entry in the table, so states without a name can be given too; dialStateName
  // answers "" for those.
  return readNumber(text, state);
}

const char* dialStateName(uint32_t state) {
  for (const NamedState& named : kDialStates) {
    if (named.state == state) return named.name;
  }
  return "";
}

// Whether the machine behind this build answers the call.
bool answered([[maybe_unused]] const PlatformCall& call) {
#if defined(_WIN32)
  return !call.system;
#else
  return true;
#endif
}

bool isPlatformCall(std::string_view name, bool toFail) {
  for (const PlatformCall& call : kPlatformCalls) {
    // Names are unique in the table, so the first match decides.
    if (name == call.name) return answered(call) && (call.canFail || !toFail);
  }
  return false;
}

std::string platformCallNames(bool toFail) {
  std::string names;
  // Built from platformCallList, so that the text and the list follow the same selection and
  // order.
  for (const std::string_view name : platformCallList(toFail)) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// The order is that of the table, with no sorting here, so a new entry must go in at its
// alphabetical place. The views point at string literals and stay valid after the call.
std::vector<std::string_view> platformCallList(bool toFail) {
  std::vector<std::string_view> names;
  for (const PlatformCall& call : kPlatformCalls) {
    if (answered(call) && (call.canFail || !toFail)) names.push_back(call.name);
  }
  return names;
}

std::string withPrefixLength(std::string_view address) {
  std::string text(address);
  if (text.find('/') == std::string::npos) {
    text += text.find(':') == std::string::npos ? "/32" : "/128";
  }
  return text;
}

}  // namespace ostra::sim
