// The eleven exports. Each one checks its handle, makes its one request of
// the handle's Blocker (which queues the task or decides whether to) and
// catches every exception at its boundary.
#include <memory>
#include <vector>

#include "blocker/Blocker.h"
#include "library/ExportScope.h"
#include "library/TraceCallbacks.h"
#include "ostra/ostra.h"
#include "platform/ErrorCodes.h"
#include "platform/Mutex.h"
#include "platform/Platform.h"

namespace ostra {
namespace {

Blocker* blockerOf(OstraHandle handle) { return static_cast<Blocker*>(handle); }

// The handle as an export may use it: none for a null handle, nor for one
// whose Uninitialize runs on this thread, which a host callback inside the
// teardown calls with; the export then does nothing, as one that the
// stopping worker refuses.
Blocker* usableBlocker(OstraHandle handle) {
  if (handle == nullptr || ExportScope::insideTeardown(handle)) return nullptr;
  return blockerOf(handle);
}

// Host wide text is UTF-16 on both builds (wchar_t on Windows, char16_t on
// Linux); the core works in char16_t.
const char16_t* coreText(const OstraWideChar* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// Makes the export's one request of the handle's Blocker inside the scope
// of a call of the handle; nothing it throws leaves the export.
template <typename Request>
void requestOf(OstraHandle handle, Request request) {
  Blocker* blocker = usableBlocker(handle);
  if (blocker == nullptr) return;
  const ExportScope call(handle, ExportScope::Kind::kUse);
  try {
    request(*blocker);
  } catch (...) {
  }
}

// Blockers that the platform may still call, since their route-change
// registration or engine session could not be ended: held for as long as
// the process lives, never freed.
void keepForGood(Blocker* blocker) {
  static Mutex* const lock = new Mutex;
  static std::vector<Blocker*>* const kept = new std::vector<Blocker*>;
  MutexLock guard(*lock);
  kept->push_back(blocker);
}

}  // namespace
}  // namespace ostra

using ostra::Blocker;

extern "C" {

uint32_t OSTRA_CALL Initialize(OstraAddressCallback blockedAddressCallback,
                               OstraAddressCallback routedAddressCallback, uint32_t reserved,
                               OstraTraceCallback error, OstraTraceCallback event,
                               OstraTraceCallback notice, OstraTraceCallback debug,
                               OstraTraceCallback verbose, OstraHandle* handle) {
  // Stored before any check: the failing steps trace through them.
  const ostra::TraceCallbacks callbacks =
      ostra::storeTraceCallbacks(ostra::TraceCallbacks{error, event, notice, debug, verbose});
  if (handle == nullptr) return ostra::kErrorInvalidParameter;
  try {
    auto blocker = std::make_unique<Blocker>(blockedAddressCallback, routedAddressCallback,
                                             reserved, callbacks, ostra::defaultPlatform());
    const uint32_t result = blocker->initialize();
    if (result != ostra::kErrorSuccess) {
      blocker.reset();
      *handle = nullptr;
      return result;
    }
    *handle = blocker.release();
    return ostra::kErrorSuccess;
  } catch (...) {
    return ostra::kErrorInvalidAccess;
  }
}

uint32_t OSTRA_CALL Uninitialize(OstraHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return ostra::kErrorInvalidHandle;
  const OstraHandle target = *handle;
  try {
    Blocker* blocker = ostra::blockerOf(target);
    // Refused, and the handle stays valid, when an export of the handle that
    // runs on this thread (its own Uninitialize too) would go on using it
    // once the callback that calls this has returned.
    if (ostra::ExportScope::insideCall(target)) {
      blocker->traceRefusal(
          u"%S is being called from a callback inside another call of the handle on the same "
          u"thread, which goes on using it; refused",
          "Uninitialize");
      return ostra::kErrorPossibleDeadlock;
    }
    const ostra::ExportScope teardown(target, ostra::ExportScope::Kind::kTeardown);
    // The same for a call from another thread.
    if (blocker->wouldWaitForItself("Uninitialize")) return ostra::kErrorPossibleDeadlock;
    if (blocker->uninitialize()) {
      delete blocker;
    } else {
      ostra::keepForGood(blocker);
    }
  } catch (...) {
    return ostra::kErrorInvalidAccess;
  }
  *handle = nullptr;
  ostra::clearTraceCallbacks();
  return ostra::kErrorSuccess;
}

void OSTRA_CALL SetFowardingInterface(OstraHandle handle, uint32_t family,
                                      uint32_t interfaceIndex) {
  ostra::requestOf(handle, [=](Blocker& b) { b.setForwardingInterface(family, interfaceIndex); });
}

void OSTRA_CALL Enable(OstraHandle handle, uint32_t ipv4InterfaceIndex,
                       uint32_t ipv6InterfaceIndex) {
  ostra::requestOf(handle, [=](Blocker& b) { b.enable(ipv4InterfaceIndex, ipv6InterfaceIndex); });
}

void OSTRA_CALL Disable(OstraHandle handle) {
  ostra::requestOf(handle, [](Blocker& b) { b.disable(); });
}

void OSTRA_CALL SetAddressLists(OstraHandle handle, const char* blacklist, const char* greylist,
                                const char* exclusionList, const char* forwardingList) {
  ostra::requestOf(handle, [=](Blocker& b) {
    b.setAddressLists(blacklist, greylist, exclusionList, forwardingList);
  });
}

void OSTRA_CALL ValidateRoutes(OstraHandle handle) {
  ostra::requestOf(handle, [](Blocker& b) { b.validateRoutes(); });
}

void OSTRA_CALL WaitForPendingTasksToComplete(OstraHandle handle) {
  ostra::requestOf(handle, [](Blocker& b) { b.waitForPendingTasks(); });
}

void OSTRA_CALL VPNDial(OstraHandle handle, const OstraWideChar* phoneBookPath,
                        const OstraWideChar* entryName, const OstraWideChar* phoneNumber,
                        const OstraWideChar* userName, const OstraWideChar* password,
                        OstraDialStatusCallback dialStatusCallback, uintptr_t callbackContext) {
  ostra::requestOf(handle, [=](Blocker& b) {
    b.dial(dialStatusCallback, callbackContext, ostra::coreText(phoneBookPath),
           ostra::coreText(entryName), ostra::coreText(phoneNumber), ostra::coreText(userName),
           ostra::coreText(password));
  });
}

void OSTRA_CALL VPNHangUp(OstraHandle handle) {
  ostra::requestOf(handle, [](Blocker& b) { b.hangUp(); });
}

uint32_t OSTRA_CALL VPNDisconnectByName(OstraHandle handle, const OstraWideChar* name) {
  Blocker* blocker = ostra::usableBlocker(handle);
  if (blocker == nullptr) return ostra::kErrorBadArguments;
  const ostra::ExportScope call(handle, ostra::ExportScope::Kind::kUse);
  try {
    // A null name is passed on as the empty name.
    return blocker->forceDisconnectByName(name != nullptr ? ostra::coreText(name) : u"");
  } catch (...) {
    return ostra::kErrorUnknown;
  }
}

}  // extern "C"
