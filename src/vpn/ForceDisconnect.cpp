#include "vpn/ForceDisconnect.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "platform/ErrorCodes.h"
#include "vpn/VpnConnection.h"

namespace ostra {

namespace {

constexpr uint64_t kDisconnectWaitMilliseconds = 3000;
// Enumerations before a machine that still answers that the buffer is too
// small has that answer returned: the host's thread must not loop for ever.
constexpr int kEnumerationTries = 16;

std::u16string_view entryNameOf(const RasConn& connection) {
  const auto& field = connection.szEntryName;
  size_t length = 0;
  while (length < std::size(field) && field[length] != 0) ++length;
  return std::u16string_view(field, length);
}

// Fills `connections` with the machine's connections: 0, or the
// enumeration's own code.
uint32_t enumerateConnections(IRemoteAccess& remoteAccess, std::vector<RasConn>& connections) {
  connections.assign(1, RasConn{});
  connections[0].dwSize = kRasConnSize;
  uint32_t bytes = kRasConnSize;
  uint32_t count = 0;
  uint32_t result = remoteAccess.RasEnumConnectionsW(connections.data(), &bytes, &count);
  for (int tries = 1; result == kErrorBufferTooSmall && tries < kEnumerationTries; ++tries) {
    // New entries are zero, old ones kept. Growing by at least one entry
    // keeps a machine that reports no larger size from looping in place.
    const size_t entries =
        std::max<size_t>((bytes + kRasConnSize - 1) / kRasConnSize, connections.size() + 1);
    connections.resize(entries);
    bytes = static_cast<uint32_t>(entries * kRasConnSize);
    count = 0;
    result = remoteAccess.RasEnumConnectionsW(connections.data(), &bytes, &count);
  }
  if (result != kErrorSuccess) return result;
  connections.resize(std::min<size_t>(count, connections.size()));
  return kErrorSuccess;
}

}  // namespace

uint32_t VpnConnection::forceDisconnectByName(const char16_t* name) {
  const std::u16string wanted = name != nullptr ? name : u"";
  const uint32_t result = forceDisconnectEvery(wanted.c_str(), &tracer_, platform_);
  if (result != kErrorSuccess) return result;
  MutexLock guard(dialLock_);
  if (wanted == entryName_) {
    // The entry name and the registry entry stay: late reports of the
    // forced-down dial find the connection, but no callback to tell.
    rasConnection_ = nullptr;
    dialCallbackContext_ = 0;
    dialStatusCallback_ = nullptr;
  }
  return result;
}

uint32_t forceDisconnectEvery(const char16_t* name, const Tracer* tracer, Platform& platform) {
  if (name == nullptr || *name == 0) {
    if (tracer != nullptr) tracer->error(u"VPN name to disconnect was not specified");
    return kErrorBadArguments;
  }
  const std::u16string_view wanted(name);
  IRemoteAccess& remoteAccess = platform.remoteAccess;
  IKernel& kernel = platform.kernel;
  try {
    std::vector<RasConn> connections;
    const uint32_t result = enumerateConnections(remoteAccess, connections);
    if (result != kErrorSuccess) return result;

    std::set<Handle> ending;
    for (const RasConn& connection : connections) {
      if (entryNameOf(connection) != wanted) continue;
      // Whether the hang-up began shows in the wait below.
      remoteAccess.RasHangUpW(connection.hrasconn);
      ending.insert(connection.hrasconn);
    }

    const uint64_t start = kernel.GetTickCount64();
    while (!ending.empty()) {
      // The host can tell connections still up from a completed disconnect.
      if (kernel.GetTickCount64() - start >= kDisconnectWaitMilliseconds) return kErrorTimeout;
      for (auto handle = ending.begin(); handle != ending.end();) {
        RasConnStatus status;
        status.dwSize = kRasConnStatusSize;
        if (remoteAccess.RasGetConnectStatusW(*handle, &status) == kErrorInvalidHandle) {
          handle = ending.erase(handle);
        } else {
          ++handle;
        }
      }
    }
    return kErrorSuccess;
  } catch (const std::bad_alloc&) {
    if (tracer != nullptr) {
      tracer->error(u"allocation error in %S", "Blocker::ForceDisconnectByName");
    }
    return kErrorOutOfMemory;
  }
}

}  // namespace ostra
