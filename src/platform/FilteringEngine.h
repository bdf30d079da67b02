// The calls of the filtering engine's management interface (fwpuclnt) that
// the system uses. Every call but FwpmFreeMemory0 returns a Win32 error code,
// 0 on success.
#ifndef OSTRA_PLATFORM_FILTERINGENGINE_H_
#define OSTRA_PLATFORM_FILTERINGENGINE_H_

#include <cstdint>

#include "platform/Records.h"

namespace ostra {

class IFilteringEngine {
 public:
  virtual ~IFilteringEngine() = default;

  // The local engine (no server name), RPC_C_AUTHN_WINNT, no identity.
  virtual uint32_t FwpmEngineOpen0(uint32_t authnService, const EngineSession& session,
                                   Handle* engineHandle) = 0;
  virtual uint32_t FwpmEngineClose0(Handle engineHandle) = 0;

  // `value` is of type kFwpUint32.
  virtual uint32_t FwpmEngineSetOption0(Handle engineHandle, uint32_t option, uint32_t value) = 0;

  virtual uint32_t FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) = 0;
  virtual uint32_t FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) = 0;

  // The new filter's id goes straight into *id.
  virtual uint32_t FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) = 0;
  virtual uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) = 0;

  // Afterwards `callback` runs on a platform thread for each matching event
  // until the subscription is cancelled; the cancel waits for a running one.
  virtual uint32_t FwpmNetEventSubscribe0(Handle engineHandle,
                                          const NetEventSubscription& subscription,
                                          NetEventCallback callback, void* context,
                                          Handle* eventsHandle) = 0;
  virtual uint32_t FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) = 0;

  // Enumerations work on a snapshot taken when the handle is made. Each call
  // of the Enum0 calls returns the next page: fewer entries than requested
  // means that the enumeration is exhausted. The array of entries (which
  // holds the entries themselves) is released with FwpmFreeMemory0, the
  // handle with its Destroy call, both before the session closes.

  // No template: every sublayer.
  virtual uint32_t FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) = 0;
  virtual uint32_t FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle,
                                     uint32_t numEntriesRequested, SubLayer*** entries,
                                     uint32_t* numEntriesReturned) = 0;
  virtual uint32_t FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) = 0;

  // The filters of the template's layer whose action matches its mask.
  virtual uint32_t FwpmFilterCreateEnumHandle0(Handle engineHandle,
                                               const FilterEnumTemplate& enumTemplate,
                                               Handle* enumHandle) = 0;
  virtual uint32_t FwpmFilterEnum0(Handle engineHandle, Handle enumHandle,
                                   uint32_t numEntriesRequested, Filter*** entries,
                                   uint32_t* numEntriesReturned) = 0;
  virtual uint32_t FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) = 0;

  // Releases what an Enum0 call returned and nulls the pointer at *p.
  virtual void FwpmFreeMemory0(void** p) = 0;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_FILTERINGENGINE_H_
