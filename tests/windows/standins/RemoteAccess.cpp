// The Remote Access Service client calls (rasapi32.dll) as the platform
// documents them: asynchronous dials whose progress reaches a RasDialFunc2
// notifier on a thread of its own, hang-ups that take (real) time, status,
// enumeration and error texts, for every documented size of the records.
#include <cstddef>
#include <cstring>
#include <string>

#include "Machine.h"

using standin::Machine;

namespace standin {

namespace {

// WM_RASDIALEVENT, the message that RasDialFunc2 notifications carry.
constexpr UINT kWmRasDialEvent = 0xCCCD;

// The tunnel endpoints of every connection (documentation ranges).
constexpr BYTE kLocalEndpoint[4] = {192, 0, 2, 10};
constexpr BYTE kRemoteEndpoint[4] = {198, 51, 100, 1};

// RASTUNNELENDPOINT_IPv4, which the cross-compiler's ras.h lacks.
constexpr DWORD kTunnelEndpointIpv4 = 1;

constexpr wchar_t kDeviceType[] = L"vpn";
constexpr wchar_t kDeviceName[] = L"WAN Miniport (IKEv2)";

// RASCONNW and RASCONNSTATUSW of Windows 7, declared here from their
// documented members: the cross-compiler's ras.h stops short of them. The
// earlier forms are their leading parts.
struct RasConnW7 {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
  WCHAR szPhonebook[MAX_PATH];
  DWORD dwSubEntry;
  GUID guidEntry;
  DWORD dwFlags;
  LUID luid;
  GUID guidCorrelationId;
};

struct RasConnStatusW7 {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
  WCHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
  RASTUNNELENDPOINT localEndPoint;
  RASTUNNELENDPOINT remoteEndPoint;
  DWORD rasconnsubstate;
};

// The dwSize values of the documented versions of each record on 32-bit
// Windows: the record up to the last member of that version.
constexpr DWORD kRasDialParamsSizes[] = {
    2096,  // up to szDomain
    2104,  // and dwSubEntry, dwCallbackId
    2108,  // and dwIfIndex (Windows 7)
};
constexpr DWORD kRasConnSizes[] = {
    816,                // up to szDeviceName
    1340,               // and szPhonebook, dwSubEntry
    1356,               // and guidEntry
    1368,               // and dwFlags, luid
    sizeof(RasConnW7),  // and guidCorrelationId (Windows 7): 1384
};
constexpr DWORD kRasConnStatusSizes[] = {
    304,                      // up to szDeviceName
    564,                      // and szPhoneNumber
    sizeof(RasConnStatusW7),  // and the tunnel endpoints, rasconnsubstate (Windows 7): 608
};
static_assert(sizeof(RASDIALPARAMSW) == 2108);
static_assert(sizeof(RasConnW7) == 1384 && offsetof(RasConnW7, guidCorrelationId) == 1368);
static_assert(sizeof(RasConnStatusW7) == 608 && offsetof(RasConnStatusW7, localEndPoint) == 564);

template <size_t N>
bool documentedSize(const DWORD (&sizes)[N], DWORD size) {
  for (const DWORD documented : sizes) {
    if (size == documented) return true;
  }
  return false;
}

// A NUL-terminated text of at most `capacity` characters before its end.
std::wstring boundedText(const WCHAR* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  return std::wstring(text, length);
}

template <size_t N>
void copyText(const std::wstring& text, WCHAR (&field)[N]) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length * sizeof(WCHAR));
  field[length] = 0;
}

void setEndpoint(RASTUNNELENDPOINT& endpoint, const BYTE (&address)[4]) {
  std::memset(&endpoint, 0, sizeof endpoint);
  endpoint.dwType = kTunnelEndpointIpv4;
  std::memcpy(&endpoint.ipv4, address, sizeof address);
}

std::vector<DialStep> dialPlan(DWORD outcome) {
  if (outcome == ERROR_SUCCESS) {
    return {{RASCS_OpenPort, 0},        {RASCS_PortOpened, 0},          {RASCS_ConnectDevice, 0},
            {RASCS_DeviceConnected, 0}, {RASCS_AllDevicesConnected, 0}, {RASCS_Authenticate, 0},
            {RASCS_AuthNotify, 0},      {RASCS_Authenticated, 0},       {RASCS_Projected, 0},
            {RASCS_Connected, 0}};
  }
  return {{RASCS_OpenPort, 0},
          {RASCS_PortOpened, 0},
          {RASCS_ConnectDevice, 0},
          {RASCS_ConnectDevice, outcome}};
}

struct ErrorText {
  DWORD code;
  const wchar_t* text;
};

constexpr ErrorText kErrorTexts[] = {
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BUFFER_TOO_SMALL, L"The buffer is invalid."},
    {ERROR_INVALID_SIZE, L"The structure size is incorrect."},
    {678, L"The remote computer did not respond."},
    {691, L"Access was denied because the username and/or password was invalid on the domain."},
    {800,
     L"Unable to establish the VPN connection. The VPN server may be unreachable, or security "
     L"parameters may not be configured properly for this connection."},
    {868,
     L"The remote connection was not made because the name of the remote access server did "
     L"not resolve."},
};

// Queues report `step` of a dial's plan for the connection; each report,
// once its notifier returns TRUE, queues the next one.
void queueDialStep(Machine& machine, uintptr_t connection, size_t step) {
  machine.dialNotifier.queue(connection, [&machine, connection, step]() -> Notifier::Call {
    machine.endConnections();
    auto found = machine.rasConnections.find(connection);
    // Notifications end once the connection is hung up.
    if (found == machine.rasConnections.end() || found->second.hungUp) return {};
    RasConnection& dialing = found->second;
    const DialStep planned = dialing.plan[step];
    dialing.state = planned.state;
    dialing.error = planned.error;
    // A dial whose process has ended goes on, telling nobody.
    if (dialing.notifier == nullptr) {
      if (planned.error == 0 && step + 1 < dialing.plan.size()) {
        queueDialStep(machine, connection, step + 1);
      }
      return {};
    }
    const RASDIALFUNC2 notifier = dialing.notifier;
    const ULONG_PTR callbackId = dialing.callbackId;
    const DWORD subEntry = dialing.subEntry;
    return [&machine, connection, step, planned, notifier, callbackId, subEntry] {
      const DWORD goOn = notifier(callbackId, subEntry, reinterpret_cast<HRASCONN>(connection),
                                  kWmRasDialEvent, planned.state, planned.error, 0);
      std::lock_guard<std::mutex> held(machine.mutex);
      machine.endConnections();
      auto found = machine.rasConnections.find(connection);
      // A notifier that answers FALSE gets no more; neither does one told of
      // an error, nor of the connected state, which end the dial.
      const size_t next = step + 1;
      if (goOn != FALSE && planned.error == 0 && found != machine.rasConnections.end() &&
          !found->second.hungUp && next < found->second.plan.size()) {
        queueDialStep(machine, connection, next);
      }
    };
  });
}

}  // namespace

}  // namespace standin

using namespace standin;

extern "C" {

__declspec(dllexport) DWORD WINAPI
    RasDialW(LPRASDIALEXTENSIONS /*lpRasDialExtensions*/, LPCWSTR /*lpszPhonebook*/,
             LPRASDIALPARAMSW lpRasDialParams, DWORD dwNotifierType, LPVOID lpvNotifier,
             LPHRASCONN lphRasConn) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("RasDialW", &code)) return code;
  if (lphRasConn == nullptr || lpRasDialParams == nullptr) return ERROR_INVALID_PARAMETER;
  // The HRASCONN variable must be NULL before the call.
  if (*lphRasConn != nullptr) {
    contractBroken("RasDialW", "the HRASCONN variable is not NULL before the call");
    return ERROR_INVALID_PARAMETER;
  }
  // dwSize names a documented version of RASDIALPARAMSW.
  if (!documentedSize(kRasDialParamsSizes, lpRasDialParams->dwSize)) {
    contractBroken("RasDialW", "RASDIALPARAMSW's dwSize is no documented size");
    return ERROR_INVALID_SIZE;
  }
  // Only asynchronous dials with a RasDialFunc2 notifier (type 2) are made here.
  if (lpvNotifier == nullptr || dwNotifierType != 2) return ERROR_INVALID_PARAMETER;
  RasConnection dialed;
  dialed.entryName = boundedText(lpRasDialParams->szEntryName, RAS_MaxEntryName);
  dialed.phoneNumber = boundedText(lpRasDialParams->szPhoneNumber, RAS_MaxPhoneNumber);
  dialed.state = RASCS_OpenPort;
  dialed.notifier = reinterpret_cast<RASDIALFUNC2>(lpvNotifier);
  // dwSubEntry and dwCallbackId exist from the second version on.
  if (lpRasDialParams->dwSize >= offsetof(RASDIALPARAMSW, dwIfIndex)) {
    dialed.subEntry = lpRasDialParams->dwSubEntry;
    dialed.callbackId = lpRasDialParams->dwCallbackId;
  }
  dialed.plan = dialPlan(machine.dialOutcome);
  const uintptr_t handle = machine.newHandle();
  machine.rasConnections.emplace(handle, std::move(dialed));
  queueDialStep(machine, handle, 0);
  *lphRasConn = reinterpret_cast<HRASCONN>(handle);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    RasGetErrorStringW(UINT ResourceId, LPWSTR lpszString, DWORD InBufSize) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("RasGetErrorStringW", &code)) return code;
  // The buffer must not be NULL.
  if (lpszString == nullptr) return ERROR_INVALID_PARAMETER;
  std::wstring text;
  for (const ErrorText& known : kErrorTexts) {
    if (known.code == ResourceId) text = known.text;
  }
  if (text.empty()) text = L"Remote access error " + std::to_wstring(ResourceId);
  // InBufSize counts characters; a buffer too small for the text fails.
  if (text.size() + 1 > InBufSize) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(lpszString, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RasHangUpW(HRASCONN hrasconn) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("RasHangUpW", &code)) return code;
  machine.endConnections();
  auto found = machine.rasConnections.find(reinterpret_cast<uintptr_t>(hrasconn));
  if (found == machine.rasConnections.end()) return ERROR_INVALID_HANDLE;
  // The connection ends, even while it is being dialed, once the hang-up
  // delay has passed; until then its status can still be asked for.
  if (!found->second.hungUp) {
    found->second.hungUp = true;
    found->second.endTick = GetTickCount64() + machine.hangUpDelay;
    machine.endConnections();
  }
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("RasGetConnectStatusW", &code)) return code;
  machine.endConnections();
  // A connection that has ended, or that never was, has an invalid handle.
  auto found = machine.rasConnections.find(reinterpret_cast<uintptr_t>(hrasconn));
  if (found == machine.rasConnections.end()) return ERROR_INVALID_HANDLE;
  if (lprasconnstatus == nullptr) return ERROR_INVALID_PARAMETER;
  // dwSize names a documented version of RASCONNSTATUSW; only its members are written.
  const DWORD size = lprasconnstatus->dwSize;
  if (!documentedSize(kRasConnStatusSizes, size)) {
    contractBroken("RasGetConnectStatusW", "RASCONNSTATUSW's dwSize is no documented size");
    return ERROR_INVALID_SIZE;
  }
  const RasConnection& live = found->second;
  RasConnStatusW7 status;
  std::memset(&status, 0, sizeof status);
  status.dwSize = size;
  status.rasconnstate = live.state;
  status.dwError = live.error;
  copyText(kDeviceType, status.szDeviceType);
  copyText(kDeviceName, status.szDeviceName);
  copyText(live.phoneNumber, status.szPhoneNumber);
  setEndpoint(status.localEndPoint, kLocalEndpoint);
  setEndpoint(status.remoteEndPoint, kRemoteEndpoint);
  std::memcpy(lprasconnstatus, &status, size);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (lpcConnections != nullptr) *lpcConnections = 0;
  DWORD code;
  if (machine.failing("RasEnumConnectionsW", &code)) return code;
  if (lpcb == nullptr || lpcConnections == nullptr) return ERROR_INVALID_PARAMETER;
  // The first record's dwSize names the version of every record of the buffer.
  DWORD entrySize = sizeof(RasConnW7);
  if (lprasconn != nullptr && *lpcb >= sizeof(DWORD)) {
    entrySize = lprasconn->dwSize;
    if (!documentedSize(kRasConnSizes, entrySize)) {
      contractBroken("RasEnumConnectionsW", "the first RASCONNW's dwSize is no documented size");
      return ERROR_INVALID_SIZE;
    }
  }
  machine.endConnections();
  const DWORD needed = static_cast<DWORD>(machine.rasConnections.size()) * entrySize;
  if (needed == 0) return ERROR_SUCCESS;
  // A buffer too small (or none) learns the bytes needed.
  if (lprasconn == nullptr || *lpcb < needed) {
    *lpcb = needed;
    return ERROR_BUFFER_TOO_SMALL;
  }
  auto* bytes = reinterpret_cast<BYTE*>(lprasconn);
  DWORD filled = 0;
  for (const auto& [handle, live] : machine.rasConnections) {
    RasConnW7 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = entrySize;
    entry.hrasconn = reinterpret_cast<HRASCONN>(handle);
    copyText(live.entryName, entry.szEntryName);
    copyText(kDeviceType, entry.szDeviceType);
    copyText(kDeviceName, entry.szDeviceName);
    std::memcpy(bytes + static_cast<size_t>(filled) * entrySize, &entry, entrySize);
    ++filled;
  }
  *lpcb = needed;
  *lpcConnections = filled;
  return ERROR_SUCCESS;
}

}  // extern "C"
