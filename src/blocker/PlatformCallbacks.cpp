#include "blocker/PlatformCallbacks.h"

#include "blocker/Blocker.h"

namespace ostra {

void PlatformCallbacks::onNetEvent(void* context, const NetEvent* event) noexcept {
  if (event == nullptr || event->type != kFwpmNetEventTypeClassifyDrop) return;
  // A classify drop always carries its details; an event without them names
  // no filter to act on.
  if (event->classifyDrop == nullptr) return;
  static_cast<Blocker*>(context)->handleBlockEvent(*event);
}

void PlatformCallbacks::onRouteChange(void* context, const RouteRow* row,
                                      uint32_t notificationType) noexcept {
  if (row == nullptr || notificationType == kMibInitialNotification) return;
  static_cast<Blocker*>(context)->handleRouteChange(*row, notificationType);
}

}  // namespace ostra
