// The simulated remote-access client: dials whose progress is reported on
// the notification thread, hang-ups that take simulated time, status,
// enumeration and error texts.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/ErrorCodes.h"
#include "machines/simulated/MachineState.h"

namespace ostra {

namespace {

constexpr uint32_t kErrorInvalidSize = 632;

// These are the sizes a caller may put in dwSize. RasDialW refuses a size that is not listed and
// reads the callback and sub-entry members only from a record large enough to hold them.
constexpr uint32_t kRasDialParamsSizes[] = {kRasDialParamsSizeToDomain,
                                            kRasDialParamsSizeToCallbackId, kRasDialParamsSize};
constexpr uint32_t kRasConnSizes[] = {kRasConnSizeToDeviceName, kRasConnSizeToSubEntry,
                                      kRasConnSizeToGuidEntry, kRasConnSizeToLuid, kRasConnSize};
constexpr uint32_t kRasConnStatusSizes[] = {kRasConnStatusSizeToDeviceName,
                                            kRasConnStatusSizeToPhoneNumber, kRasConnStatusSize};

// Whether a dwSize names a documented version of the record.
template <size_t N>
bool documentedSize(const uint32_t (&sizes)[N], uint32_t size) {
  return std::find(std::begin(sizes), std::end(sizes), size) != std::end(sizes);
}

// RASCONNSTATE values of a dial's progress.
constexpr uint32_t kRasCsOpenPort = 0;
constexpr uint32_t kRasCsPortOpened = 1;
constexpr uint32_t kRasCsConnectDevice = 2;
constexpr uint32_t kRasCsDeviceConnected = 3;
constexpr uint32_t kRasCsAllDevicesConnected = 4;
constexpr uint32_t kRasCsAuthenticate = 5;
constexpr uint32_t kRasCsAuthNotify = 6;
constexpr uint32_t kRasCsAuthenticated = 14;
constexpr uint32_t kRasCsProjected = 18;

// The tunnel endpoints of every simulated connection (documentation ranges).
constexpr uint8_t kLocalEndpoint[4] = {192, 0, 2, 10};
constexpr uint8_t kRemoteEndpoint[4] = {198, 51, 100, 1};

constexpr char16_t kDeviceType[] = u"vpn";
constexpr char16_t kDeviceName[] = u"WAN Miniport (IKEv2)";

struct ErrorText {
  uint32_t code;
  const char16_t* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kErrorInvalidHandle, u"The handle is invalid."},
    {kErrorInvalidParameter, u"The parameter is incorrect."},
    {kErrorBufferTooSmall, u"The buffer is invalid."},
    {kErrorInvalidSize, u"The structure size is incorrect."},
    {678, u"The remote computer did not respond."},
    {691, u"Access was denied because the username and/or password was invalid on the domain."},
    {800,
     u"Unable to establish the VPN connection. The VPN server may be unreachable, or security "
     u"parameters may not be configured properly for this connection."},
    {868,
     u"The remote connection was not made because the name of the remote access server did "
     u"not resolve."},
};

// Copies a NUL-terminated text of at most `capacity` characters before its end.
std::u16string boundedText(const char16_t* text, size_t capacity) {
  // A field filled to its last character carries no NUL, so the count stops at the capacity and
  // nothing past the field is read.
  size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  return std::u16string(text, length);
}

// The field's length comes from its type. A text of N or more characters is cut to N - 1 so that
// the NUL fits: 20 characters copied to a field of 17 keep their first 16.
template <size_t N>
void copyText(const std::u16string& text, char16_t (&field)[N]) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length * sizeof(char16_t));
  field[length] = 0;
}

// An IPv4 address fills only the first four bytes of addr. The whole record is reset first, so
// that nothing the caller left in the other members survives.
void setEndpoint(RasTunnelEndpoint& endpoint, const uint8_t (&address)[4]) {
  endpoint = RasTunnelEndpoint();
  endpoint.dwType = kRasTunnelEndpointIpv4;
  std::memcpy(endpoint.addr, address, sizeof address);
}

// Each step pairs a state with the error reported along with it, and the last step settles the
// dial. Success walks through to kRasCsConnected. A failure repeats kRasCsConnectDevice with the
// error: outcome 691 gives open port, port opened and connect device, each with 0, then connect
// device with 691.
std::vector<DialStep> dialPlan(uint32_t outcome) {
  if (outcome == kErrorSuccess) {
    return {{kRasCsOpenPort, 0},        {kRasCsPortOpened, 0},          {kRasCsConnectDevice, 0},
            {kRasCsDeviceConnected, 0}, {kRasCsAllDevicesConnected, 0}, {kRasCsAuthenticate, 0},
            {kRasCsAuthNotify, 0},      {kRasCsAuthenticated, 0},       {kRasCsProjected, 0},
            {kRasCsConnected, 0}};
  }
  return {{kRasCsOpenPort, 0},
          {kRasCsPortOpened, 0},
          {kRasCsConnectDevice, 0},
          {kRasCsConnectDevice, outcome}};
}

}  // namespace

// A hung-up connection is not removed by a timer: it stays in the map until this sweep runs at or
// after its endTick. Code that lists, counts or hangs up connections therefore calls it first. The
// caller must hold the machine's mutex. erase returns the next iterator, so the loop advances by
// itself only when it keeps an entry.
void SimulatedMachine::State::endConnections() {
  for (auto it = rasConnections.begin(); it != rasConnections.end();) {
    if (it->second.hungUp && tick >= it->second.endTick) {
      it = rasConnections.erase(it);
    } else {
      ++it;
    }
  }
}

// Starts a dial without waiting for it: the connection is stored with its whole plan, the first
// report is queued, and the call returns success even when the plan ends in an error. That error
// reaches the caller through the reports. The phonebook argument is ignored.
uint32_t SimulatedMachine::RasDialW(const char16_t*, const RasDialParams& params,
                                    uint32_t notifierType, RasDialFunc2 notifier,
                                    Handle* connection) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("RasDialW", &code)) return code;
  // The caller's connection handle must be null before the call.
  if (connection == nullptr || *connection != nullptr) return kErrorInvalidParameter;
  if (notifier == nullptr || notifierType != kRasNotifierRasDialFunc2) {
    return kErrorInvalidParameter;
  }
  if (!documentedSize(kRasDialParamsSizes, params.dwSize)) return kErrorInvalidSize;
  // Nothing is stored before this point, so a refused call leaves no connection behind and the
  // caller's handle null.
  SimulatedRasConnection dialed;
  dialed.entryName = boundedText(params.szEntryName, kRasMaxEntryName);
  dialed.phoneNumber = boundedText(params.szPhoneNumber, kRasMaxPhoneNumber);
  dialed.state = kRasCsOpenPort;
  dialed.notifier = notifier;
  // A shorter record ends before these members, so reading them would go past what the caller
  // declared; the connection then keeps its defaults.
  if (params.dwSize >= kRasDialParamsSizeToCallbackId) {
    dialed.callbackId = params.dwCallbackId;
    dialed.subEntry = params.dwSubEntry;
  }
  // The outcome is taken when the dial starts; a later setDialOutcome does not change a dial
  // already under way.
  dialed.plan = dialPlan(state_->dialOutcome);
  const uintptr_t handle = state_->newHandle();
  state_->rasConnections.emplace(handle, std::move(dialed));
  // Only step 0 of the plan is queued here. The connection's handle is the owner, by which
  // endProcess finds the reports it must wait for.
  Notification progress;
  progress.kind = Notification::Kind::kDialProgress;
  progress.owner = handle;
  progress.step = 0;
  state_->queue(std::move(progress));
  *connection = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("RasGetErrorStringW", &code)) return code;
  if (buffer == nullptr) return kErrorInvalidParameter;
  std::u16string text;
  // The codes in the table are distinct, so at most one entry matches and the loop needs no early
  // exit.
  for (const ErrorText& known : kErrorTexts) {
    if (known.code == error) text = known.text;
  }
  // A code without an entry still gets a text. Code 700 gives "Remote access error 700", 23
  // characters, so the buffer must have room for at least 24 with the NUL.
  if (text.empty()) {
    for (char c : "Remote access error " + std::to_string(error)) text += static_cast<char16_t>(c);
  }
  // The size counts characters; a buffer too small for the text fails.
  if (text.size() + 1 > size) return kErrorInsufficientBuffer;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return kErrorSuccess;
}

// Hanging up only marks the connection and sets when it ends. With the clock at 1000 and a delay
// of 300 it ends at 1300, and until then its handle remains valid and it is still enumerated.
uint32_t SimulatedMachine::RasHangUpW(Handle connection) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("RasHangUpW", &code)) return code;
  // Connections whose time has come go first, so that hanging up one that has already ended
  // returns kErrorInvalidHandle.
  state_->endConnections();
  auto found = state_->rasConnections.find(reinterpret_cast<uintptr_t>(connection));
  if (found == state_->rasConnections.end()) return kErrorInvalidHandle;
  // A second hang-up before the end succeeds too but does not move endTick, so repeated calls
  // cannot put off the end.
  if (!found->second.hungUp) {
    found->second.hungUp = true;
    found->second.endTick = state_->tick + state_->hangUpDelay;
    // With a delay of 0 the end tick is already reached, and this sweep removes the connection
    // before the call returns.
    state_->endConnections();
  }
  return kErrorSuccess;
}

uint32_t SimulatedMachine::RasGetConnectStatusW(Handle connection, RasConnStatus* status) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A status query takes time, so that a caller polling without sleeping
  // still reaches its time limit; a failed query too.
  state_->advanceClock(1);
  uint32_t code;
  if (state_->callFaults.failing("RasGetConnectStatusW", &code)) return code;
  auto found = state_->rasConnections.find(reinterpret_cast<uintptr_t>(connection));
  if (found == state_->rasConnections.end()) return kErrorInvalidHandle;
  if (status == nullptr) return kErrorInvalidParameter;
  // dwSize is the caller's word for how much room the record has, so it is checked before anything
  // is written and decides below which later members are filled.
  if (!documentedSize(kRasConnStatusSizes, status->dwSize)) return kErrorInvalidSize;
  const SimulatedRasConnection& live = found->second;
  status->rasconnstate = live.state;
  status->dwError = live.error;
  copyText(kDeviceType, status->szDeviceType);
  copyText(kDeviceName, status->szDeviceName);
  if (status->dwSize >= kRasConnStatusSizeToPhoneNumber) {
    copyText(live.phoneNumber, status->szPhoneNumber);
  }
  if (status->dwSize >= kRasConnStatusSize) {
    setEndpoint(status->localEndPoint, kLocalEndpoint);
    setEndpoint(status->remoteEndPoint, kRemoteEndpoint);
    status->rasconnsubstate = 0;
  }
  return kErrorSuccess;
}

// Callers usually call twice: first with a null buffer, which returns kErrorBufferTooSmall and
// stores the bytes needed, then with a buffer of that size. The count stays 0 unless records are
// filled in.
uint32_t SimulatedMachine::RasEnumConnectionsW(RasConn* connections, uint32_t* bufferBytes,
                                               uint32_t* count) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (count != nullptr) *count = 0;
  uint32_t code;
  if (state_->callFaults.failing("RasEnumConnectionsW", &code)) return code;
  if (bufferBytes == nullptr || count == nullptr) return kErrorInvalidParameter;
  // The first record's dwSize names the version of every record of the buffer.
  uint32_t entrySize = kRasConnSize;
  // dwSize is read only when the buffer is large enough to contain it. A null or smaller buffer is
  // measured in records of the full size.
  if (connections != nullptr && *bufferBytes >= sizeof connections[0].dwSize) {
    entrySize = connections[0].dwSize;
    if (!documentedSize(kRasConnSizes, entrySize)) return kErrorInvalidSize;
  }
  state_->endConnections();
  const uint32_t needed = static_cast<uint32_t>(state_->rasConnections.size()) * entrySize;
  // With no connections the call succeeds even for a null buffer, and leaves the caller's byte
  // count as it was.
  if (needed == 0) return kErrorSuccess;
  if (connections == nullptr || *bufferBytes < needed) {
    *bufferBytes = needed;
    return kErrorBufferTooSmall;
  }
  uint32_t filled = 0;
  for (const auto& [handle, live] : state_->rasConnections) {
    RasConn& entry = connections[filled++];
    entry = RasConn();
    entry.dwSize = entrySize;
    entry.hrasconn = reinterpret_cast<Handle>(handle);
    copyText(live.entryName, entry.szEntryName);
  }
  *bufferBytes = needed;
  *count = filled;
  return kErrorSuccess;
}

// ---- Control ----

uint32_t SimulatedMachine::addRasConnection(std::u16string_view entryName) {
  // The connection starts out connected, with no dial and no report queued. Its name is cut to the
  // same limit as a dialed one, and the handle is returned as a 32-bit number.
  SimulatedRasConnection added;
  added.entryName = std::u16string(entryName.substr(0, kRasMaxEntryName));
  added.state = kRasCsConnected;
  std::lock_guard<std::mutex> lock(state_->mutex);
  const uintptr_t handle = state_->newHandle();
  state_->rasConnections.emplace(handle, std::move(added));
  return static_cast<uint32_t>(handle);
}

uint32_t SimulatedMachine::rasConnectionCount(const char16_t* entryName) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Without this sweep, connections whose hang-up has run its course would still be counted. Those
  // still hanging up do count.
  state_->endConnections();
  // Null counts every connection; a name must match exactly, case included.
  if (entryName == nullptr) return static_cast<uint32_t>(state_->rasConnections.size());
  const std::u16string_view name(entryName);
  uint32_t matching = 0;
  for (const auto& [handle, live] : state_->rasConnections) {
    if (live.entryName == name) ++matching;
  }
  return matching;
}

void SimulatedMachine::setDialOutcome(uint32_t error) {
  // kErrorSuccess lets later dials connect; any other code becomes the error of their last step.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->dialOutcome = error;
}

void SimulatedMachine::setHangUpDelay(uint64_t milliseconds) {
  // The delay is read when a hang-up begins, so connections already hanging up keep their end
  // tick.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hangUpDelay = milliseconds;
}

}  // namespace ostra
