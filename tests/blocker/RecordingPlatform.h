// A platform whose calls go to a SimulatedMachine, and whose filtering-engine
// and routing calls are recorded on the way: the order of the calls and the
// arguments that the Blocker passes. No allocation of a call counts or fails,
// whether it records or is inside the machine.
#ifndef OSTRA_TESTS_BLOCKER_RECORDINGPLATFORM_H_
#define OSTRA_TESTS_BLOCKER_RECORDINGPLATFORM_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/AllocationFailure.h"
#include "support/ForwardingPlatform.h"

namespace ostra::testing {

// Stands between a Blocker and the simulated machine: each engine or routing call is first noted
// here, by name and in part with its arguments, and then forwarded, with the machine's result
// handed back unchanged. Because the note comes first, a call that the machine refuses is in the
// log as well. One mutex guards all the recorded data and is released before the call is
// forwarded. The getters return copies made under that mutex, so a test thread can read while the
// Blocker's worker goes on calling.
class RecordingPlatform : public ForwardingPlatform {
 public:
  // The copied filter still holds the caller's pointers, which may dangle once the call has
  // returned. A test should read name and condition instead, which are copies made during the
  // call.
  struct RecordedFilter {
    std::u16string name;
    Filter filter;
    FilterCondition condition;  // the first condition as passed
  };
  // As in RecordedFilter, the filterCondition pointer inside eventTemplate is the caller's;
  // condition is the copy that can be read later.
  struct RecordedSubscription {
    NetEventEnumTemplate eventTemplate;
    FilterCondition condition;
    uint32_t flags = 0;
    Guid sessionKey;
  };
  // The two strings are copied because subLayer itself only carries the caller's pointers to them.
  struct RecordedSubLayer {
    std::u16string name;
    std::u16string description;
    SubLayer subLayer;
  };
  struct RecordedRegistration {
    uint16_t family = 0xFFFF;
    bool initialNotification = true;
  };

  // The recorder adds no behaviour of its own: results, injected failures and call counts come
  // from the machine behind it.
  explicit RecordingPlatform(SimulatedMachine& machine) : ForwardingPlatform(machine.platform()) {}

  // Engine and routing calls by name, in the order they were made.
  std::vector<std::string> calls() {
    // The copy does not change when more calls arrive, so a test can note the size before a step
    // and take the elements after it as the calls of that step.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<RecordedFilter> filters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return filters_;
  }
  std::vector<RecordedSubscription> subscriptions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscriptions_;
  }
  std::vector<RecordedSubLayer> subLayers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return subLayers_;
  }
  std::vector<RecordedRegistration> registrations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
  }
  std::vector<RouteRow> createdRoutes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return createdRoutes_;
  }
  // Holds the value of the latest open; 0 also stands for no open so far.
  uint32_t openAuthnService() {
    std::lock_guard<std::mutex> lock(mutex_);
    return openAuthnService_;
  }
  // Holds the latest option and its value; earlier ones remain only as names in calls().
  std::pair<uint32_t, uint32_t> engineOption() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engineOption_;
  }

  // ---- IFilteringEngine ----
  uint32_t FwpmEngineOpen0(uint32_t authnService, const EngineSession& session,
                           Handle* engineHandle) override {
    // Declared outside the inner block, so that it lasts through the forwarded call as well as the
    // recording.
    const AllocationFailurePause pause;
    {
      // The block ends the lock before forwarding. std::mutex is not recursive, so a forwarded
      // call that led back into the recorder on this thread could not take it again.
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmEngineOpen0");
      openAuthnService_ = authnService;
    }
    return ForwardingPlatform::FwpmEngineOpen0(authnService, session, engineHandle);
  }
  uint32_t FwpmEngineClose0(Handle engineHandle) override {
    record("FwpmEngineClose0");
    return ForwardingPlatform::FwpmEngineClose0(engineHandle);
  }
  uint32_t FwpmEngineSetOption0(Handle engineHandle, uint32_t option, uint32_t value) override {
    const AllocationFailurePause pause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmEngineSetOption0");
      engineOption_ = {option, value};
    }
    return ForwardingPlatform::FwpmEngineSetOption0(engineHandle, option, value);
  }
  uint32_t FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) override {
    const AllocationFailurePause pause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmSubLayerAdd0");
      subLayers_.push_back({text(subLayer.name), text(subLayer.description), subLayer});
    }
    return ForwardingPlatform::FwpmSubLayerAdd0(engineHandle, subLayer);
  }
  uint32_t FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) override {
    record("FwpmSubLayerDeleteByKey0");
    return ForwardingPlatform::FwpmSubLayerDeleteByKey0(engineHandle, key);
  }
  uint32_t FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) override {
    const AllocationFailurePause pause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmFilterAdd0");
      // The empty braces leave the condition in its default state, and it stays so for a filter
      // without conditions.
      RecordedFilter recorded{text(filter.name), filter, {}};
      if (filter.filterCondition != nullptr) recorded.condition = *filter.filterCondition;
      // The id is not recorded, since the engine has not assigned one yet. If an addition is
      // refused, filters() still has one more element than the machine has gained.
      filters_.push_back(recorded);
    }
    return ForwardingPlatform::FwpmFilterAdd0(engineHandle, filter, id);
  }
  uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) override {
    record("FwpmFilterDeleteById0");
    return ForwardingPlatform::FwpmFilterDeleteById0(engineHandle, id);
  }
  uint32_t FwpmNetEventSubscribe0(Handle engineHandle, const NetEventSubscription& subscription,
                                  NetEventCallback callback, void* context,
                                  Handle* eventsHandle) override {
    const AllocationFailurePause pause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmNetEventSubscribe0");
      RecordedSubscription recorded;
      // Both the template and its condition are optional. Without them the record keeps the
      // defaults, while flags and session key are noted in either case.
      if (subscription.enumTemplate != nullptr) {
        recorded.eventTemplate = *subscription.enumTemplate;
        if (subscription.enumTemplate->filterCondition != nullptr) {
          recorded.condition = *subscription.enumTemplate->filterCondition;
        }
      }
      recorded.flags = subscription.flags;
      recorded.sessionKey = subscription.sessionKey;
      subscriptions_.push_back(recorded);
    }
    return ForwardingPlatform::FwpmNetEventSubscribe0(engineHandle, subscription, callback, context,
                                                      eventsHandle);
  }
  uint32_t FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) override {
    record("FwpmNetEventUnsubscribe0");
    return ForwardingPlatform::FwpmNetEventUnsubscribe0(engineHandle, eventsHandle);
  }
  // The enumeration calls are noted by name only, which is enough to check that create, enum and
  // destroy come in order and in pairs.
  uint32_t FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) override {
    record("FwpmSubLayerCreateEnumHandle0");
    return ForwardingPlatform::FwpmSubLayerCreateEnumHandle0(engineHandle, enumHandle);
  }
  uint32_t FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                             SubLayer*** entries, uint32_t* numEntriesReturned) override {
    record("FwpmSubLayerEnum0");
    return ForwardingPlatform::FwpmSubLayerEnum0(engineHandle, enumHandle, numEntriesRequested,
                                                 entries, numEntriesReturned);
  }
  uint32_t FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override {
    record("FwpmSubLayerDestroyEnumHandle0");
    return ForwardingPlatform::FwpmSubLayerDestroyEnumHandle0(engineHandle, enumHandle);
  }
  uint32_t FwpmFilterCreateEnumHandle0(Handle engineHandle, const FilterEnumTemplate& enumTemplate,
                                       Handle* enumHandle) override {
    record("FwpmFilterCreateEnumHandle0");
    return ForwardingPlatform::FwpmFilterCreateEnumHandle0(engineHandle, enumTemplate, enumHandle);
  }
  uint32_t FwpmFilterEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                           Filter*** entries, uint32_t* numEntriesReturned) override {
    record("FwpmFilterEnum0");
    return ForwardingPlatform::FwpmFilterEnum0(engineHandle, enumHandle, numEntriesRequested,
                                               entries, numEntriesReturned);
  }
  uint32_t FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override {
    record("FwpmFilterDestroyEnumHandle0");
    return ForwardingPlatform::FwpmFilterDestroyEnumHandle0(engineHandle, enumHandle);
  }
  // Memory of the sublayer and of the filter enumeration is released through this same call, so
  // only its place in calls() tells which one it belongs to.
  void FwpmFreeMemory0(void** p) override {
    record("FwpmFreeMemory0");
    ForwardingPlatform::FwpmFreeMemory0(p);
  }

  // ---- IRoutingTable ----
  uint32_t CreateIpForwardEntry2(const RouteRow& row) override {
    const AllocationFailurePause pause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("CreateIpForwardEntry2");
      // Holds each row that was asked for, including one that the machine then refuses or already
      // has.
      createdRoutes_.push_back(row);
    }
    return ForwardingPlatform::CreateIpForwardEntry2(row);
  }
  uint32_t DeleteIpForwardEntry2(const RouteRow& row) override {
    record("DeleteIpForwardEntry2");
    return ForwardingPlatform::DeleteIpForwardEntry2(row);
  }
  uint32_t GetIpForwardTable2(uint16_t family, RouteTable** table) override {
    record("GetIpForwardTable2");
    return ForwardingPlatform::GetIpForwardTable2(family, table);
  }
  void FreeMibTable(RouteTable* table) override {
    record("FreeMibTable");
    ForwardingPlatform::FreeMibTable(table);
  }
  // The callback and its context are forwarded as they are, so notifications go from the machine
  // to the Blocker without passing through the recorder.
  uint32_t NotifyRouteChange2(uint16_t family, RouteChangeCallback callback, void* context,
                              bool initialNotification, Handle* notificationHandle) override {
    const AllocationFailurePause pause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("NotifyRouteChange2");
      registrations_.push_back({family, initialNotification});
    }
    return ForwardingPlatform::NotifyRouteChange2(family, callback, context, initialNotification,
                                                  notificationHandle);
  }
  uint32_t CancelMibChangeNotify2(Handle notificationHandle) override {
    record("CancelMibChangeNotify2");
    return ForwardingPlatform::CancelMibChangeNotify2(notificationHandle);
  }

 private:
  // Building a std::u16string from a null pointer is undefined, hence the check. In the records a
  // null name and an empty one look the same.
  static std::u16string text(const char16_t* value) {
    return value == nullptr ? std::u16string() : std::u16string(value);
  }
  // Serves the calls whose arguments are not kept. The pause comes first, so it covers the
  // allocations of the string and the vector; it and the lock end on return, before the caller
  // forwards.
  void record(const char* call) {
    const AllocationFailurePause pause;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  // Nothing empties this or the other lists, so they cover the whole life of the recorder, set-up
  // calls included.
  std::vector<std::string> calls_;
  std::vector<RecordedFilter> filters_;
  std::vector<RecordedSubscription> subscriptions_;
  std::vector<RecordedSubLayer> subLayers_;
  std::vector<RecordedRegistration> registrations_;
  std::vector<RouteRow> createdRoutes_;
  uint32_t openAuthnService_ = 0;
  // Starts with a pair of all-ones values, so that an option that was not set differs from option
  // 0 set to 0.
  std::pair<uint32_t, uint32_t> engineOption_{0xFFFFFFFF, 0xFFFFFFFF};
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_BLOCKER_RECORDINGPLATFORM_H_
