// Dialing a VPN connection and passing its progress on to the host.
#include <cstring>
#include <memory>
#include <string>

#include "addresses/IpAddressRecord.h"
#include "platform/ErrorCodes.h"
#include "tasks/NotificationScope.h"
#include "trace/HostCall.h"
#include "trace/ScopeTrace.h"
#include "vpn/DialRegistry.h"
#include "vpn/SecretText.h"
#include "vpn/VpnConnection.h"

namespace ostra {

namespace {

constexpr uint32_t kErrorTextCapacity = 2048;

// Why a dial is refused before the platform is asked: what the host's
// callback is told, and the error trace.
struct DialRefusal {
  uint32_t code;
  const char16_t* text;
  const char16_t* trace;
};

constexpr DialRefusal kAlreadyConnected{kErrorAlreadyExists, u"Already connected",
                                        u"attempting to dial while already connected"};
constexpr DialRefusal kEmptyParameter{kErrorBadArguments, u"Empty parameter",
                                      u"a required dialing parameter is empty"};
constexpr DialRefusal kParameterTooLong{kErrorInvalidParameter, u"Parameter too long",
                                        u"a dialing parameter is longer than its field"};

const OstraWideChar* hostText(const char16_t* text) {
  return reinterpret_cast<const OstraWideChar*>(text);
}

std::u16string copyText(const char16_t* text) { return text != nullptr ? text : u""; }

// The caller has checked that the text fits before the field's terminator;
// the field is zero already.
template <size_t N>
void fillField(char16_t (&field)[N], const std::u16string& text) {
  text.copy(field, N - 1);
}

// The text of a NUL-terminated field, never read past its end.
template <size_t N>
std::u16string fieldText(const char16_t (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// A tunnel endpoint as inet_ntop writes it; empty for any type but the two
// address types.
std::u16string endpointText(const RasTunnelEndpoint& endpoint) {
  IpAddressRecord record;
  if (endpoint.dwType == kRasTunnelEndpointIpv4) {
    record.family = kAfInet;
    // A mask of 0 prints no prefix suffix.
    record.v4 = V4AddrAndMask{static_cast<uint32_t>(endpoint.addr[0]) << 24 |
                                  static_cast<uint32_t>(endpoint.addr[1]) << 16 |
                                  static_cast<uint32_t>(endpoint.addr[2]) << 8 | endpoint.addr[3],
                              0};
  } else if (endpoint.dwType == kRasTunnelEndpointIpv6) {
    record.family = kAfInet6;
    std::memcpy(record.v6.addr, endpoint.addr, sizeof(record.v6.addr));
    record.v6.prefixLength = 0;
  } else {
    return {};
  }
  std::string text;
  if (!formatAddress(record, text)) return {};
  // The text is ASCII, which every ANSI code page widens to the same characters.
  return std::u16string(text.begin(), text.end());
}

}  // namespace

DialRequest::DialRequest(DialStatusCallback callbackOfDial, uintptr_t contextOfDial,
                         const char16_t* phoneBook, const char16_t* entry, const char16_t* phone,
                         const char16_t* user, const char16_t* secret)
    : callback(callbackOfDial),
      context(contextOfDial),
      phoneBookPath(copyText(phoneBook)),
      entryName(copyText(entry)),
      phoneNumber(copyText(phone)),
      userName(copyText(user)),
      password(std::make_shared<SecretText>(secret)) {}

VpnConnection::VpnConnection(const Tracer& tracer, uint32_t instanceId, Platform& platform)
    : tracer_(tracer), instanceId_(instanceId), platform_(platform) {
  DialRegistry::instance().enrol(instanceId_);
}

VpnConnection::~VpnConnection() { retire(); }

void VpnConnection::retire() { DialRegistry::instance().remove(instanceId_); }

void VpnConnection::reportProgress(Handle connection, uint32_t state, uint32_t error,
                                   uint32_t extendedError) {
  IRemoteAccess& remoteAccess = platform_.remoteAccess;
  tracer_.event(u"RasDialFunc2 callback.  threadid %u; id %u; State: %u; Error: 0x%x (%u)",
                platform_.kernel.GetCurrentThreadId(), instanceId_, state, error, error);

  char16_t errorText[kErrorTextCapacity] = {};
  if (error != kErrorSuccess) {
    if (remoteAccess.RasGetErrorStringW(error, errorText, kErrorTextCapacity) == kErrorSuccess) {
      errorText[kErrorTextCapacity - 1] = 0;
      tracer_.error(u"RasDialFunc2: error: %u (%s)", error, errorText);
    } else {
      errorText[0] = 0;
    }
  }

  RasConnStatus status;
  status.dwSize = kRasConnStatusSize;
  std::u16string phoneNumber;
  std::u16string localEndPoint;
  std::u16string remoteEndPoint;
  if (remoteAccess.RasGetConnectStatusW(connection, &status) == kErrorSuccess) {
    phoneNumber = fieldText(status.szPhoneNumber);
    localEndPoint = endpointText(status.localEndPoint);
    remoteEndPoint = endpointText(status.remoteEndPoint);
  }

  DialStatusCallback callback;
  uintptr_t context;
  {
    MutexLock guard(dialLock_);
    callback = dialStatusCallback_;
    context = dialCallbackContext_;
  }
  // Nothing of the connection is touched once the host has been called: the
  // host may destroy its handle from inside its callback.
  if (callback != nullptr) {
    callHost(callback, context, state, hostText(phoneNumber.c_str()),
             hostText(localEndPoint.c_str()), hostText(remoteEndPoint.c_str()), error,
             extendedError, hostText(errorText));
  }
}

void VpnConnection::dial(DialStatusCallback callback, uintptr_t context,
                         const std::u16string& phoneBook, const std::u16string& entry,
                         const std::u16string& phoneNumber, const std::u16string& userName,
                         std::u16string& password) {
  // On every way out, exceptions included; the paths below wipe it earlier.
  const PasswordWipe passwordWipe(password);

  bool connected;
  {
    MutexLock guard(dialLock_);
    connected = rasConnection_ != nullptr;
  }
  const DialRefusal* refusal = nullptr;
  if (connected) {
    refusal = &kAlreadyConnected;
  } else if (phoneBook.empty() || phoneNumber.empty() || userName.empty() || password.empty()) {
    refusal = &kEmptyParameter;
  } else if (entry.size() > kRasMaxEntryName || phoneNumber.size() > kRasMaxPhoneNumber ||
             userName.size() > kUnLen || password.size() > kPwLen) {
    refusal = &kParameterTooLong;
  }
  if (refusal != nullptr) {
    wipeText(password);
    if (callback != nullptr) {
      callHost(callback, context, kRasCsDisconnected, hostText(phoneNumber.c_str()), nullptr,
               nullptr, refusal->code, 0u, hostText(refusal->text));
    }
    tracer_.error(refusal->trace);
    return;
  }

  DialRegistry::instance().set(instanceId_, this);
  {
    MutexLock guard(dialLock_);
    dialStatusCallback_ = callback;
    dialCallbackContext_ = context;
    entryName_ = entry;
  }
  tracer_.event(u"attempting VPN connection to %s as %s (connection id %u) on threadid %u...",
                phoneNumber.c_str(), userName.c_str(), instanceId_,
                platform_.kernel.GetCurrentThreadId());

  // Filled only now, so that nothing between here and its wiping can throw.
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  params.dwCallbackId = instanceId_;
  fillField(params.szEntryName, entry);
  fillField(params.szPhoneNumber, phoneNumber);
  fillField(params.szUserName, userName);
  fillField(params.szPassword, password);
  {
    MutexLock guard(dialLock_);
    rasConnection_ = nullptr;
  }
  Handle connection = nullptr;
  const uint32_t result =
      platform_.remoteAccess.RasDialW(phoneBook.c_str(), params, kRasNotifierRasDialFunc2,
                                      &VpnConnection::handleDialProgress, &connection);
  wipeBytes(&params, sizeof(params));
  wipeText(password);
  {
    MutexLock guard(dialLock_);
    rasConnection_ = connection;
  }
  if (result == kErrorSuccess) return;

  // Reports of a dial that the platform refused reach nobody.
  DialRegistry::instance().erase(instanceId_);
  char16_t errorText[kErrorTextCapacity] = {};
  if (platform_.remoteAccess.RasGetErrorStringW(result, errorText, kErrorTextCapacity) ==
      kErrorSuccess) {
    errorText[kErrorTextCapacity - 1] = 0;
  } else {
    errorText[0] = 0;
  }
  tracer_.error(u"Connection failed; err %u (%s)", result, errorText);
  if (connection != nullptr) {
    // As the hang-up task would, under its scope.
    ScopeTrace hangUpScope(&tracer_, "Blocker::scheduledHangup", platform_.kernel);
    hangUp();
  }
  if (callback != nullptr) {
    callHost(callback, context, kRasCsDisconnected, hostText(phoneNumber.c_str()), nullptr,
             nullptr, result, 0u, hostText(errorText));
  }
  forgetDial();
}

uint32_t VpnConnection::handleDialProgress(uintptr_t callbackId, uint32_t /*subEntry*/,
                                           Handle connection, uint32_t /*message*/, uint32_t state,
                                           uint32_t error, uint32_t extendedError) noexcept {
  const uint32_t id = static_cast<uint32_t>(callbackId);
  if (id != callbackId) return 0;  // no instanceId is that large
  // The host's dial-status and trace callbacks run inside this report.
  const NotificationScope notification(id, NotificationScope::Report::kDialProgress);
  // Nothing may reach the platform's thread: a report that cannot be made is
  // lost, and the reports that follow it still come.
  bool registered = true;
  try {
    registered = DialRegistry::instance().withConnection(id, [&](VpnConnection& vpn) {
      vpn.reportProgress(connection, state, error, extendedError);
    });
  } catch (...) {
  }
  if (!registered) return 0;
  return error == kErrorSuccess ? 1 : 0;
}

}  // namespace ostra
