// The filtering engine's management calls (fwpuclnt.dll) as the platform
// documents them: sessions, sublayers, filters at the two connect layers with
// remote-address conditions, and drop-event subscriptions whose callbacks run
// on a thread of their own.
#include "Filtering.h"

#include <algorithm>
#include <cstring>
#include <memory>

using standin::Machine;

namespace standin {

namespace {

// FWPM_CONDITION_IP_REMOTE_ADDRESS {b235ae9a-1d64-49b8-a44c-5ff3d9095045}
constexpr GUID kConditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kNullGuid = {};

// The largest weight range index that FWP_UINT8 weights may name.
constexpr UINT8 kMaxWeightRange = 15;

uintptr_t handleValue(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// The types of an FWPM_CONDITION_IP_REMOTE_ADDRESS value: an IPv4 address is
// FWP_V4_ADDR_MASK or FWP_UINT32, an IPv6 address FWP_V6_ADDR_MASK or
// FWP_BYTE_ARRAY16_TYPE. False for any other type.
bool remoteAddressFamily(FWP_DATA_TYPE type, bool& v6) {
  switch (type) {
    case FWP_V4_ADDR_MASK:
    case FWP_UINT32:
      v6 = false;
      return true;
    case FWP_V6_ADDR_MASK:
    case FWP_BYTE_ARRAY16_TYPE:
      v6 = true;
      return true;
    default:
      return false;
  }
}

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// FWP_V4_ADDR_AND_MASK: the mask, in host byte order, is a contiguous run of
// leading ones.
bool contiguousMask(UINT32 mask) { return (~mask & (~mask + 1)) == 0; }

// FWPM_FILTER0 weight: FWP_EMPTY (the engine chooses), FWP_UINT8 (a range
// index of 0 to 15) or FWP_UINT64 (the weight itself).
bool validWeight(const FWP_VALUE0& weight) {
  switch (weight.type) {
    case FWP_EMPTY:
      return true;
    case FWP_UINT8:
      return weight.uint8 <= kMaxWeightRange;
    case FWP_UINT64:
      return weight.uint64 != nullptr;
    default:
      return false;
  }
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
  result.resize(std::strlen(result.c_str()));
  return result;
}

bool sessionKnown(Machine& machine, HANDLE engineHandle) {
  return machine.sessions.count(handleValue(engineHandle)) != 0;
}

// FWPM_DISPLAY_DATA0, the optional provider key and FWP_BYTE_BLOB provider
// data of an object being added: a blob of some size points at its bytes.
DWORD readAnnotations(const FWPM_DISPLAY_DATA0& displayData, const GUID* providerKey,
                      const FWP_BYTE_BLOB& providerData, Annotations& annotations) {
  if (providerData.size > 0 && providerData.data == nullptr) return FWP_E_NULL_POINTER;
  if (displayData.name != nullptr) annotations.name = displayData.name;
  if (displayData.description != nullptr) annotations.description = displayData.description;
  annotations.hasProvider = providerKey != nullptr;
  if (providerKey != nullptr) annotations.providerKey = *providerKey;
  annotations.providerData.assign(providerData.data, providerData.data + providerData.size);
  return ERROR_SUCCESS;
}

// An enumeration template's optional provider key: only the objects of that
// provider.
bool ofProvider(const GUID* providerKey, const Annotations& annotations) {
  return providerKey == nullptr ||
         (annotations.hasProvider && sameGuid(annotations.providerKey, *providerKey));
}

// FWPM_FILTER_ENUM_TEMPLATE0 actionMask: filters whose action type contains
// at least one of the mask's bits.
bool sharesActionBit(UINT32 action, UINT32 actionMask) { return (action & actionMask) != 0; }

// The annotations as the members of an enumerated record, pointing into the
// page's copy of the object.
void annotate(const Annotations& kept, FWPM_DISPLAY_DATA0& displayData, GUID*& providerKey,
              FWP_BYTE_BLOB& providerData) {
  displayData.name = const_cast<wchar_t*>(kept.name.c_str());
  displayData.description =
      kept.description.empty() ? nullptr : const_cast<wchar_t*>(kept.description.c_str());
  providerKey = kept.hasProvider ? const_cast<GUID*>(&kept.providerKey) : nullptr;
  providerData.size = static_cast<UINT32>(kept.providerData.size());
  providerData.data =
      kept.providerData.empty() ? nullptr : const_cast<UINT8*>(kept.providerData.data());
}

// A condition kept as a network, as FwpmFilterAdd0 took it.
FWPM_FILTER_CONDITION0 conditionOf(const Network& network, std::vector<FWP_V4_ADDR_AND_MASK>& v4,
                                   std::vector<FWP_V6_ADDR_AND_MASK>& v6) {
  FWPM_FILTER_CONDITION0 condition;
  std::memset(&condition, 0, sizeof condition);
  condition.fieldKey = kConditionIpRemoteAddress;
  condition.matchType = FWP_MATCH_EQUAL;
  if (isV6(network)) {
    FWP_V6_ADDR_AND_MASK& value = v6.emplace_back();
    std::memcpy(value.addr, network.bytes, sizeof value.addr);
    value.prefixLength = static_cast<UINT8>(network.length);
    condition.conditionValue.type = FWP_V6_ADDR_MASK;
    condition.conditionValue.v6AddrMask = &value;
  } else {
    FWP_V4_ADDR_AND_MASK& value = v4.emplace_back();
    value.addr = static_cast<UINT32>(network.bytes[0]) << 24 |
                 static_cast<UINT32>(network.bytes[1]) << 16 |
                 static_cast<UINT32>(network.bytes[2]) << 8 | network.bytes[3];
    value.mask = network.length == 0 ? 0 : ~0u << (32 - network.length);
    condition.conditionValue.type = FWP_V4_ADDR_MASK;
    condition.conditionValue.v4AddrMask = &value;
  }
  return condition;
}

// The enumeration of that kind, made in that session; null: none.
Enumeration* findEnumeration(Machine& machine, HANDLE engineHandle, HANDLE enumHandle,
                             bool ofFilters) {
  if (!sessionKnown(machine, engineHandle)) return nullptr;
  auto found = machine.enumerations.find(handleValue(enumHandle));
  if (found == machine.enumerations.end() || found->second.session != handleValue(engineHandle) ||
      found->second.ofFilters != ofFilters) {
    return nullptr;
  }
  return &found->second;
}

}  // namespace

uint64_t fileTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

bool connectLayerFamily(const GUID& layerKey, bool& v6) {
  if (sameGuid(layerKey, kLayerAleAuthConnectV4)) {
    v6 = false;
    return true;
  }
  if (sameGuid(layerKey, kLayerAleAuthConnectV6)) {
    v6 = true;
    return true;
  }
  return false;
}

DWORD readCondition(const char* call, const FWPM_FILTER_CONDITION0& condition, const bool* layerV6,
                    Network& network) {
  // Only the remote address is a condition field of this engine.
  if (!sameGuid(condition.fieldKey, kConditionIpRemoteAddress)) return FWP_E_CONDITION_NOT_FOUND;
  // An address and mask matches by FWP_MATCH_EQUAL.
  if (condition.matchType != FWP_MATCH_EQUAL) return FWP_E_MATCH_TYPE_MISMATCH;
  const FWP_DATA_TYPE type = condition.conditionValue.type;
  bool v6 = false;
  if (!remoteAddressFamily(type, v6)) {
    contractBroken(call, "the remote address is of no IPv4 or IPv6 address type");
    return FWP_E_TYPE_MISMATCH;
  }
  // A layer of one network stack takes addresses of that stack's family.
  if (layerV6 != nullptr && *layerV6 != v6) {
    contractBroken(call, v6 ? "an IPv6 remote address at an IPv4 layer"
                            : "an IPv4 remote address at an IPv6 layer");
    return FWP_E_TYPE_MISMATCH;
  }
  if (type != FWP_V4_ADDR_MASK && type != FWP_V6_ADDR_MASK) {
    return notModeled(call, "a remote address without a mask");
  }
  network = Network();
  network.family = v6 ? ostra::kAfInet6 : ostra::kAfInet;
  if (v6) {
    const FWP_V6_ADDR_AND_MASK* value = condition.conditionValue.v6AddrMask;
    if (value == nullptr) return FWP_E_NULL_POINTER;
    // prefixLength is the mask's width in bits, at most the address's 128.
    if (value->prefixLength > 128) {
      contractBroken(call, "an IPv6 prefix length above 128");
      return FWP_E_INVALID_NET_MASK;
    }
    std::memcpy(network.bytes, value->addr, sizeof value->addr);
    network.length = value->prefixLength;
  } else {
    const FWP_V4_ADDR_AND_MASK* value = condition.conditionValue.v4AddrMask;
    if (value == nullptr) return FWP_E_NULL_POINTER;
    // Address and mask are in host byte order.
    if (!contiguousMask(value->mask)) return FWP_E_INVALID_NET_MASK;
    for (int i = 0; i < 4; ++i)
      network.bytes[i] = static_cast<uint8_t>(value->addr >> (24 - 8 * i));
    uint32_t length = 0;
    for (UINT32 mask = value->mask; mask != 0; mask <<= 1) ++length;
    network.length = length;
  }
  return ERROR_SUCCESS;
}

void deliverDrop(Machine& machine, uintptr_t subscription, uint64_t filterId,
                 const Network& address) {
  machine.eventNotifier.queue(
      subscription, [&machine, subscription, filterId, address]() -> Notifier::Call {
        auto found = machine.subscriptions.find(subscription);
        if (found == machine.subscriptions.end()) return {};
        const Subscription target = found->second;
        return [target, filterId, address] {
          FWPM_NET_EVENT_CLASSIFY_DROP1 drop;
          std::memset(&drop, 0, sizeof drop);
          drop.filterId = filterId;
          FWPM_NET_EVENT1 event;
          std::memset(&event, 0, sizeof event);
          const uint64_t now = fileTimeNow();
          event.header.timeStamp.dwLowDateTime = static_cast<DWORD>(now);
          event.header.timeStamp.dwHighDateTime = static_cast<DWORD>(now >> 32);
          // The flags name the header members that are set.
          event.header.flags = kNetEventFlagIpVersionSet | kNetEventFlagRemoteAddrSet;
          if (isV6(address)) {
            event.header.ipVersion = FWP_IP_VERSION_V6;
            std::memcpy(event.header.remoteAddrV6.byteArray16, address.bytes, 16);
          } else {
            event.header.ipVersion = FWP_IP_VERSION_V4;
            // Host byte order, as the engine reports IPv4 addresses.
            event.header.remoteAddrV4 = static_cast<UINT32>(address.bytes[0]) << 24 |
                                        static_cast<UINT32>(address.bytes[1]) << 16 |
                                        static_cast<UINT32>(address.bytes[2]) << 8 |
                                        address.bytes[3];
          }
          event.type = FWPM_NET_EVENT_TYPE_CLASSIFY_DROP;
          event.classifyDrop = &drop;
          target.callback(target.context, &event);
          // The event is the callback's only during the call.
          std::memset(&drop, 0xCC, sizeof drop);
          std::memset(&event, 0xCC, sizeof event);
        };
      });
}

}  // namespace standin

using namespace standin;

extern "C" {

__declspec(dllexport) DWORD WINAPI
    FwpmEngineOpen0(const wchar_t* serverName, UINT32 authnService,
                    SEC_WINNT_AUTH_IDENTITY_W* /*authIdentity*/, const FWPM_SESSION0* session,
                    HANDLE* engineHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (engineHandle != nullptr) *engineHandle = nullptr;
  DWORD code;
  if (machine.failing("FwpmEngineOpen0", &code)) return code;
  if (engineHandle == nullptr) return FWP_E_NULL_POINTER;
  // serverName must be NULL: the local engine.
  if (serverName != nullptr) {
    contractBroken("FwpmEngineOpen0", "serverName must be NULL");
    return ERROR_INVALID_PARAMETER;
  }
  // The authentication services allowed are RPC_C_AUTHN_WINNT and RPC_C_AUTHN_DEFAULT.
  if (authnService != RPC_C_AUTHN_WINNT && authnService != RPC_C_AUTHN_DEFAULT) {
    contractBroken("FwpmEngineOpen0",
                   "authnService must be RPC_C_AUTHN_WINNT or RPC_C_AUTHN_DEFAULT");
    return ERROR_INVALID_PARAMETER;
  }
  // A session key of zero has the engine make one; a given key must not be open already.
  Session opened{};
  if (session != nullptr && !sameGuid(session->sessionKey, kNullGuid)) {
    for (const auto& [handle, existing] : machine.sessions) {
      if (sameGuid(existing.key, session->sessionKey)) return FWP_E_ALREADY_EXISTS;
    }
    opened.key = session->sessionKey;
  }
  const uintptr_t handle = machine.newHandle();
  machine.sessions[handle] = opened;
  *engineHandle = reinterpret_cast<HANDLE>(handle);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmEngineClose0(HANDLE engineHandle) {
  Machine& machine = Machine::instance();
  std::unique_lock<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmEngineClose0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (machine.sessions.count(session) == 0) return ERROR_INVALID_HANDLE;
  // The session's subscriptions and enumerations end with it; its filters
  // and sublayers stay (the session is not dynamic).
  machine.closeSession(held, session);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmEngineSetOption0(HANDLE engineHandle, FWPM_ENGINE_OPTION option,
                         const FWP_VALUE0* newValue) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmEngineSetOption0", &code)) return code;
  if (!sessionKnown(machine, engineHandle)) return ERROR_INVALID_HANDLE;
  // Needs FWPM_ACTRL_WRITE access to the engine.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (newValue == nullptr) return FWP_E_NULL_POINTER;
  // The value is of type FWP_UINT32.
  if (newValue->type != FWP_UINT32) {
    contractBroken("FwpmEngineSetOption0", "the new value is not of type FWP_UINT32");
    return FWP_E_TYPE_MISMATCH;
  }
  // FWPM_ENGINE_COLLECT_NET_EVENTS takes 0 (do not collect) or 1 (collect);
  // this engine has no other option.
  if (option != FWPM_ENGINE_COLLECT_NET_EVENTS || newValue->uint32 > 1) {
    return ERROR_INVALID_PARAMETER;
  }
  machine.collectNetEvents = newValue->uint32 == 1;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer,
                     PSECURITY_DESCRIPTOR /*sd*/) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmSubLayerAdd0", &code)) return code;
  if (!sessionKnown(machine, engineHandle)) return ERROR_INVALID_HANDLE;
  // Needs FWPM_ACTRL_ADD access to the sublayers' container.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (subLayer == nullptr) return FWP_E_NULL_POINTER;
  // The name of the display data is required.
  if (subLayer->displayData.name == nullptr) {
    contractBroken("FwpmSubLayerAdd0", "the sublayer has no display name");
    return FWP_E_NULL_DISPLAY_NAME;
  }
  SubLayer added;
  code = readAnnotations(subLayer->displayData, subLayer->providerKey, subLayer->providerData,
                         added.annotations);
  if (code != ERROR_SUCCESS) return code;
  // A key of zero has the engine make one; a key names one sublayer.
  added.key = sameGuid(subLayer->subLayerKey, kNullGuid) ? machine.newKey() : subLayer->subLayerKey;
  for (const SubLayer& existing : machine.subLayers) {
    if (sameGuid(existing.key, added.key)) return FWP_E_ALREADY_EXISTS;
  }
  added.flags = subLayer->flags;
  added.weight = subLayer->weight;
  machine.subLayers.push_back(std::move(added));
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmSubLayerDeleteByKey0(HANDLE engineHandle, const GUID* key) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmSubLayerDeleteByKey0", &code)) return code;
  if (!sessionKnown(machine, engineHandle)) return ERROR_INVALID_HANDLE;
  // Needs DELETE access to the sublayer.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (key == nullptr) return FWP_E_NULL_POINTER;
  for (auto it = machine.subLayers.begin(); it != machine.subLayers.end(); ++it) {
    if (!sameGuid(it->key, *key)) continue;
    // A sublayer that still holds filters is in use.
    for (const auto& [id, filter] : machine.filters) {
      if (sameGuid(filter.subLayerKey, *key)) return FWP_E_IN_USE;
    }
    machine.subLayers.erase(it);
    return ERROR_SUCCESS;
  }
  return FWP_E_SUBLAYER_NOT_FOUND;
}

__declspec(dllexport) DWORD WINAPI FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter,
                                                  PSECURITY_DESCRIPTOR /*sd*/, UINT64* id) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (id != nullptr) *id = 0;
  DWORD code;
  if (machine.failing("FwpmFilterAdd0", &code)) return code;
  if (!sessionKnown(machine, engineHandle)) return ERROR_INVALID_HANDLE;
  // Needs FWPM_ACTRL_ADD access to the filters' container.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (filter == nullptr) return FWP_E_NULL_POINTER;
  // The display name is required.
  if (filter->displayData.name == nullptr) {
    contractBroken("FwpmFilterAdd0", "the filter has no display name");
    return FWP_E_NULL_DISPLAY_NAME;
  }
  Filter added;
  // The layers of this engine: the connect layers of the two families.
  if (!connectLayerFamily(filter->layerKey, added.v6)) return FWP_E_LAYER_NOT_FOUND;
  // A sublayer of IID_NULL is the default one; another must have been added.
  if (!sameGuid(filter->subLayerKey, kNullGuid)) {
    bool known = false;
    for (const SubLayer& subLayer : machine.subLayers) {
      known = known || sameGuid(subLayer.key, filter->subLayerKey);
    }
    if (!known) return FWP_E_SUBLAYER_NOT_FOUND;
  }
  if (!validWeight(filter->weight)) return FWP_E_INVALID_WEIGHT;
  added.weightType = filter->weight.type;
  if (filter->weight.type == FWP_UINT8) added.weight = filter->weight.uint8;
  if (filter->weight.type == FWP_UINT64) added.weight = *filter->weight.uint64;
  // The actions of a filter without callouts: block or permit.
  if (filter->action.type != FWP_ACTION_BLOCK && filter->action.type != FWP_ACTION_PERMIT) {
    return FWP_E_INVALID_ACTION_TYPE;
  }
  if (filter->numFilterConditions > 0 && filter->filterCondition == nullptr) {
    return FWP_E_NULL_POINTER;
  }
  for (UINT32 i = 0; i < filter->numFilterConditions; ++i) {
    Network network;
    code = readCondition("FwpmFilterAdd0", filter->filterCondition[i], &added.v6, network);
    if (code != ERROR_SUCCESS) return code;
    added.conditions.push_back(network);
  }
  code = readAnnotations(filter->displayData, filter->providerKey, filter->providerData,
                         added.annotations);
  if (code != ERROR_SUCCESS) return code;
  // A key of zero has the engine make one; a key names one filter.
  added.key = sameGuid(filter->filterKey, kNullGuid) ? machine.newKey() : filter->filterKey;
  for (const auto& [existingId, existing] : machine.filters) {
    if (sameGuid(existing.key, added.key)) return FWP_E_ALREADY_EXISTS;
  }
  added.action = filter->action.type;
  added.filterType = filter->action.filterType;
  added.name = utf8(filter->displayData.name);
  added.subLayerKey = filter->subLayerKey;
  added.flags = filter->flags;
  std::memcpy(added.context, &filter->providerContextKey, sizeof added.context);
  const uint64_t filterId = ++machine.lastFilterId;
  machine.filters.emplace(filterId, std::move(added));
  // The id is optional.
  if (id != nullptr) *id = filterId;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI FwpmFilterDeleteById0(HANDLE engineHandle, UINT64 id) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmFilterDeleteById0", &code)) return code;
  if (!sessionKnown(machine, engineHandle)) return ERROR_INVALID_HANDLE;
  // Needs DELETE access to the filter.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  return machine.filters.erase(id) == 1 ? ERROR_SUCCESS : FWP_E_FILTER_NOT_FOUND;
}

__declspec(dllexport) DWORD WINAPI
    FwpmNetEventSubscribe0(HANDLE engineHandle, const FWPM_NET_EVENT_SUBSCRIPTION0* subscription,
                           FWPM_NET_EVENT_CALLBACK0 callback, void* context, HANDLE* eventsHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (eventsHandle != nullptr) *eventsHandle = nullptr;
  DWORD code;
  if (machine.failing("FwpmNetEventSubscribe0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (machine.sessions.count(session) == 0) return ERROR_INVALID_HANDLE;
  // Needs FWPM_ACTRL_SUBSCRIBE access to the net events' container.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (subscription == nullptr || callback == nullptr || eventsHandle == nullptr) {
    return FWP_E_NULL_POINTER;
  }
  Subscription added;
  added.session = session;
  added.callback = callback;
  added.context = context;
  // Notifications go only for events that match the template; none matches all.
  if (const FWPM_NET_EVENT_ENUM_TEMPLATE0* eventTemplate = subscription->enumTemplate) {
    added.startTime = static_cast<uint64_t>(eventTemplate->startTime.dwHighDateTime) << 32 |
                      eventTemplate->startTime.dwLowDateTime;
    added.endTime = static_cast<uint64_t>(eventTemplate->endTime.dwHighDateTime) << 32 |
                    eventTemplate->endTime.dwLowDateTime;
    if (eventTemplate->numFilterConditions > 0 && eventTemplate->filterCondition == nullptr) {
      return FWP_E_NULL_POINTER;
    }
    for (UINT32 i = 0; i < eventTemplate->numFilterConditions; ++i) {
      const FWPM_FILTER_CONDITION0& condition = eventTemplate->filterCondition[i];
      Network network;
      code = readCondition("FwpmNetEventSubscribe0", condition, nullptr, network);
      if (code != ERROR_SUCCESS) return code;
      added.conditions.push_back(network);
    }
  }
  const uintptr_t handle = machine.newHandle();
  machine.subscriptions.emplace(handle, std::move(added));
  *eventsHandle = reinterpret_cast<HANDLE>(handle);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmNetEventUnsubscribe0(HANDLE engineHandle, HANDLE eventsHandle) {
  Machine& machine = Machine::instance();
  std::unique_lock<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmNetEventUnsubscribe0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (machine.sessions.count(session) == 0) return ERROR_INVALID_HANDLE;
  // A NULL events handle has no effect.
  if (eventsHandle == nullptr) return ERROR_SUCCESS;
  const uintptr_t handle = handleValue(eventsHandle);
  // It waits for a callback that is being invoked, so from inside that very
  // callback it would wait for itself.
  if (machine.eventNotifier.deliveringFor(handle)) {
    contractBroken("FwpmNetEventUnsubscribe0",
                   "called from inside the subscription's own callback");
    return ERROR_POSSIBLE_DEADLOCK;
  }
  auto found = machine.subscriptions.find(handle);
  if (found == machine.subscriptions.end() || found->second.session != session) {
    return ERROR_INVALID_HANDLE;
  }
  machine.subscriptions.erase(found);
  machine.eventNotifier.waitUntilIdle(held, handle);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmSubLayerCreateEnumHandle0(HANDLE engineHandle,
                                  const FWPM_SUBLAYER_ENUM_TEMPLATE0* enumTemplate,
                                  HANDLE* enumHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (enumHandle != nullptr) *enumHandle = nullptr;
  DWORD code;
  if (machine.failing("FwpmSubLayerCreateEnumHandle0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (machine.sessions.count(session) == 0) return ERROR_INVALID_HANDLE;
  // Needs FWPM_ACTRL_ENUM access to the sublayers' container.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (enumHandle == nullptr) return FWP_E_NULL_POINTER;
  // Without a template, every sublayer; the enumeration is a snapshot, not
  // live.
  Enumeration enumeration;
  enumeration.session = session;
  for (const SubLayer& subLayer : machine.subLayers) {
    if (enumTemplate == nullptr || ofProvider(enumTemplate->providerKey, subLayer.annotations)) {
      enumeration.subLayers.push_back(subLayer);
    }
  }
  const uintptr_t handle = machine.newHandle();
  machine.enumerations.emplace(handle, std::move(enumeration));
  *enumHandle = reinterpret_cast<HANDLE>(handle);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmSubLayerEnum0(HANDLE engineHandle, HANDLE enumHandle, UINT32 numEntriesRequested,
                      FWPM_SUBLAYER0*** entries, UINT32* numEntriesReturned) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (entries != nullptr) *entries = nullptr;
  if (numEntriesReturned != nullptr) *numEntriesReturned = 0;
  DWORD code;
  if (machine.failing("FwpmSubLayerEnum0", &code)) return code;
  Enumeration* enumeration = findEnumeration(machine, engineHandle, enumHandle, false);
  if (enumeration == nullptr) return ERROR_INVALID_HANDLE;
  if (entries == nullptr || numEntriesReturned == nullptr) return FWP_E_NULL_POINTER;
  // The next page: at most the number requested; fewer says that the
  // enumeration is exhausted.
  const size_t count =
      std::min<size_t>(numEntriesRequested, enumeration->subLayers.size() - enumeration->next);
  if (count == 0) return ERROR_SUCCESS;
  auto page = std::make_unique<EnumeratedPage>();
  page->subLayers.assign(enumeration->subLayers.begin() + enumeration->next,
                         enumeration->subLayers.begin() + enumeration->next + count);
  enumeration->next += count;
  page->subLayerRecords.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const SubLayer& kept = page->subLayers[i];
    FWPM_SUBLAYER0& record = page->subLayerRecords[i];
    std::memset(&record, 0, sizeof record);
    record.subLayerKey = kept.key;
    annotate(kept.annotations, record.displayData, record.providerKey, record.providerData);
    record.flags = static_cast<decltype(record.flags)>(kept.flags);
    record.weight = kept.weight;
    page->subLayerPointers.push_back(&record);
  }
  *entries = page->subLayerPointers.data();
  *numEntriesReturned = static_cast<UINT32>(count);
  machine.pages.emplace(*entries, std::move(page));
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmSubLayerDestroyEnumHandle0(HANDLE engineHandle, HANDLE enumHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmSubLayerDestroyEnumHandle0", &code)) return code;
  // A handle of FwpmSubLayerCreateEnumHandle0, made in this session.
  if (findEnumeration(machine, engineHandle, enumHandle, false) == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  machine.enumerations.erase(handleValue(enumHandle));
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmFilterCreateEnumHandle0(HANDLE engineHandle, const FWPM_FILTER_ENUM_TEMPLATE0* enumTemplate,
                                HANDLE* enumHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (enumHandle != nullptr) *enumHandle = nullptr;
  DWORD code;
  if (machine.failing("FwpmFilterCreateEnumHandle0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (machine.sessions.count(session) == 0) return ERROR_INVALID_HANDLE;
  // Needs FWPM_ACTRL_ENUM access to the filters' container.
  if (machine.lacksAdministratorRights()) return ERROR_ACCESS_DENIED;
  if (enumHandle == nullptr) return FWP_E_NULL_POINTER;
  bool v6 = false;
  if (enumTemplate != nullptr) {
    // The template names a layer of this engine.
    if (!connectLayerFamily(enumTemplate->layerKey, v6)) return FWP_E_LAYER_NOT_FOUND;
    // FWP_FILTER_ENUM_FULLY_CONTAINED or FWP_FILTER_ENUM_OVERLAPPING.
    if (enumTemplate->enumType != FWP_FILTER_ENUM_FULLY_CONTAINED &&
        enumTemplate->enumType != FWP_FILTER_ENUM_OVERLAPPING) {
      contractBroken("FwpmFilterCreateEnumHandle0", "enumType is not an FWP_FILTER_ENUM_TYPE");
      return ERROR_INVALID_PARAMETER;
    }
    // With no conditions every filter of the layer matches, whatever the
    // enumType; the rest of the template this engine does not model.
    if (enumTemplate->numFilterConditions != 0) {
      return notModeled("FwpmFilterCreateEnumHandle0", "conditions in the template");
    }
    if (enumTemplate->flags != 0) {
      return notModeled("FwpmFilterCreateEnumHandle0", "flags in the template");
    }
    if (enumTemplate->providerContextTemplate != nullptr || enumTemplate->calloutKey != nullptr) {
      return notModeled("FwpmFilterCreateEnumHandle0", "provider contexts and callouts");
    }
  }
  // Without a template, every filter; the enumeration is a snapshot, not
  // live.
  Enumeration enumeration;
  enumeration.session = session;
  enumeration.ofFilters = true;
  for (const auto& [id, filter] : machine.filters) {
    if (enumTemplate != nullptr &&
        (filter.v6 != v6 || !ofProvider(enumTemplate->providerKey, filter.annotations) ||
         !sharesActionBit(filter.action, enumTemplate->actionMask))) {
      continue;
    }
    enumeration.filters.emplace_back(id, filter);
  }
  const uintptr_t handle = machine.newHandle();
  machine.enumerations.emplace(handle, std::move(enumeration));
  *enumHandle = reinterpret_cast<HANDLE>(handle);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmFilterEnum0(HANDLE engineHandle, HANDLE enumHandle, UINT32 numEntriesRequested,
                    FWPM_FILTER0*** entries, UINT32* numEntriesReturned) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  if (entries != nullptr) *entries = nullptr;
  if (numEntriesReturned != nullptr) *numEntriesReturned = 0;
  DWORD code;
  if (machine.failing("FwpmFilterEnum0", &code)) return code;
  Enumeration* enumeration = findEnumeration(machine, engineHandle, enumHandle, true);
  if (enumeration == nullptr) return ERROR_INVALID_HANDLE;
  if (entries == nullptr || numEntriesReturned == nullptr) return FWP_E_NULL_POINTER;
  // The next page: at most the number requested; fewer says that the
  // enumeration is exhausted.
  const size_t count =
      std::min<size_t>(numEntriesRequested, enumeration->filters.size() - enumeration->next);
  if (count == 0) return ERROR_SUCCESS;
  auto page = std::make_unique<EnumeratedPage>();
  page->filters.reserve(count);
  page->filterRecords.resize(count);
  page->weights.reserve(2 * count);
  page->conditions.reserve(count);
  page->v4Values.reserve(count);
  page->v6Values.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto& [id, filter] = enumeration->filters[enumeration->next + i];
    const Filter& kept = page->filters.emplace_back(filter);
    FWPM_FILTER0& record = page->filterRecords[i];
    std::memset(&record, 0, sizeof record);
    record.filterKey = kept.key;
    annotate(kept.annotations, record.displayData, record.providerKey, record.providerData);
    record.flags = kept.flags;
    record.layerKey = kept.v6 ? kLayerAleAuthConnectV6 : kLayerAleAuthConnectV4;
    record.subLayerKey = kept.subLayerKey;
    record.weight.type = kept.weightType;
    if (kept.weightType == FWP_UINT8) record.weight.uint8 = static_cast<UINT8>(kept.weight);
    if (kept.weightType == FWP_UINT64)
      record.weight.uint64 = &page->weights.emplace_back(kept.weight);
    // The conditions, all of them, as they were added.
    std::vector<FWPM_FILTER_CONDITION0>& conditions = page->conditions.emplace_back();
    std::vector<FWP_V4_ADDR_AND_MASK>& v4 = page->v4Values.emplace_back();
    std::vector<FWP_V6_ADDR_AND_MASK>& v6 = page->v6Values.emplace_back();
    v4.reserve(kept.conditions.size());
    v6.reserve(kept.conditions.size());
    for (const Network& network : kept.conditions)
      conditions.push_back(conditionOf(network, v4, v6));
    record.numFilterConditions = static_cast<UINT32>(conditions.size());
    record.filterCondition = conditions.empty() ? nullptr : conditions.data();
    record.action.type = kept.action;
    record.action.filterType = kept.filterType;
    std::memcpy(&record.providerContextKey, kept.context, sizeof kept.context);
    record.filterId = id;
    // The weight the engine gave it: the one asked for, the start of the
    // range named, or (chosen by the engine) zero.
    UINT64 effective = 0;
    if (kept.weightType == FWP_UINT64) effective = kept.weight;
    if (kept.weightType == FWP_UINT8) effective = kept.weight << 60;
    record.effectiveWeight.type = FWP_UINT64;
    record.effectiveWeight.uint64 = &page->weights.emplace_back(effective);
    page->filterPointers.push_back(&record);
  }
  enumeration->next += count;
  *entries = page->filterPointers.data();
  *numEntriesReturned = static_cast<UINT32>(count);
  machine.pages.emplace(*entries, std::move(page));
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    FwpmFilterDestroyEnumHandle0(HANDLE engineHandle, HANDLE enumHandle) {
  Machine& machine = Machine::instance();
  std::lock_guard<std::mutex> held(machine.mutex);
  DWORD code;
  if (machine.failing("FwpmFilterDestroyEnumHandle0", &code)) return code;
  // A handle of FwpmFilterCreateEnumHandle0, made in this session.
  if (findEnumeration(machine, engineHandle, enumHandle, true) == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  machine.enumerations.erase(handleValue(enumHandle));
  return ERROR_SUCCESS;
}

__declspec(dllexport) void WINAPI FwpmFreeMemory0(void** p) {
  Machine& machine = Machine::instance();
  std::unique_ptr<EnumeratedPage> page;  // freed after the lock
  std::lock_guard<std::mutex> held(machine.mutex);
  machine.callFaults.countCall("FwpmFreeMemory0");
  // p is the address of the pointer to free.
  if (p == nullptr) {
    contractBroken("FwpmFreeMemory0", "p is not the address of a pointer");
    return;
  }
  if (*p == nullptr) return;
  // Freeing a pointer that no call of the engine handed out (or one freed
  // already) is undefined.
  auto found = machine.pages.find(*p);
  if (found == machine.pages.end()) {
    contractBroken("FwpmFreeMemory0", "the pointer is not one that the engine handed out");
    return;
  }
  page = std::move(found->second);
  machine.pages.erase(found);
  *p = nullptr;
}

}  // extern "C"
