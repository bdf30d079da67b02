// A platform whose kernel, filtering-engine and routing calls go to a
// SimulatedMachine and are recorded on the way: the order of the calls and
// the arguments that the Blocker passes. No allocation of a call counts or
// fails while it is inside the machine.
#ifndef OSTRA_TESTS_BLOCKER_RECORDINGPLATFORM_H_
#define OSTRA_TESTS_BLOCKER_RECORDINGPLATFORM_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/simulated/SimulatedMachine.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {

class RecordingPlatform : public IKernel, public IFilteringEngine, public IRoutingTable {
 public:
  struct RecordedFilter {
    std::u16string name;
    Filter filter;
    FilterCondition condition;  // the first condition as passed
  };
  struct RecordedSubscription {
    NetEventEnumTemplate eventTemplate;
    FilterCondition condition;
    uint32_t flags = 0;
    Guid sessionKey;
    NetEventCallback callback = nullptr;
    void* context = nullptr;
  };
  struct RecordedSubLayer {
    std::u16string name;
    std::u16string description;
    SubLayer subLayer;
  };
  struct RecordedRegistration {
    uint16_t family = 0xFFFF;
    RouteChangeCallback callback = nullptr;
    void* context = nullptr;
    bool initialNotification = true;
  };

  explicit RecordingPlatform(SimulatedMachine& machine)
      : machine_(machine),
        platform_{*this, machine.platform().sockets,      machine.platform().rpc,      *this,
                  *this, machine.platform().remoteAccess, machine.platform().processes} {}

  Platform& platform() { return platform_; }

  // Engine and routing calls by name, in the order they were made.
  std::vector<std::string> calls() {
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
  uint32_t openAuthnService() {
    std::lock_guard<std::mutex> lock(mutex_);
    return openAuthnService_;
  }
  std::pair<uint32_t, uint32_t> engineOption() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engineOption_;
  }

  // ---- IKernel ----
  uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                          uint32_t* threadId) override {
    Inside inside;
    return machine_._beginthreadex(std::move(body), thread, threadId);
  }
  uint32_t GetCurrentThreadId() override {
    Inside inside;
    return machine_.GetCurrentThreadId();
  }
  uint64_t GetTickCount64() override {
    Inside inside;
    return machine_.GetTickCount64();
  }
  uint64_t GetSystemTimeAsFileTime() override {
    Inside inside;
    return machine_.GetSystemTimeAsFileTime();
  }
  void Sleep(uint32_t milliseconds) override {
    Inside inside;
    machine_.Sleep(milliseconds);
  }

  // ---- IFilteringEngine ----
  uint32_t FwpmEngineOpen0(uint32_t authnService, const EngineSession& session,
                           Handle* engineHandle) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmEngineOpen0");
      openAuthnService_ = authnService;
    }
    return machine_.FwpmEngineOpen0(authnService, session, engineHandle);
  }
  uint32_t FwpmEngineClose0(Handle engineHandle) override {
    Inside inside;
    record("FwpmEngineClose0");
    return machine_.FwpmEngineClose0(engineHandle);
  }
  uint32_t FwpmEngineSetOption0(Handle engineHandle, uint32_t option, uint32_t value) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmEngineSetOption0");
      engineOption_ = {option, value};
    }
    return machine_.FwpmEngineSetOption0(engineHandle, option, value);
  }
  uint32_t FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmSubLayerAdd0");
      subLayers_.push_back({text(subLayer.name), text(subLayer.description), subLayer});
    }
    return machine_.FwpmSubLayerAdd0(engineHandle, subLayer);
  }
  uint32_t FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) override {
    Inside inside;
    record("FwpmSubLayerDeleteByKey0");
    return machine_.FwpmSubLayerDeleteByKey0(engineHandle, key);
  }
  uint32_t FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmFilterAdd0");
      RecordedFilter recorded{text(filter.name), filter, {}};
      if (filter.filterCondition != nullptr) recorded.condition = *filter.filterCondition;
      filters_.push_back(recorded);
    }
    return machine_.FwpmFilterAdd0(engineHandle, filter, id);
  }
  uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) override {
    Inside inside;
    record("FwpmFilterDeleteById0");
    return machine_.FwpmFilterDeleteById0(engineHandle, id);
  }
  uint32_t FwpmNetEventSubscribe0(Handle engineHandle, const NetEventSubscription& subscription,
                                  NetEventCallback callback, void* context,
                                  Handle* eventsHandle) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("FwpmNetEventSubscribe0");
      RecordedSubscription recorded;
      if (subscription.enumTemplate != nullptr) {
        recorded.eventTemplate = *subscription.enumTemplate;
        if (subscription.enumTemplate->filterCondition != nullptr) {
          recorded.condition = *subscription.enumTemplate->filterCondition;
        }
      }
      recorded.flags = subscription.flags;
      recorded.sessionKey = subscription.sessionKey;
      recorded.callback = callback;
      recorded.context = context;
      subscriptions_.push_back(recorded);
    }
    return machine_.FwpmNetEventSubscribe0(engineHandle, subscription, callback, context,
                                           eventsHandle);
  }
  uint32_t FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) override {
    Inside inside;
    record("FwpmNetEventUnsubscribe0");
    return machine_.FwpmNetEventUnsubscribe0(engineHandle, eventsHandle);
  }
  uint32_t FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) override {
    Inside inside;
    record("FwpmSubLayerCreateEnumHandle0");
    return machine_.FwpmSubLayerCreateEnumHandle0(engineHandle, enumHandle);
  }
  uint32_t FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                             SubLayer*** entries, uint32_t* numEntriesReturned) override {
    Inside inside;
    record("FwpmSubLayerEnum0");
    return machine_.FwpmSubLayerEnum0(engineHandle, enumHandle, numEntriesRequested, entries,
                                      numEntriesReturned);
  }
  uint32_t FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override {
    Inside inside;
    record("FwpmSubLayerDestroyEnumHandle0");
    return machine_.FwpmSubLayerDestroyEnumHandle0(engineHandle, enumHandle);
  }
  uint32_t FwpmFilterCreateEnumHandle0(Handle engineHandle, const FilterEnumTemplate& enumTemplate,
                                       Handle* enumHandle) override {
    Inside inside;
    record("FwpmFilterCreateEnumHandle0");
    return machine_.FwpmFilterCreateEnumHandle0(engineHandle, enumTemplate, enumHandle);
  }
  uint32_t FwpmFilterEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                           Filter*** entries, uint32_t* numEntriesReturned) override {
    Inside inside;
    record("FwpmFilterEnum0");
    return machine_.FwpmFilterEnum0(engineHandle, enumHandle, numEntriesRequested, entries,
                                    numEntriesReturned);
  }
  uint32_t FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override {
    Inside inside;
    record("FwpmFilterDestroyEnumHandle0");
    return machine_.FwpmFilterDestroyEnumHandle0(engineHandle, enumHandle);
  }
  void FwpmFreeMemory0(void** p) override {
    Inside inside;
    record("FwpmFreeMemory0");
    machine_.FwpmFreeMemory0(p);
  }

  // ---- IRoutingTable ----
  void InitializeIpForwardEntry(RouteRow* row) override {
    Inside inside;
    machine_.InitializeIpForwardEntry(row);
  }
  uint32_t CreateIpForwardEntry2(const RouteRow& row) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("CreateIpForwardEntry2");
      createdRoutes_.push_back(row);
    }
    return machine_.CreateIpForwardEntry2(row);
  }
  uint32_t DeleteIpForwardEntry2(const RouteRow& row) override {
    Inside inside;
    record("DeleteIpForwardEntry2");
    return machine_.DeleteIpForwardEntry2(row);
  }
  uint32_t GetIpForwardEntry2(RouteRow* row) override {
    Inside inside;
    return machine_.GetIpForwardEntry2(row);
  }
  uint32_t GetIpForwardTable2(uint16_t family, RouteTable** table) override {
    Inside inside;
    record("GetIpForwardTable2");
    return machine_.GetIpForwardTable2(family, table);
  }
  void FreeMibTable(RouteTable* table) override {
    Inside inside;
    record("FreeMibTable");
    machine_.FreeMibTable(table);
  }
  uint32_t NotifyRouteChange2(uint16_t family, RouteChangeCallback callback, void* context,
                              bool initialNotification, Handle* notificationHandle) override {
    Inside inside;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("NotifyRouteChange2");
      registrations_.push_back({family, callback, context, initialNotification});
    }
    return machine_.NotifyRouteChange2(family, callback, context, initialNotification,
                                       notificationHandle);
  }
  uint32_t CancelMibChangeNotify2(Handle notificationHandle) override {
    Inside inside;
    record("CancelMibChangeNotify2");
    return machine_.CancelMibChangeNotify2(notificationHandle);
  }

 private:
  // Marks the calling thread as inside the machine for the life of a call.
  // Inside the machine, whose own shortages are codes, and while recording,
  // no allocation counts or fails.
  struct Inside {
    AllocationFailurePause pause;
  };
  static std::u16string text(const char16_t* value) {
    return value == nullptr ? std::u16string() : std::u16string(value);
  }
  void record(const char* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  SimulatedMachine& machine_;
  Platform platform_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<RecordedFilter> filters_;
  std::vector<RecordedSubscription> subscriptions_;
  std::vector<RecordedSubLayer> subLayers_;
  std::vector<RecordedRegistration> registrations_;
  std::vector<RouteRow> createdRoutes_;
  uint32_t openAuthnService_ = 0;
  std::pair<uint32_t, uint32_t> engineOption_{0xFFFFFFFF, 0xFFFFFFFF};
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_BLOCKER_RECORDINGPLATFORM_H_
