/*
 * Starts and cancels one route-change registration, where a non-null handle means that there is a
 * registration left to cancel.
 */
#include "platform/RouteChangeRegistration.h"

#include "platform/ErrorCodes.h"

namespace ostra {

uint32_t RouteChangeRegistration::start(uint16_t family, RouteChangeCallback callback,
                                        void* context) {
  Handle handle = nullptr;
  const uint32_t result = routes_.NotifyRouteChange2(family, callback, context, false, &handle);
  // A failed call leaves the member as it was, so cancel() has nothing new to undo.
  if (result == kErrorSuccess) handle_ = handle;
  return result;
}

uint32_t RouteChangeRegistration::cancel() {
  if (handle_ == nullptr) return kErrorSuccess;
  const uint32_t result = routes_.CancelMibChangeNotify2(handle_);
  if (result == kErrorSuccess) handle_ = nullptr;
  return result;
}

}  // namespace ostra
