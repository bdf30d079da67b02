#include "machines/windows/WindowsRemoteAccess.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/ErrorCodes.h"
#include "machines/windows/PlatformHeaders.h"
#include "machines/windows/RasStructures.h"

namespace ostra {

namespace {

static_assert(kRasCsConnected == RASCS_Connected && kRasCsDisconnected == RASCS_Disconnected);
static_assert(kErrorBufferTooSmall == ERROR_BUFFER_TOO_SMALL);
static_assert(sizeof(RASIPV6ADDR) == sizeof(RasTunnelEndpoint::addr));

// The platform's answer for a record size that it does not know.
constexpr uint32_t kErrorInvalidSize = ERROR_INVALID_SIZE;

// The notifier of the dials in progress (see RasDialW in the header).
std::atomic<RasDialFunc2> dialNotifier{nullptr};

DWORD WINAPI forwardDialProgress(ULONG_PTR callbackId, DWORD subEntry, HRASCONN connection,
                                 UINT message, RASCONNSTATE state, DWORD error,
                                 DWORD extendedError) noexcept {
  RasDialFunc2 notifier = dialNotifier.load();
  if (notifier == nullptr) return 0;
  return notifier(callbackId, subEntry, connection, message, state, error, extendedError);
}
static_assert(std::is_convertible_v<decltype(&forwardDialProgress), RASDIALFUNC2>);

// Copies between fields of the same length, always terminated.
template <size_t N>
void copyText(WCHAR (&to)[N], const char16_t (&from)[N]) {
  std::memcpy(to, from, sizeof to);
  to[N - 1] = 0;
}

template <size_t N>
void copyText(char16_t (&to)[N], const WCHAR (&from)[N]) {
  std::memcpy(to, from, sizeof to);
  to[N - 1] = 0;
}

RasTunnelEndpoint fromPlatformEndpoint(const RASTUNNELENDPOINT& endpoint) {
  RasTunnelEndpoint result;
  result.dwType = endpoint.dwType;
  std::memcpy(result.addr, &endpoint.ipv6, sizeof result.addr);
  return result;
}

}  // namespace

uint32_t WindowsRemoteAccess::RasDialW(const char16_t* phoneBook, const RasDialParams& params,
                                       uint32_t notifierType, RasDialFunc2 notifier,
                                       Handle* connection) {
  if (notifierType != kRasNotifierRasDialFunc2) return kErrorInvalidParameter;
  if (params.dwSize > sizeof(RASDIALPARAMSW)) return kErrorInvalidSize;
  RASDIALPARAMSW platformParams;
  std::memset(&platformParams, 0, sizeof platformParams);
  platformParams.dwSize = params.dwSize;
  copyText(platformParams.szEntryName, params.szEntryName);
  copyText(platformParams.szPhoneNumber, params.szPhoneNumber);
  copyText(platformParams.szCallbackNumber, params.szCallbackNumber);
  copyText(platformParams.szUserName, params.szUserName);
  copyText(platformParams.szPassword, params.szPassword);
  copyText(platformParams.szDomain, params.szDomain);
  platformParams.dwSubEntry = params.dwSubEntry;
  platformParams.dwCallbackId = params.dwCallbackId;
  platformParams.dwIfIndex = params.dwIfIndex;

  dialNotifier.store(notifier);
  HRASCONN handle = nullptr;
  DWORD result = ::RasDialW(
      nullptr, reinterpret_cast<const wchar_t*>(phoneBook), &platformParams, notifierType,
      notifier != nullptr ? reinterpret_cast<void*>(&forwardDialProgress) : nullptr, &handle);
  // The platform has taken its copy; this one must not linger on the stack.
  SecureZeroMemory(platformParams.szPassword, sizeof platformParams.szPassword);
  *connection = handle;
  return result;
}

uint32_t WindowsRemoteAccess::RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) {
  return ::RasGetErrorStringW(error, reinterpret_cast<wchar_t*>(buffer), size);
}

uint32_t WindowsRemoteAccess::RasHangUpW(Handle connection) {
  return ::RasHangUpW(static_cast<HRASCONN>(connection));
}

uint32_t WindowsRemoteAccess::RasGetConnectStatusW(Handle connection, RasConnStatus* status) {
  if (status->dwSize > sizeof(RasConnStatusW7)) return kErrorInvalidSize;
  RasConnStatusW7 platformStatus;
  std::memset(&platformStatus, 0, sizeof platformStatus);
  platformStatus.dwSize = status->dwSize;
  DWORD result = ::RasGetConnectStatusW(static_cast<HRASCONN>(connection),
                                        reinterpret_cast<RASCONNSTATUSW*>(&platformStatus));
  if (result != ERROR_SUCCESS) return result;
  // Only the members of the version that dwSize names were written.
  status->rasconnstate = platformStatus.rasconnstate;
  status->dwError = platformStatus.dwError;
  copyText(status->szDeviceType, platformStatus.szDeviceType);
  copyText(status->szDeviceName, platformStatus.szDeviceName);
  if (status->dwSize >= kRasConnStatusSizeToPhoneNumber) {
    copyText(status->szPhoneNumber, platformStatus.szPhoneNumber);
  }
  if (status->dwSize >= kRasConnStatusSize) {
    status->localEndPoint = fromPlatformEndpoint(platformStatus.localEndPoint);
    status->remoteEndPoint = fromPlatformEndpoint(platformStatus.remoteEndPoint);
    status->rasconnsubstate = platformStatus.rasconnsubstate;
  }
  return result;
}

uint32_t WindowsRemoteAccess::RasEnumConnectionsW(RasConn* connections, uint32_t* bufferBytes,
                                                  uint32_t* count) {
  // The first record's dwSize names the version, and so the size, of every
  // entry; the platform counts bytes in entries of that size, as the neutral
  // side does.
  const bool hasFirst = connections != nullptr && *bufferBytes >= sizeof(DWORD);
  const uint32_t entrySize = hasFirst ? connections[0].dwSize : kRasConnSize;
  if (entrySize < sizeof(DWORD)) return kErrorInvalidSize;
  const uint32_t entries = hasFirst ? *bufferBytes / entrySize : 0;
  // Whole Windows 7 records, so that every entry within is aligned as one;
  // the first record goes along with its dwSize also when no entry fits.
  std::vector<RasConnW7> platformConnections;
  BYTE* platformBuffer = nullptr;
  DWORD platformBytes = 0;
  if (hasFirst) {
    platformConnections.resize(std::max<size_t>(
        1, (static_cast<size_t>(entries) * entrySize + sizeof(RasConnW7) - 1) / sizeof(RasConnW7)));
    platformConnections[0].dwSize = entrySize;
    platformBuffer = reinterpret_cast<BYTE*>(platformConnections.data());
    platformBytes =
        entries > 0 ? entries * entrySize : std::min<DWORD>(*bufferBytes, sizeof(RasConnW7));
  }
  DWORD found = 0;
  DWORD result =
      ::RasEnumConnectionsW(reinterpret_cast<RASCONNW*>(platformBuffer), &platformBytes, &found);
  *bufferBytes = platformBytes;
  *count = found;
  if (result != ERROR_SUCCESS) return result;
  for (uint32_t i = 0; i < std::min<uint32_t>(found, entries); ++i) {
    // Every version has these members.
    RasConnW7 entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(&entry, platformBuffer + static_cast<size_t>(i) * entrySize,
                std::min<size_t>(entrySize, sizeof entry));
    connections[i].dwSize = entry.dwSize;
    connections[i].hrasconn = entry.hrasconn;
    copyText(connections[i].szEntryName, entry.szEntryName);
  }
  return result;
}

}  // namespace ostra
