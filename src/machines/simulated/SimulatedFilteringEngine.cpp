// The simulated filtering engine: sessions, sublayers, filters at the two
// connect layers, drop-event subscriptions, and connection attempts that
// those filters drop.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/OwnerMark.h"
#include "machines/simulated/MachineState.h"
#include "trace/Utf8.h"

namespace ostra {

namespace {

constexpr uint32_t kRpcCAuthnDefault = 0xFFFFFFFF;
// The largest weight range index that an FWP_UINT8 weight may name.
constexpr uint64_t kMaxWeightRange = 15;

constexpr char16_t kForeignFilterName[] = u"foreign block rule";
// The names that the library gives its sublayer and its block rules.
constexpr char16_t kOurSubLayerName[] = u"Veltrix Ostra sublayer";
constexpr char16_t kOurFilterName[] = u"Veltrix Ostra block rule";
constexpr uint16_t kOurSubLayerWeight = 0x100;

uintptr_t handleValue(Handle handle) { return reinterpret_cast<uintptr_t>(handle); }

bool isContiguousMask(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// A remote-address condition as the network it stands for, host bits kept.
uint32_t readCondition(const FilterCondition& condition, bool v6, Network& network) {
  if (condition.fieldKey != kConditionIpRemoteAddress) return kFwpEConditionNotFound;
  if (condition.matchType != kFwpMatchEqual) return kFwpEMatchTypeMismatch;
  if (condition.valueType != (v6 ? kFwpV6AddrMask : kFwpV4AddrMask)) return kFwpETypeMismatch;
  if (condition.value == nullptr) return kFwpENullPointer;
  network = Network();
  if (v6) {
    const auto& value = *static_cast<const V6AddrAndMask*>(condition.value);
    if (value.prefixLength > 128) return kFwpEInvalidNetMask;
    network.family = kAfInet6;
    std::memcpy(network.bytes, value.addr, sizeof value.addr);
    network.length = value.prefixLength;
  } else {
    const auto& value = *static_cast<const V4AddrAndMask*>(condition.value);
    if (!isContiguousMask(value.mask)) return kFwpEInvalidNetMask;
    network.family = kAfInet;
    for (int i = 0; i < 4; ++i) network.bytes[i] = static_cast<uint8_t>(value.addr >> (24 - 8 * i));
    uint32_t length = 0;
    for (uint32_t mask = value.mask; mask != 0; mask <<= 1) ++length;
    network.length = length;
  }
  return kErrorSuccess;
}

// A filter's weight: none (the engine chooses one from the conditions), a
// weight range index of 0 to 15, or the weight itself.
bool validWeight(uint32_t type, uint64_t weight) {
  switch (type) {
    case kFwpEmpty:
    case kFwpUint64:
      return true;
    case kFwpUint8:
      return weight <= kMaxWeightRange;
    default:
      return false;
  }
}

// A kept condition as FwpmFilterAdd0 took it, its value in the page.
FilterCondition conditionRecord(const Network& network, EnumeratedPage& page) {
  FilterCondition condition;
  condition.fieldKey = kConditionIpRemoteAddress;
  condition.matchType = kFwpMatchEqual;
  if (network.family == kAfInet6) {
    V6AddrAndMask& value = page.v6Values.emplace_back();
    std::memcpy(value.addr, network.bytes, sizeof value.addr);
    value.prefixLength = static_cast<uint8_t>(network.length);
    condition.valueType = kFwpV6AddrMask;
    condition.value = &value;
  } else {
    V4AddrAndMask& value = page.v4Values.emplace_back();
    value.addr = static_cast<uint32_t>(network.bytes[0]) << 24 |
                 static_cast<uint32_t>(network.bytes[1]) << 16 |
                 static_cast<uint32_t>(network.bytes[2]) << 8 | network.bytes[3];
    value.mask = network.length == 0 ? 0 : ~uint32_t{0} << (32 - network.length);
    condition.valueType = kFwpV4AddrMask;
    condition.value = &value;
  }
  return condition;
}

// The networks under which a filter or subscription is indexed: its
// conditions, or when it has none the whole address space of each family that
// it covers.
std::vector<Network> indexedNetworks(const std::vector<Network>& conditions, bool ipv4, bool ipv6) {
  if (!conditions.empty()) return conditions;
  std::vector<Network> everything;
  for (const auto& [family, covered] : {std::pair{kAfInet, ipv4}, std::pair{kAfInet6, ipv6}}) {
    if (!covered) continue;
    Network whole;
    whole.family = family;
    everything.push_back(whole);
  }
  return everything;
}

void indexBlockFilter(NetworkIndex& index, uint64_t id, const SimulatedFilter& filter, bool add) {
  if (filter.action != kFwpActionBlock) return;
  for (const Network& network : indexedNetworks(filter.conditions, !filter.v6, filter.v6)) {
    if (add) {
      index.add(network, id);
    } else {
      index.remove(network, id);
    }
  }
}

// A subscription is indexed under its first condition only: an address that
// matches must meet that one, and connect() checks the others.
void indexSubscription(NetworkIndex& index, uintptr_t handle,
                       const SimulatedSubscription& subscription, bool add) {
  std::vector<Network> first;
  if (!subscription.conditions.empty()) first.push_back(subscription.conditions.front());
  for (const Network& network : indexedNetworks(first, true, true)) {
    if (add) {
      index.add(network, handle);
    } else {
      index.remove(network, handle);
    }
  }
}

}  // namespace

uint32_t SimulatedMachine::FwpmEngineOpen0(uint32_t authnService, const EngineSession&,
                                           Handle* engineHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *engineHandle = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("FwpmEngineOpen0", &code)) return code;
  if (authnService != kRpcCAuthnWinNt && authnService != kRpcCAuthnDefault) {
    return kErrorInvalidParameter;
  }
  const uintptr_t handle = state_->newHandle();
  state_->sessions.insert(handle);
  *engineHandle = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmEngineClose0(Handle engineHandle) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmEngineClose0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (state_->sessions.count(session) == 0) return kErrorInvalidHandle;
  state_->closeSession(lock, session);
  return kErrorSuccess;
}

SimulatedEnumeration* SimulatedMachine::State::findEnumeration(uintptr_t session, uintptr_t handle,
                                                               bool ofFilters) {
  if (sessions.count(session) == 0) return nullptr;
  const auto found = enumerations.find(handle);
  if (found == enumerations.end() || found->second.session != session ||
      found->second.ofFilters != ofFilters) {
    return nullptr;
  }
  return &found->second;
}

void SimulatedMachine::State::closeSession(std::unique_lock<std::mutex>& lock, uintptr_t session) {
  sessions.erase(session);
  std::vector<uintptr_t> ended;
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    if (it->second.session == session) {
      ended.push_back(it->first);
      indexSubscription(subscriptionIndex, it->first, it->second, false);
      it = subscriptions.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = enumerations.begin(); it != enumerations.end();) {
    it = it->second.session == session ? enumerations.erase(it) : std::next(it);
  }
  waitForCallbacks(lock, [&](uintptr_t owner) {
    for (uintptr_t subscription : ended) {
      if (subscription == owner) return true;
    }
    return false;
  });
}

uint32_t SimulatedMachine::FwpmEngineSetOption0(Handle engineHandle, uint32_t option,
                                                uint32_t value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmEngineSetOption0", &code)) return code;
  if (state_->sessions.count(handleValue(engineHandle)) == 0) return kErrorInvalidHandle;
  // Needs FWPM_ACTRL_WRITE access to the engine.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  // Drop events are always collected here; the option is only checked.
  if (option != kFwpmEngineCollectNetEvents || value > 1) return kErrorInvalidParameter;
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmSubLayerAdd0", &code)) return code;
  if (state_->sessions.count(handleValue(engineHandle)) == 0) return kErrorInvalidHandle;
  // Needs FWPM_ACTRL_ADD access to the sublayers' container.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  // A sublayer's display name is required, as a filter's is.
  if (subLayer.name == nullptr) return kFwpENullDisplayName;
  // A key of zero has the engine make one; a key names one sublayer.
  const Guid key = subLayer.subLayerKey == Guid() ? state_->newKey() : subLayer.subLayerKey;
  for (const SimulatedSubLayer& existing : state_->subLayers) {
    if (existing.key == key) return kFwpEAlreadyExists;
  }
  if (subLayer.providerData.size > 0 && subLayer.providerData.data == nullptr) {
    return kFwpENullPointer;
  }
  SimulatedSubLayer added;
  added.key = key;
  if (subLayer.name != nullptr) added.name = subLayer.name;
  if (subLayer.description != nullptr) added.description = subLayer.description;
  added.flags = subLayer.flags;
  added.providerData.assign(subLayer.providerData.data,
                            subLayer.providerData.data + subLayer.providerData.size);
  added.weight = subLayer.weight;
  state_->subLayers.push_back(std::move(added));
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmSubLayerDeleteByKey0", &code)) return code;
  if (state_->sessions.count(handleValue(engineHandle)) == 0) return kErrorInvalidHandle;
  // Needs DELETE access to the sublayer.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  for (auto it = state_->subLayers.begin(); it != state_->subLayers.end(); ++it) {
    if (it->key != key) continue;
    if (state_->subLayerFilterCounts.count(key) != 0) return kFwpEInUse;
    state_->subLayers.erase(it);
    return kErrorSuccess;
  }
  return kFwpESubLayerNotFound;
}

uint32_t SimulatedMachine::FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *id = 0;
  uint32_t code;
  if (state_->callFaults.failing("FwpmFilterAdd0", &code)) return code;
  if (state_->sessions.count(handleValue(engineHandle)) == 0) return kErrorInvalidHandle;
  // Needs FWPM_ACTRL_ADD access to the filters' container.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  // A filter's display name is required.
  if (filter.name == nullptr) return kFwpENullDisplayName;
  SimulatedFilter added;
  if (filter.layerKey == kLayerAleAuthConnectV4) {
    added.v6 = false;
  } else if (filter.layerKey == kLayerAleAuthConnectV6) {
    added.v6 = true;
  } else {
    return kFwpELayerNotFound;
  }
  if (filter.actionType != kFwpActionBlock && filter.actionType != kFwpActionPermit) {
    return kFwpEInvalidActionType;
  }
  if (!validWeight(filter.weightType, filter.weight)) return kFwpEInvalidWeight;
  // A key of zero has the engine make one; a key names one filter.
  if (filter.filterKey != Guid() && state_->filterKeyTaken(filter.filterKey)) {
    return kFwpEAlreadyExists;
  }
  if (filter.subLayerKey != Guid()) {
    bool known = false;
    for (const SimulatedSubLayer& subLayer : state_->subLayers) {
      known = known || subLayer.key == filter.subLayerKey;
    }
    if (!known) return kFwpESubLayerNotFound;
  }
  if (filter.numFilterConditions > 0 && filter.filterCondition == nullptr) return kFwpENullPointer;
  for (uint32_t i = 0; i < filter.numFilterConditions; ++i) {
    Network network;
    const uint32_t read = readCondition(filter.filterCondition[i], added.v6, network);
    if (read != kErrorSuccess) return read;
    added.conditions.push_back(network);
  }
  added.key = filter.filterKey;
  added.action = filter.actionType;
  added.name = filter.name;
  added.subLayerKey = filter.subLayerKey;
  added.weightType = filter.weightType;
  added.weight = filter.weightType == kFwpEmpty ? 0 : filter.weight;
  *id = state_->fileFilter(std::move(added));
  return kErrorSuccess;
}

uint64_t SimulatedMachine::State::fileFilter(SimulatedFilter filter) {
  const uint64_t id = ++lastFilterId;
  if (filter.key == Guid()) {
    filter.key = generatedFilterKey(id);
    // Somebody gave that key to a filter before: a random one then, which
    // is kept with the given ones.
    while (otherFilterKeys.count(filter.key) != 0) filter.key = newKey();
  }
  const SimulatedFilter& kept = filters.emplace(id, std::move(filter)).first->second;
  if (kept.subLayerKey != Guid()) ++subLayerFilterCounts[kept.subLayerKey];
  if (kept.key != generatedFilterKey(id)) otherFilterKeys.insert(kept.key);
  indexBlockFilter(blockFilters, id, kept, true);
  return id;
}

Guid SimulatedMachine::State::generatedFilterKey(uint64_t id) const {
  Guid key = filterKeyBase;
  for (int i = 1; i < 8; ++i) key.data4[i] = static_cast<uint8_t>(id >> (8 * (i - 1)));
  return key;
}

bool SimulatedMachine::State::filterKeyTaken(const Guid& key) const {
  if (otherFilterKeys.count(key) != 0) return true;
  // A generated key names the id it was made of; that filter may hold
  // another key, or be gone.
  uint64_t id = 0;
  for (int i = 1; i < 8; ++i) id |= uint64_t{key.data4[i]} << (8 * (i - 1));
  if (key != generatedFilterKey(id)) return false;
  const auto found = filters.find(id);
  return found != filters.end() && found->second.key == key;
}

uint32_t SimulatedMachine::FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmFilterDeleteById0", &code)) return code;
  if (state_->sessions.count(handleValue(engineHandle)) == 0) return kErrorInvalidHandle;
  // Needs DELETE access to the filter.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  const auto found = state_->filters.find(id);
  if (found == state_->filters.end()) return kFwpEFilterNotFound;
  indexBlockFilter(state_->blockFilters, id, found->second, false);
  state_->otherFilterKeys.erase(found->second.key);
  const auto counted = state_->subLayerFilterCounts.find(found->second.subLayerKey);
  if (counted != state_->subLayerFilterCounts.end() && --counted->second == 0) {
    state_->subLayerFilterCounts.erase(counted);
  }
  state_->filters.erase(found);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmNetEventSubscribe0(Handle engineHandle,
                                                  const NetEventSubscription& subscription,
                                                  NetEventCallback callback, void* context,
                                                  Handle* eventsHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *eventsHandle = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("FwpmNetEventSubscribe0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (state_->sessions.count(session) == 0) return kErrorInvalidHandle;
  // Needs FWPM_ACTRL_SUBSCRIBE access to the net events' container.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  if (callback == nullptr) return kFwpENullPointer;
  SimulatedSubscription added;
  added.session = session;
  added.callback = callback;
  added.context = context;
  if (const NetEventEnumTemplate* eventTemplate = subscription.enumTemplate) {
    if (eventTemplate->numFilterConditions > 0 && eventTemplate->filterCondition == nullptr) {
      return kFwpENullPointer;
    }
    for (uint32_t i = 0; i < eventTemplate->numFilterConditions; ++i) {
      const FilterCondition& condition = eventTemplate->filterCondition[i];
      Network network;
      const uint32_t read =
          readCondition(condition, condition.valueType == kFwpV6AddrMask, network);
      if (read != kErrorSuccess) return read;
      added.conditions.push_back(network);
    }
  }
  const uintptr_t handle = state_->newHandle();
  const SimulatedSubscription& kept =
      state_->subscriptions.emplace(handle, std::move(added)).first->second;
  indexSubscription(state_->subscriptionIndex, handle, kept, true);
  *eventsHandle = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmNetEventUnsubscribe0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (state_->sessions.count(session) == 0) return kErrorInvalidHandle;
  const uintptr_t handle = handleValue(eventsHandle);
  // From the subscription's own running callback the cancel would wait for
  // itself: the platform documents the wait, this machine refuses.
  if (state_->onNotificationThread() && state_->running == handle) return kErrorPossibleDeadlock;
  auto found = state_->subscriptions.find(handle);
  if (found == state_->subscriptions.end() || found->second.session != session) {
    return kErrorInvalidHandle;
  }
  indexSubscription(state_->subscriptionIndex, handle, found->second, false);
  state_->subscriptions.erase(found);
  state_->waitForCallbacks(lock, [handle](uintptr_t owner) { return owner == handle; });
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *enumHandle = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("FwpmSubLayerCreateEnumHandle0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (state_->sessions.count(session) == 0) return kErrorInvalidHandle;
  // Needs FWPM_ACTRL_ENUM access to the sublayers' container.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  SimulatedEnumeration enumeration;
  enumeration.session = session;
  enumeration.subLayers = state_->subLayers;
  const uintptr_t handle = state_->newHandle();
  state_->enumerations.emplace(handle, std::move(enumeration));
  *enumHandle = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle,
                                             uint32_t numEntriesRequested, SubLayer*** entries,
                                             uint32_t* numEntriesReturned) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *entries = nullptr;
  *numEntriesReturned = 0;
  uint32_t code;
  if (state_->callFaults.failing("FwpmSubLayerEnum0", &code)) return code;
  SimulatedEnumeration* enumeration =
      state_->findEnumeration(handleValue(engineHandle), handleValue(enumHandle), false);
  if (enumeration == nullptr) return kErrorInvalidHandle;
  const size_t count =
      std::min<size_t>(numEntriesRequested, enumeration->subLayers.size() - enumeration->next);
  if (count == 0) return kErrorSuccess;
  auto page = std::make_unique<EnumeratedPage>();
  page->subLayers.assign(enumeration->subLayers.begin() + enumeration->next,
                         enumeration->subLayers.begin() + enumeration->next + count);
  enumeration->next += count;
  page->subLayerRecords.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const SimulatedSubLayer& kept = page->subLayers[i];
    SubLayer& record = page->subLayerRecords[i];
    record.subLayerKey = kept.key;
    record.name = kept.name.c_str();
    record.description = kept.description.c_str();
    record.flags = kept.flags;
    record.providerData.size = static_cast<uint32_t>(kept.providerData.size());
    record.providerData.data = kept.providerData.empty() ? nullptr : kept.providerData.data();
    record.weight = kept.weight;
    page->subLayerPointers.push_back(&record);
  }
  *entries = page->subLayerPointers.data();
  *numEntriesReturned = static_cast<uint32_t>(count);
  state_->pages.emplace(*entries, std::move(page));
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmSubLayerDestroyEnumHandle0", &code)) return code;
  if (state_->findEnumeration(handleValue(engineHandle), handleValue(enumHandle), false) ==
      nullptr) {
    return kErrorInvalidHandle;
  }
  state_->enumerations.erase(handleValue(enumHandle));
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmFilterCreateEnumHandle0(Handle engineHandle,
                                                       const FilterEnumTemplate& enumTemplate,
                                                       Handle* enumHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *enumHandle = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("FwpmFilterCreateEnumHandle0", &code)) return code;
  const uintptr_t session = handleValue(engineHandle);
  if (state_->sessions.count(session) == 0) return kErrorInvalidHandle;
  // Needs FWPM_ACTRL_ENUM access to the filters' container.
  if (state_->lacksAdministratorRights()) return kErrorAccessDenied;
  bool v6;
  if (enumTemplate.layerKey == kLayerAleAuthConnectV4) {
    v6 = false;
  } else if (enumTemplate.layerKey == kLayerAleAuthConnectV6) {
    v6 = true;
  } else {
    return kFwpELayerNotFound;
  }
  // FWP_FILTER_ENUM_FULLY_CONTAINED or FWP_FILTER_ENUM_OVERLAPPING; without
  // conditions both take every filter of the layer.
  if (enumTemplate.enumType > kFwpFilterEnumOverlapping) return kErrorInvalidParameter;
  SimulatedEnumeration enumeration;
  enumeration.session = session;
  enumeration.ofFilters = true;
  for (const auto& [id, filter] : state_->filters) {
    // The action's type shares a bit with the mask.
    if (filter.v6 == v6 && (filter.action & enumTemplate.actionMask) != 0) {
      enumeration.filters.emplace_back(id, filter);
    }
  }
  const uintptr_t handle = state_->newHandle();
  state_->enumerations.emplace(handle, std::move(enumeration));
  *enumHandle = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmFilterEnum0(Handle engineHandle, Handle enumHandle,
                                           uint32_t numEntriesRequested, Filter*** entries,
                                           uint32_t* numEntriesReturned) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *entries = nullptr;
  *numEntriesReturned = 0;
  uint32_t code;
  if (state_->callFaults.failing("FwpmFilterEnum0", &code)) return code;
  SimulatedEnumeration* enumeration =
      state_->findEnumeration(handleValue(engineHandle), handleValue(enumHandle), true);
  if (enumeration == nullptr) return kErrorInvalidHandle;
  const size_t count =
      std::min<size_t>(numEntriesRequested, enumeration->filters.size() - enumeration->next);
  if (count == 0) return kErrorSuccess;
  auto page = std::make_unique<EnumeratedPage>();
  page->filterRecords.resize(count);
  page->filters.reserve(count);
  // Reserved whole, so that the records' pointers into them stay good.
  size_t conditions = 0;
  for (size_t i = 0; i < count; ++i) {
    conditions += enumeration->filters[enumeration->next + i].second.conditions.size();
  }
  page->conditions.reserve(conditions);
  page->v4Values.reserve(conditions);
  page->v6Values.reserve(conditions);
  for (size_t i = 0; i < count; ++i) {
    const auto& [id, filter] = enumeration->filters[enumeration->next + i];
    const SimulatedFilter& kept = page->filters.emplace_back(filter);
    Filter& record = page->filterRecords[i];
    record.filterKey = kept.key;
    record.name = kept.name.c_str();
    record.layerKey = kept.v6 ? kLayerAleAuthConnectV6 : kLayerAleAuthConnectV4;
    record.subLayerKey = kept.subLayerKey;
    record.weightType = kept.weightType;
    record.weight = kept.weight;
    // The conditions, all of them, as they were added.
    const size_t first = page->conditions.size();
    for (const Network& network : kept.conditions) {
      page->conditions.push_back(conditionRecord(network, *page));
    }
    record.numFilterConditions = static_cast<uint32_t>(kept.conditions.size());
    record.filterCondition = kept.conditions.empty() ? nullptr : &page->conditions[first];
    record.actionType = kept.action;
    record.filterId = id;
    page->filterPointers.push_back(&record);
  }
  enumeration->next += count;
  *entries = page->filterPointers.data();
  *numEntriesReturned = static_cast<uint32_t>(count);
  state_->pages.emplace(*entries, std::move(page));
  return kErrorSuccess;
}

uint32_t SimulatedMachine::FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("FwpmFilterDestroyEnumHandle0", &code)) return code;
  if (state_->findEnumeration(handleValue(engineHandle), handleValue(enumHandle), true) ==
      nullptr) {
    return kErrorInvalidHandle;
  }
  state_->enumerations.erase(handleValue(enumHandle));
  return kErrorSuccess;
}

void SimulatedMachine::FwpmFreeMemory0(void** p) {
  std::unique_ptr<EnumeratedPage> page;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("FwpmFreeMemory0");
  if (p == nullptr || *p == nullptr) return;
  // Memory that no call of this machine handed out is left alone; the
  // platform does not define what happens to it.
  const auto found = state_->pages.find(*p);
  if (found != state_->pages.end()) {
    page = std::move(found->second);
    state_->pages.erase(found);
  }
  *p = nullptr;
}

// ---- Control ----

std::string SimulatedMachine::listFilters() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::string text;
  for (const auto& [id, filter] : state_->filters) {
    text += std::to_string(id);
    text += filter.v6 ? " v6 " : " v4 ";
    text += filter.action == kFwpActionBlock ? "block " : "permit ";
    if (filter.conditions.empty()) {
      text += "-";
    } else {
      for (size_t i = 0; i < filter.conditions.size(); ++i) {
        if (i > 0) text += ",";
        text += formatNetwork(filter.conditions[i]);
      }
    }
    text += " ";
    text += utf8FromUtf16(filter.name);
    text += "\n";
  }
  return text;
}

uint64_t SimulatedMachine::addForeignBlockFilter(std::string_view network) {
  SimulatedFilter added;
  Network condition;
  if (!readNetwork(network, condition)) return 0;
  added.v6 = condition.family == kAfInet6;
  added.action = kFwpActionBlock;
  added.conditions.push_back(condition);
  added.name = kForeignFilterName;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->fileFilter(std::move(added));
}

uint32_t SimulatedMachine::addEndedProcessRules(std::string_view networks) {
  std::vector<Network> conditions;
  for (size_t at = 0; at < networks.size();) {
    const size_t blank = std::min(networks.find(' ', at), networks.size());
    if (blank > at) {
      Network condition;
      if (!readNetwork(networks.substr(at, blank - at), condition)) return 0;
      conditions.push_back(condition);
    }
    at = blank + 1;
  }
  if (conditions.empty()) return 0;
  std::lock_guard<std::mutex> lock(state_->mutex);
  const uint32_t processId = state_->lastEndedProcessId -= kProcessIdStep;
  const OwnerMarkBytes mark = ownerMarkBytes(OwnerMark{processId, state_->fileTime});
  SimulatedSubLayer subLayer;
  subLayer.key = state_->newKey();
  subLayer.name = kOurSubLayerName;
  subLayer.description = kOurSubLayerName;
  subLayer.providerData.assign(mark.begin(), mark.end());
  subLayer.weight = kOurSubLayerWeight;
  for (const Network& condition : conditions) {
    SimulatedFilter added;
    added.v6 = condition.family == kAfInet6;
    added.action = kFwpActionBlock;
    added.conditions.push_back(condition);
    added.name = kOurFilterName;
    added.subLayerKey = subLayer.key;
    state_->fileFilter(std::move(added));
  }
  state_->subLayers.push_back(std::move(subLayer));
  return processId;
}

uint64_t SimulatedMachine::connect(std::string_view address) {
  Network destination;
  if (!readNetwork(address, destination)) return 0;
  destination.length = destination.family == kAfInet ? 32 : 128;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The block filter of the lowest id at the address's layer whose
  // condition contains it.
  const uint64_t droppedBy = state_->blockFilters.lowestContaining(destination);
  if (droppedBy == 0) return 0;
  // Every subscription whose conditions all match, in the order of their handles.
  for (const uint64_t handle : state_->subscriptionIndex.allContaining(destination)) {
    const SimulatedSubscription& subscription =
        state_->subscriptions.at(static_cast<uintptr_t>(handle));
    if (!allContain(subscription.conditions, destination)) continue;
    Notification event;
    event.kind = Notification::Kind::kNetEvent;
    event.owner = static_cast<uintptr_t>(handle);
    event.filterId = droppedBy;
    // The engine names the members of the header that it has set.
    event.header.flags = kFwpmNetEventFlagIpVersionSet | kFwpmNetEventFlagRemoteAddrSet;
    if (destination.family == kAfInet) {
      event.header.ipVersion = kFwpIpVersionV4;
      event.header.remoteAddrV4 = static_cast<uint32_t>(destination.bytes[0]) << 24 |
                                  static_cast<uint32_t>(destination.bytes[1]) << 16 |
                                  static_cast<uint32_t>(destination.bytes[2]) << 8 |
                                  destination.bytes[3];
    } else {
      event.header.ipVersion = kFwpIpVersionV6;
      std::memcpy(event.header.remoteAddrV6, destination.bytes, 16);
    }
    state_->queue(std::move(event));
  }
  return droppedBy;
}

}  // namespace ostra
