// The platform's records in the project's own neutral form. Members carry the
// platform's names and numbers; the Windows layer converts them to the
// platform's structures, the simulated machine works on them directly.
#ifndef OSTRA_PLATFORM_RECORDS_H_
#define OSTRA_PLATFORM_RECORDS_H_

#include <cstdint>

namespace ostra {

// Address families as the platform numbers them (not the host's AF_ values).
constexpr uint16_t kAfUnspec = 0;
constexpr uint16_t kAfInet = 2;
constexpr uint16_t kAfInet6 = 23;

constexpr uint32_t kNoInterface = 0xFFFFFFFF;

// Opaque platform handle: engine session, subscription, notification
// registration, enumeration, process, remote-access connection.
using Handle = void*;

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// FWPM_LAYER_ALE_AUTH_CONNECT_V4 {c38d57d1-05a7-4c33-904f-7fbceee60e82}
constexpr Guid kLayerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
// FWPM_LAYER_ALE_AUTH_CONNECT_V6 {4a72393b-319f-44bc-84c3-ba54dcb3b6b4}
constexpr Guid kLayerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
// FWPM_CONDITION_IP_REMOTE_ADDRESS {b235ae9a-1d64-49b8-a44c-5ff3d9095045}
constexpr Guid kConditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};

// ---- Filtering engine (fwpuclnt) ----

// FWP_V4_ADDR_AND_MASK: both in host byte order.
struct V4AddrAndMask {
  uint32_t addr = 0;
  uint32_t mask = 0;
};

// FWP_V6_ADDR_AND_MASK: address in network byte order.
struct V6AddrAndMask {
  uint8_t addr[16] = {};
  uint8_t prefixLength = 0;
};

constexpr uint32_t kFwpMatchEqual = 0;
constexpr uint32_t kFwpEmpty = 0;
constexpr uint32_t kFwpUint8 = 1;
constexpr uint32_t kFwpUint32 = 3;
constexpr uint32_t kFwpUint64 = 4;
constexpr uint32_t kFwpV4AddrMask = 0x100;
constexpr uint32_t kFwpV6AddrMask = 0x101;
constexpr uint32_t kFwpActionBlock = 0x1001;
constexpr uint32_t kFwpActionPermit = 0x1002;
// FWP_FILTER_ENUM_TYPE.
constexpr uint32_t kFwpFilterEnumFullyContained = 0;
constexpr uint32_t kFwpFilterEnumOverlapping = 1;
constexpr uint32_t kFwpmEngineCollectNetEvents = 0;
constexpr uint32_t kRpcCAuthnWinNt = 10;
constexpr uint32_t kFwpIpVersionV4 = 0;
constexpr uint32_t kFwpIpVersionV6 = 1;
constexpr uint32_t kFwpmNetEventTypeClassifyDrop = 3;
// FWPM_NET_EVENT_FLAG_*: which members of an event's header are set.
constexpr uint32_t kFwpmNetEventFlagRemoteAddrSet = 0x00000004;
constexpr uint32_t kFwpmNetEventFlagIpVersionSet = 0x00000100;

// FWPM_FILTER_CONDITION0. `value` points at a V4AddrAndMask (kFwpV4AddrMask)
// or a V6AddrAndMask (kFwpV6AddrMask) that outlives the call. A condition
// that an enumeration returns with a value of another type carries none
// (null).
struct FilterCondition {
  Guid fieldKey;
  uint32_t matchType = kFwpMatchEqual;
  uint32_t valueType = kFwpEmpty;
  const void* value = nullptr;
};

// FWPM_SESSION0: the system passes it all zero (not dynamic).
struct EngineSession {
  Guid sessionKey;
  uint32_t flags = 0;
  uint32_t txnWaitTimeoutInMSec = 0;
};

// FWP_BYTE_BLOB: `size` bytes at `data`.
struct ByteBlob {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};

// FWPM_SUBLAYER0, without a provider key (the system names none).
struct SubLayer {
  Guid subLayerKey;
  const char16_t* name = nullptr;
  const char16_t* description = nullptr;
  uint32_t flags = 0;
  ByteBlob providerData;  // kept by the engine for the caller
  uint16_t weight = 0;
};

// FWPM_FILTER0, the members that the system sets; an enumeration fills them
// all, the conditions with what they point at included.
struct Filter {
  Guid filterKey;  // zero: the engine makes one
  const char16_t* name = nullptr;
  Guid layerKey;
  Guid subLayerKey;
  uint32_t weightType = kFwpEmpty;  // kFwpEmpty: the engine chooses
  // kFwpUint8: a weight range index, 0 to 15; kFwpUint64: the weight itself.
  uint64_t weight = 0;
  uint32_t numFilterConditions = 0;
  const FilterCondition* filterCondition = nullptr;
  uint32_t actionType = 0;
  uint64_t filterId = 0;  // given by the engine
};

// FWPM_FILTER_ENUM_TEMPLATE0, of which the system sets these members: no
// provider, flags, conditions, provider context or callout.
struct FilterEnumTemplate {
  Guid layerKey;
  uint32_t enumType = kFwpFilterEnumFullyContained;
  // Filters whose action type shares a bit with the mask; all ones: all.
  uint32_t actionMask = 0;
};

// FWPM_NET_EVENT_ENUM_TEMPLATE0. Times are FILETIME values (100 ns since 1601).
struct NetEventEnumTemplate {
  uint64_t startTime = 0;
  uint64_t endTime = 0;
  uint32_t numFilterConditions = 0;
  const FilterCondition* filterCondition = nullptr;
};

// FWPM_NET_EVENT_SUBSCRIPTION0.
struct NetEventSubscription {
  const NetEventEnumTemplate* enumTemplate = nullptr;
  uint32_t flags = 0;
  Guid sessionKey;
};

// FWPM_NET_EVENT1, the members that the system reads.
struct NetEventClassifyDrop {
  uint64_t filterId = 0;
};

// The members below `flags` hold a value only when their flag is set.
struct NetEventHeader {
  uint32_t flags = 0;
  uint32_t ipVersion = kFwpIpVersionV4;
  uint32_t remoteAddrV4 = 0;  // host byte order
  uint8_t remoteAddrV6[16] = {};
};

struct NetEvent {
  NetEventHeader header;
  uint32_t type = 0;
  const NetEventClassifyDrop* classifyDrop = nullptr;  // set for classify drops
};

// FWPM_NET_EVENT_CALLBACK0; the event is valid only during the call.
using NetEventCallback = void (*)(void* context, const NetEvent* event);

// ---- Routing table (iphlpapi) ----

// SOCKADDR_INET, reduced to family and address bytes (network byte order).
struct SocketAddressInet {
  uint16_t family = kAfUnspec;
  uint8_t ipv4[4] = {};
  uint8_t ipv6[16] = {};
};

// IP_ADDRESS_PREFIX.
struct IpAddressPrefix {
  SocketAddressInet prefix;
  uint8_t prefixLength = 0;
};

constexpr uint32_t kRouteProtocolNetMgmt = 3;
constexpr uint32_t kNlroManual = 0;

// MIB_IPFORWARD_ROW2.
struct RouteRow {
  uint64_t interfaceLuid = 0;
  uint32_t interfaceIndex = 0;
  IpAddressPrefix destinationPrefix;
  SocketAddressInet nextHop;
  uint8_t sitePrefixLength = 0;
  uint32_t validLifetime = 0;
  uint32_t preferredLifetime = 0;
  uint32_t metric = 0;
  uint32_t protocol = 0;
  bool loopback = false;
  bool autoconfigureAddress = false;
  bool publish = false;
  bool immortal = false;
  uint32_t age = 0;
  uint32_t origin = 0;
};

// MIB_IPFORWARD_TABLE2, released with FreeMibTable.
struct RouteTable {
  uint32_t numEntries = 0;
  RouteRow* table = nullptr;
};

// MIB_NOTIFICATION_TYPE.
constexpr uint32_t kMibParameterNotification = 0;
constexpr uint32_t kMibAddInstance = 1;
constexpr uint32_t kMibDeleteInstance = 2;
constexpr uint32_t kMibInitialNotification = 3;

// PIPFORWARD_CHANGE_CALLBACK; the row is valid only during the call.
using RouteChangeCallback = void (*)(void* context, const RouteRow* row, uint32_t notificationType);

// ---- Remote access (rasapi32) ----

// The documented versions of each record, by their dwSize on 32-bit Windows:
// the record's size as that version declares it, up to its last member. The
// system passes the newest; a member of a later version than dwSize names is
// neither read nor written.
constexpr uint32_t kRasDialParamsSizeToDomain = 2096;      // RASDIALPARAMSW up to szDomain
constexpr uint32_t kRasDialParamsSizeToCallbackId = 2104;  // and dwSubEntry, dwCallbackId
constexpr uint32_t kRasDialParamsSize = 2108;              // and dwIfIndex
constexpr uint32_t kRasConnSizeToDeviceName = 816;         // RASCONNW up to szDeviceName
constexpr uint32_t kRasConnSizeToSubEntry = 1340;          // and szPhonebook, dwSubEntry
constexpr uint32_t kRasConnSizeToGuidEntry = 1356;         // and guidEntry
constexpr uint32_t kRasConnSizeToLuid = 1368;              // and dwFlags, luid
constexpr uint32_t kRasConnSize = 1384;                    // and guidCorrelationId
constexpr uint32_t kRasConnStatusSizeToDeviceName = 304;   // RASCONNSTATUSW up to szDeviceName
constexpr uint32_t kRasConnStatusSizeToPhoneNumber = 564;  // and szPhoneNumber
constexpr uint32_t kRasConnStatusSize = 608;  // and the tunnel endpoints, rasconnsubstate
constexpr uint32_t kRasNotifierRasDialFunc2 = 2;

constexpr uint32_t kRasMaxEntryName = 256;
constexpr uint32_t kRasMaxPhoneNumber = 128;
constexpr uint32_t kRasMaxCallbackNumber = 128;
constexpr uint32_t kUnLen = 256;
constexpr uint32_t kPwLen = 256;
constexpr uint32_t kDnLen = 15;
constexpr uint32_t kRasMaxDeviceType = 16;
constexpr uint32_t kRasMaxDeviceName = 128;

// RASCONNSTATE values the system names.
constexpr uint32_t kRasCsConnected = 0x2000;
constexpr uint32_t kRasCsDisconnected = 0x2001;

// RASDIALPARAMSW.
struct RasDialParams {
  uint32_t dwSize = 0;
  char16_t szEntryName[kRasMaxEntryName + 1] = {};
  char16_t szPhoneNumber[kRasMaxPhoneNumber + 1] = {};
  char16_t szCallbackNumber[kRasMaxCallbackNumber + 1] = {};
  char16_t szUserName[kUnLen + 1] = {};
  char16_t szPassword[kPwLen + 1] = {};
  char16_t szDomain[kDnLen + 1] = {};
  uint32_t dwSubEntry = 0;
  uintptr_t dwCallbackId = 0;
  uint32_t dwIfIndex = 0;
};

constexpr uint32_t kRasTunnelEndpointIpv4 = 1;
constexpr uint32_t kRasTunnelEndpointIpv6 = 2;

// RASTUNNELENDPOINT: IPv4 in the first four bytes, network byte order.
struct RasTunnelEndpoint {
  uint32_t dwType = 0;
  uint8_t addr[16] = {};
};

// RASCONNSTATUSW.
struct RasConnStatus {
  uint32_t dwSize = 0;
  uint32_t rasconnstate = 0;
  uint32_t dwError = 0;
  char16_t szDeviceType[kRasMaxDeviceType + 1] = {};
  char16_t szDeviceName[kRasMaxDeviceName + 1] = {};
  char16_t szPhoneNumber[kRasMaxPhoneNumber + 1] = {};
  RasTunnelEndpoint localEndPoint;
  RasTunnelEndpoint remoteEndPoint;
  uint32_t rasconnsubstate = 0;
};

// RASCONNW, the members that the system reads, which every version has.
// RasEnumConnectionsW counts buffer sizes in bytes of entries of the size
// that the first record's dwSize names, so an array of n records is n times
// that many bytes.
struct RasConn {
  uint32_t dwSize = 0;
  Handle hrasconn = nullptr;
  char16_t szEntryName[kRasMaxEntryName + 1] = {};
};

// RasDialFunc2; result 1 to go on receiving notifications, 0 to stop.
using RasDialFunc2 = uint32_t (*)(uintptr_t callbackId, uint32_t subEntry, Handle connection,
                                  uint32_t message, uint32_t state, uint32_t error,
                                  uint32_t extendedError);

}  // namespace ostra

#endif  // OSTRA_PLATFORM_RECORDS_H_
