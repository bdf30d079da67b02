#include "machines/windows/WindowsFilteringEngine.h"

#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/UniqueResource.h"
#include "machines/windows/GuidConversion.h"
#include "machines/windows/LateBoundProcedure.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

namespace {

static_assert(kFwpMatchEqual == FWP_MATCH_EQUAL);
static_assert(kFwpEmpty == FWP_EMPTY && kFwpUint8 == FWP_UINT8 && kFwpUint32 == FWP_UINT32 &&
              kFwpUint64 == FWP_UINT64);
static_assert(kFwpV4AddrMask == FWP_V4_ADDR_MASK && kFwpV6AddrMask == FWP_V6_ADDR_MASK);
static_assert(kFwpActionBlock == FWP_ACTION_BLOCK && kFwpActionPermit == FWP_ACTION_PERMIT);
static_assert(kFwpFilterEnumFullyContained == FWP_FILTER_ENUM_FULLY_CONTAINED &&
              kFwpFilterEnumOverlapping == FWP_FILTER_ENUM_OVERLAPPING);
static_assert(kFwpmEngineCollectNetEvents == FWPM_ENGINE_COLLECT_NET_EVENTS);
static_assert(kRpcCAuthnWinNt == RPC_C_AUTHN_WINNT);
static_assert(kFwpIpVersionV4 == FWP_IP_VERSION_V4 && kFwpIpVersionV6 == FWP_IP_VERSION_V6);
static_assert(kFwpmNetEventTypeClassifyDrop == FWPM_NET_EVENT_TYPE_CLASSIFY_DROP);
static_assert(sizeof(FWP_BYTE_ARRAY16) == sizeof(NetEventHeader::remoteAddrV6));

constexpr wchar_t kFilteringModule[] = L"fwpuclnt.dll";

// The display texts are read, never written, by the platform.
wchar_t* platformText(const char16_t* text) {
  return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text));
}

const char16_t* neutralText(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// Neutral records of one page, and the array of pointers to them that the
// caller receives.
template <typename Neutral>
struct NeutralPage : WindowsFilteringEngine::EnumeratedPage {
  std::vector<Neutral> records;
  std::vector<Neutral*> pointers;

  Neutral** assign(uint32_t count) {
    records.resize(count);
    pointers.resize(count);
    for (uint32_t i = 0; i < count; ++i) pointers[i] = &records[i];
    return pointers.data();
  }
};

SubLayer toNeutral(const FWPM_SUBLAYER0& platform) {
  SubLayer subLayer;
  subLayer.subLayerKey = fromPlatformGuid(platform.subLayerKey);
  subLayer.name = neutralText(platform.displayData.name);
  subLayer.description = neutralText(platform.displayData.description);
  subLayer.flags = platform.flags;
  subLayer.providerData.size = platform.providerData.size;
  subLayer.providerData.data = platform.providerData.data;
  subLayer.weight = platform.weight;
  return subLayer;
}

// A page of filters also holds their conditions, one filter's after the
// other's, and the values that these point at.
struct FilterPage final : NeutralPage<Filter> {
  std::vector<FilterCondition> conditions;
  std::vector<V4AddrAndMask> v4Values;
  std::vector<V6AddrAndMask> v6Values;

  // Room for every condition of the platform's entries, so that the records'
  // pointers into it stay good.
  void reserve(FWPM_FILTER0** entries, UINT32 count) {
    size_t total = 0;
    for (UINT32 i = 0; i < count; ++i) total += entries[i]->numFilterConditions;
    conditions.reserve(total);
    v4Values.reserve(total);
    v6Values.reserve(total);
  }
};

// A condition's value in the types that the neutral record carries; null for
// any other.
const void* neutralValue(const FWP_CONDITION_VALUE0& value, FilterPage& page) {
  if (value.type == FWP_V4_ADDR_MASK && value.v4AddrMask != nullptr) {
    return &page.v4Values.emplace_back(
        V4AddrAndMask{value.v4AddrMask->addr, value.v4AddrMask->mask});
  }
  if (value.type == FWP_V6_ADDR_MASK && value.v6AddrMask != nullptr) {
    V6AddrAndMask& v6 = page.v6Values.emplace_back();
    std::memcpy(v6.addr, value.v6AddrMask->addr, sizeof v6.addr);
    v6.prefixLength = value.v6AddrMask->prefixLength;
    return &v6;
  }
  return nullptr;
}

Filter toNeutral(const FWPM_FILTER0& platform, FilterPage& page) {
  Filter filter;
  filter.filterKey = fromPlatformGuid(platform.filterKey);
  filter.name = neutralText(platform.displayData.name);
  filter.layerKey = fromPlatformGuid(platform.layerKey);
  filter.subLayerKey = fromPlatformGuid(platform.subLayerKey);
  filter.weightType = platform.weight.type;
  if (platform.weight.type == FWP_UINT8) filter.weight = platform.weight.uint8;
  if (platform.weight.type == FWP_UINT64 && platform.weight.uint64 != nullptr) {
    filter.weight = *platform.weight.uint64;
  }
  const size_t first = page.conditions.size();
  for (UINT32 i = 0; i < platform.numFilterConditions; ++i) {
    const FWPM_FILTER_CONDITION0& condition = platform.filterCondition[i];
    page.conditions.push_back(FilterCondition{fromPlatformGuid(condition.fieldKey),
                                              condition.matchType, condition.conditionValue.type,
                                              neutralValue(condition.conditionValue, page)});
  }
  filter.numFilterConditions = platform.numFilterConditions;
  filter.filterCondition = platform.numFilterConditions == 0 ? nullptr : &page.conditions[first];
  filter.actionType = platform.action.type;
  filter.filterId = platform.filterId;
  return filter;
}

FILETIME toFileTime(uint64_t time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time);
  result.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return result;
}

// The platform's form of a neutral condition array, with the values that its
// conditions point at.
class PlatformConditions {
 public:
  // kErrorInvalidParameter for a value type that the neutral record cannot carry.
  uint32_t assign(uint32_t count, const FilterCondition* conditions) {
    if (count != 0 && conditions == nullptr) return kErrorInvalidParameter;
    conditions_.assign(count, FWPM_FILTER_CONDITION0{});
    values_.assign(count, Value{});
    for (uint32_t i = 0; i < count; ++i) {
      const FilterCondition& neutral = conditions[i];
      FWPM_FILTER_CONDITION0& condition = conditions_[i];
      condition.fieldKey = toPlatformGuid(neutral.fieldKey);
      condition.matchType = static_cast<FWP_MATCH_TYPE>(neutral.matchType);
      condition.conditionValue.type = static_cast<FWP_DATA_TYPE>(neutral.valueType);
      switch (neutral.valueType) {
        case kFwpEmpty:
          break;
        case kFwpV4AddrMask: {
          if (neutral.value == nullptr) return kErrorInvalidParameter;
          const auto* v4 = static_cast<const V4AddrAndMask*>(neutral.value);
          values_[i].v4.addr = v4->addr;
          values_[i].v4.mask = v4->mask;
          condition.conditionValue.v4AddrMask = &values_[i].v4;
          break;
        }
        case kFwpV6AddrMask: {
          if (neutral.value == nullptr) return kErrorInvalidParameter;
          const auto* v6 = static_cast<const V6AddrAndMask*>(neutral.value);
          std::memcpy(values_[i].v6.addr, v6->addr, sizeof values_[i].v6.addr);
          values_[i].v6.prefixLength = v6->prefixLength;
          condition.conditionValue.v6AddrMask = &values_[i].v6;
          break;
        }
        default:
          return kErrorInvalidParameter;
      }
    }
    return kErrorSuccess;
  }

  FWPM_FILTER_CONDITION0* get() { return conditions_.empty() ? nullptr : conditions_.data(); }

 private:
  union Value {
    FWP_V4_ADDR_AND_MASK v4;
    FWP_V6_ADDR_AND_MASK v6;
  };
  std::vector<FWPM_FILTER_CONDITION0> conditions_;
  std::vector<Value> values_;
};

// The platform's event in neutral form, for the length of one callback. The
// header's members are copied only where its flags say they are set.
void CALLBACK forwardNetEvent(void* context, const FWPM_NET_EVENT1* event) noexcept {
  if (event == nullptr) return;
  const auto* target = static_cast<const NetEventTarget*>(context);
  NetEvent neutral;
  neutral.type = event->type;
  const UINT32 flags = event->header.flags;
  neutral.header.flags = flags;
  if ((flags & kFwpmNetEventFlagIpVersionSet) != 0) {
    neutral.header.ipVersion = event->header.ipVersion;
    if ((flags & kFwpmNetEventFlagRemoteAddrSet) != 0) {
      if (event->header.ipVersion == FWP_IP_VERSION_V6) {
        std::memcpy(neutral.header.remoteAddrV6, event->header.remoteAddrV6.byteArray16,
                    sizeof neutral.header.remoteAddrV6);
      } else {
        neutral.header.remoteAddrV4 = event->header.remoteAddrV4;
      }
    }
  }
  NetEventClassifyDrop classifyDrop;
  if (event->type == FWPM_NET_EVENT_TYPE_CLASSIFY_DROP && event->classifyDrop != nullptr) {
    classifyDrop.filterId = event->classifyDrop->filterId;
    neutral.classifyDrop = &classifyDrop;
  }
  target->callback(target->context, &neutral);
}

using SubscribeFunction = decltype(&::FwpmNetEventSubscribe0);
using UnsubscribeFunction = decltype(&::FwpmNetEventUnsubscribe0);

UnsubscribeFunction unsubscribeFunction() {
  static const auto function =
      findProcedure<UnsubscribeFunction>(kFilteringModule, "FwpmNetEventUnsubscribe0");
  return function;
}

uint32_t unsubscribe(Handle engineHandle, Handle eventsHandle) {
  UnsubscribeFunction function = unsubscribeFunction();
  if (function == nullptr) return kErrorProcNotFound;
  return function(engineHandle, eventsHandle);
}

}  // namespace

uint32_t WindowsFilteringEngine::FwpmEngineOpen0(uint32_t authnService,
                                                 const EngineSession& session,
                                                 Handle* engineHandle) {
  FWPM_SESSION0 platformSession = {};
  platformSession.sessionKey = toPlatformGuid(session.sessionKey);
  platformSession.flags = session.flags;
  platformSession.txnWaitTimeoutInMSec = session.txnWaitTimeoutInMSec;
  HANDLE handle = nullptr;
  DWORD result = ::FwpmEngineOpen0(nullptr, authnService, nullptr, &platformSession, &handle);
  *engineHandle = result == ERROR_SUCCESS ? handle : nullptr;
  return result;
}

uint32_t WindowsFilteringEngine::FwpmEngineClose0(Handle engineHandle) {
  DWORD result = ::FwpmEngineClose0(engineHandle);
  if (result != ERROR_SUCCESS) return result;
  // The closed session's subscriptions are cancelled with it.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = targets_.begin(); it != targets_.end();) {
    it = it->second->engine == engineHandle ? targets_.erase(it) : std::next(it);
  }
  return result;
}

uint32_t WindowsFilteringEngine::FwpmEngineSetOption0(Handle engineHandle, uint32_t option,
                                                      uint32_t value) {
  FWP_VALUE0 platformValue = {};
  platformValue.type = FWP_UINT32;
  platformValue.uint32 = value;
  return ::FwpmEngineSetOption0(engineHandle, static_cast<FWPM_ENGINE_OPTION>(option),
                                &platformValue);
}

uint32_t WindowsFilteringEngine::FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) {
  FWPM_SUBLAYER0 platformSubLayer = {};
  platformSubLayer.subLayerKey = toPlatformGuid(subLayer.subLayerKey);
  platformSubLayer.displayData.name = platformText(subLayer.name);
  platformSubLayer.displayData.description = platformText(subLayer.description);
  platformSubLayer.flags = subLayer.flags;
  // Read, never written, by the platform.
  platformSubLayer.providerData.size = subLayer.providerData.size;
  platformSubLayer.providerData.data = const_cast<UINT8*>(subLayer.providerData.data);
  platformSubLayer.weight = subLayer.weight;
  return ::FwpmSubLayerAdd0(engineHandle, &platformSubLayer, nullptr);
}

uint32_t WindowsFilteringEngine::FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) {
  GUID platformKey = toPlatformGuid(key);
  return ::FwpmSubLayerDeleteByKey0(engineHandle, &platformKey);
}

uint32_t WindowsFilteringEngine::FwpmFilterAdd0(Handle engineHandle, const Filter& filter,
                                                uint64_t* id) {
  PlatformConditions conditions;
  uint32_t converted = conditions.assign(filter.numFilterConditions, filter.filterCondition);
  if (converted != kErrorSuccess) return converted;
  FWPM_FILTER0 platformFilter = {};
  platformFilter.filterKey = toPlatformGuid(filter.filterKey);
  platformFilter.displayData.name = platformText(filter.name);
  platformFilter.layerKey = toPlatformGuid(filter.layerKey);
  platformFilter.subLayerKey = toPlatformGuid(filter.subLayerKey);
  platformFilter.weight.type = static_cast<FWP_DATA_TYPE>(filter.weightType);
  UINT64 weight = filter.weight;
  if (filter.weightType == kFwpUint8) {
    // More than a UINT8 holds is no range index either.
    if (filter.weight > UINT8_MAX) return kFwpEInvalidWeight;
    platformFilter.weight.uint8 = static_cast<UINT8>(filter.weight);
  }
  if (filter.weightType == kFwpUint64) platformFilter.weight.uint64 = &weight;
  platformFilter.numFilterConditions = filter.numFilterConditions;
  platformFilter.filterCondition = conditions.get();
  platformFilter.action.type = filter.actionType;
  return ::FwpmFilterAdd0(engineHandle, &platformFilter, nullptr, id);
}

uint32_t WindowsFilteringEngine::FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) {
  return ::FwpmFilterDeleteById0(engineHandle, id);
}

uint32_t WindowsFilteringEngine::FwpmNetEventSubscribe0(Handle engineHandle,
                                                        const NetEventSubscription& subscription,
                                                        NetEventCallback callback, void* context,
                                                        Handle* eventsHandle) {
  static const auto subscribe =
      findProcedure<SubscribeFunction>(kFilteringModule, "FwpmNetEventSubscribe0");
  if (subscribe == nullptr || unsubscribeFunction() == nullptr) return kErrorProcNotFound;

  FWPM_NET_EVENT_ENUM_TEMPLATE0 platformTemplate = {};
  PlatformConditions conditions;
  FWPM_NET_EVENT_SUBSCRIPTION0 platformSubscription = {};
  if (subscription.enumTemplate != nullptr) {
    const NetEventEnumTemplate& neutral = *subscription.enumTemplate;
    uint32_t converted = conditions.assign(neutral.numFilterConditions, neutral.filterCondition);
    if (converted != kErrorSuccess) return converted;
    platformTemplate.startTime = toFileTime(neutral.startTime);
    platformTemplate.endTime = toFileTime(neutral.endTime);
    platformTemplate.numFilterConditions = neutral.numFilterConditions;
    platformTemplate.filterCondition = conditions.get();
    platformSubscription.enumTemplate = &platformTemplate;
  }
  platformSubscription.flags = subscription.flags;
  platformSubscription.sessionKey = toPlatformGuid(subscription.sessionKey);

  auto target = std::make_unique<NetEventTarget>();
  target->engine = engineHandle;
  target->callback = callback;
  target->context = context;
  HANDLE handle = nullptr;
  DWORD result =
      subscribe(engineHandle, &platformSubscription, &forwardNetEvent, target.get(), &handle);
  if (result != ERROR_SUCCESS) return result;  // the target goes with `target`

  // Should keeping the target fail, the subscription must not outlive it.
  auto cancel = [engineHandle](HANDLE events) { unsubscribe(engineHandle, events); };
  UniqueResource<HANDLE, decltype(cancel)> subscribed(handle, cancel);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_[handle] = std::move(target);
  }
  *eventsHandle = subscribed.release();
  return result;
}

uint32_t WindowsFilteringEngine::FwpmNetEventUnsubscribe0(Handle engineHandle,
                                                          Handle eventsHandle) {
  // Not under the lock: the cancel waits for a running callback.
  uint32_t result = unsubscribe(engineHandle, eventsHandle);
  if (result == kErrorSuccess) {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.erase(eventsHandle);
  }
  return result;
}

WindowsFilteringEngine::EnumeratedPage::~EnumeratedPage() {
  if (platformEntries != nullptr) ::FwpmFreeMemory0(&platformEntries);
}

void WindowsFilteringEngine::keep(void* entries, std::unique_ptr<EnumeratedPage> page) {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_[entries] = std::move(page);
}

uint32_t WindowsFilteringEngine::FwpmSubLayerCreateEnumHandle0(Handle engineHandle,
                                                               Handle* enumHandle) {
  HANDLE handle = nullptr;
  DWORD result = ::FwpmSubLayerCreateEnumHandle0(engineHandle, nullptr, &handle);
  *enumHandle = result == ERROR_SUCCESS ? handle : nullptr;
  return result;
}

uint32_t WindowsFilteringEngine::FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle,
                                                   uint32_t numEntriesRequested,
                                                   SubLayer*** entries,
                                                   uint32_t* numEntriesReturned) {
  *entries = nullptr;
  *numEntriesReturned = 0;
  FWPM_SUBLAYER0** platformEntries = nullptr;
  UINT32 returned = 0;
  DWORD result = ::FwpmSubLayerEnum0(engineHandle, enumHandle, numEntriesRequested,
                                     &platformEntries, &returned);
  if (result != ERROR_SUCCESS) return result;
  // A page of none holds no array.
  if (returned == 0) {
    if (platformEntries != nullptr) ::FwpmFreeMemory0(reinterpret_cast<void**>(&platformEntries));
    return result;
  }
  try {
    auto page = std::make_unique<NeutralPage<SubLayer>>();
    page->platformEntries = platformEntries;
    platformEntries = nullptr;
    SubLayer** neutral = page->assign(returned);
    for (UINT32 i = 0; i < returned; ++i) {
      page->records[i] = toNeutral(*static_cast<FWPM_SUBLAYER0**>(page->platformEntries)[i]);
    }
    keep(neutral, std::move(page));
    *entries = neutral;
  } catch (const std::bad_alloc&) {
    if (platformEntries != nullptr) ::FwpmFreeMemory0(reinterpret_cast<void**>(&platformEntries));
    return kErrorNotEnoughMemory;
  }
  *numEntriesReturned = returned;
  return result;
}

uint32_t WindowsFilteringEngine::FwpmSubLayerDestroyEnumHandle0(Handle engineHandle,
                                                                Handle enumHandle) {
  return ::FwpmSubLayerDestroyEnumHandle0(engineHandle, enumHandle);
}

uint32_t WindowsFilteringEngine::FwpmFilterCreateEnumHandle0(Handle engineHandle,
                                                             const FilterEnumTemplate& enumTemplate,
                                                             Handle* enumHandle) {
  FWPM_FILTER_ENUM_TEMPLATE0 platformTemplate = {};
  platformTemplate.layerKey = toPlatformGuid(enumTemplate.layerKey);
  platformTemplate.enumType = static_cast<FWP_FILTER_ENUM_TYPE>(enumTemplate.enumType);
  platformTemplate.actionMask = enumTemplate.actionMask;
  HANDLE handle = nullptr;
  DWORD result = ::FwpmFilterCreateEnumHandle0(engineHandle, &platformTemplate, &handle);
  *enumHandle = result == ERROR_SUCCESS ? handle : nullptr;
  return result;
}

uint32_t WindowsFilteringEngine::FwpmFilterEnum0(Handle engineHandle, Handle enumHandle,
                                                 uint32_t numEntriesRequested, Filter*** entries,
                                                 uint32_t* numEntriesReturned) {
  *entries = nullptr;
  *numEntriesReturned = 0;
  FWPM_FILTER0** platformEntries = nullptr;
  UINT32 returned = 0;
  DWORD result =
      ::FwpmFilterEnum0(engineHandle, enumHandle, numEntriesRequested, &platformEntries, &returned);
  if (result != ERROR_SUCCESS) return result;
  // A page of none holds no array.
  if (returned == 0) {
    if (platformEntries != nullptr) ::FwpmFreeMemory0(reinterpret_cast<void**>(&platformEntries));
    return result;
  }
  try {
    auto page = std::make_unique<FilterPage>();
    page->platformEntries = platformEntries;
    platformEntries = nullptr;
    FWPM_FILTER0** kept = static_cast<FWPM_FILTER0**>(page->platformEntries);
    Filter** neutral = page->assign(returned);
    page->reserve(kept, returned);
    for (UINT32 i = 0; i < returned; ++i) page->records[i] = toNeutral(*kept[i], *page);
    keep(neutral, std::move(page));
    *entries = neutral;
  } catch (const std::bad_alloc&) {
    if (platformEntries != nullptr) ::FwpmFreeMemory0(reinterpret_cast<void**>(&platformEntries));
    return kErrorNotEnoughMemory;
  }
  *numEntriesReturned = returned;
  return result;
}

uint32_t WindowsFilteringEngine::FwpmFilterDestroyEnumHandle0(Handle engineHandle,
                                                              Handle enumHandle) {
  return ::FwpmFilterDestroyEnumHandle0(engineHandle, enumHandle);
}

void WindowsFilteringEngine::FwpmFreeMemory0(void** p) {
  if (p == nullptr || *p == nullptr) return;
  std::unique_ptr<EnumeratedPage> page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pages_.find(*p);
    if (found != pages_.end()) {
      page = std::move(found->second);
      pages_.erase(found);
    }
  }
  *p = nullptr;
}

}  // namespace ostra
