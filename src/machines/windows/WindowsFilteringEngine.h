// The filtering engine's management calls on Windows (fwpuclnt): converts the
// neutral records to the platform's FWPM_* structures and the platform's drop
// events back to neutral ones.
#ifndef OSTRA_MACHINES_WINDOWS_WINDOWSFILTERINGENGINE_H_
#define OSTRA_MACHINES_WINDOWS_WINDOWSFILTERINGENGINE_H_

#include <map>
#include <memory>
#include <mutex>

#include "platform/FilteringEngine.h"

namespace ostra {

// What the platform's drop-event callback needs to reach the neutral one.
struct NetEventTarget {
  Handle engine = nullptr;
  NetEventCallback callback = nullptr;
  void* context = nullptr;
};

class WindowsFilteringEngine final : public IFilteringEngine {
 public:
  uint32_t FwpmEngineOpen0(uint32_t authnService, const EngineSession& session,
                           Handle* engineHandle) override;
  uint32_t FwpmEngineClose0(Handle engineHandle) override;
  uint32_t FwpmEngineSetOption0(Handle engineHandle, uint32_t option, uint32_t value) override;
  uint32_t FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) override;
  uint32_t FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) override;
  uint32_t FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) override;
  uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) override;
  uint32_t FwpmNetEventSubscribe0(Handle engineHandle, const NetEventSubscription& subscription,
                                  NetEventCallback callback, void* context,
                                  Handle* eventsHandle) override;
  uint32_t FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) override;
  uint32_t FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) override;
  uint32_t FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                             SubLayer*** entries, uint32_t* numEntriesReturned) override;
  uint32_t FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override;
  uint32_t FwpmFilterCreateEnumHandle0(Handle engineHandle, const FilterEnumTemplate& enumTemplate,
                                       Handle* enumHandle) override;
  uint32_t FwpmFilterEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                           Filter*** entries, uint32_t* numEntriesReturned) override;
  uint32_t FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override;
  void FwpmFreeMemory0(void** p) override;

  // The neutral form of one page of an enumeration: its records point into
  // the platform's entries, which are freed with it.
  struct EnumeratedPage {
    EnumeratedPage() = default;
    EnumeratedPage(const EnumeratedPage&) = delete;
    EnumeratedPage& operator=(const EnumeratedPage&) = delete;
    virtual ~EnumeratedPage();
    void* platformEntries = nullptr;
  };

 private:
  // Hands out the page's neutral array, kept until FwpmFreeMemory0.
  void keep(void* entries, std::unique_ptr<EnumeratedPage> page);

  // Each target lives until its subscription has been cancelled or its
  // session closed (which cancels the session's subscriptions): only then
  // can no callback reach it any more.
  std::mutex mutex_;
  std::map<Handle, std::unique_ptr<NetEventTarget>> targets_;  // by events handle
  std::map<void*, std::unique_ptr<EnumeratedPage>> pages_;     // by neutral array
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_WINDOWSFILTERINGENGINE_H_
