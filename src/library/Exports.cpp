// The eleven exports. Each one checks its handle, turns the request into a
// named task on the handle's worker (or calls the Blocker operation that
// decides whether to queue) and catches every exception at its boundary.
#include <memory>
#include <vector>

#include "blocker/Blocker.h"
#include "library/ExportScope.h"
#include "library/TraceCallbacks.h"
#include "ostra/ostra.h"
#include "platform/ErrorCodes.h"
#include "platform/Mutex.h"
#include "platform/Platform.h"
#include "tasks/NotificationScope.h"
#include "trace/ScopeTrace.h"

namespace ostra {
namespace {

constexpr uint32_t kFamilyIpv4 = 2;
constexpr uint32_t kFamilyIpv6 = 23;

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

// Opens the request's scope on the calling thread and queues `body` under
// `taskName`. A refused schedule (worker stopped or stopping) is not reported:
// the task just never runs.
template <typename Body>
void queueTask(OstraHandle handle, const char* scopeName, const char* taskName, Wait wait,
               Body body) {
  Blocker* blocker = usableBlocker(handle);
  if (blocker == nullptr) return;
  const ExportScope call(handle, ExportScope::Kind::kUse);
  try {
    ScopeTrace scope(&blocker->tracer(), scopeName, blocker->kernel());
    static_cast<void>(blocker->schedule(taskName, wait, [blocker, body] { body(*blocker); }));
  } catch (...) {
  }
}

// For the exports that wait for their task: refused, after an error trace,
// when called on the handle's own worker, which would wait for itself, or
// inside one of the handle's notifications, which the wait would wait for.
bool wouldWaitForItself(OstraHandle handle, const char* call) {
  Blocker* blocker = blockerOf(handle);
  if (blocker == nullptr) return false;
  try {
    return blocker->wouldWaitForItself(call);
  } catch (...) {
    // Only its trace can throw, once the call was found to be refused.
    return true;
  }
}

// Whether the caller is the host's dial-status callback inside a report of
// the handle's own dial.
bool insideDialProgress(OstraHandle handle) {
  Blocker* blocker = blockerOf(handle);
  return blocker != nullptr && NotificationScope::insideDialProgress(blocker->instanceId());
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
using ostra::Wait;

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
    blocker->uninitialize();
    // What the platform would not end goes on calling the Blocker, which
    // therefore is kept, as inert as a stopped worker leaves it; one more
    // try first, as the destructor would make.
    if (blocker->mayStillBeCalled()) blocker->uninitialize();
    if (blocker->mayStillBeCalled()) {
      blocker->tracer().error(
          u"the route-change registration or the filtering engine session could not be ended; "
          u"the handle's memory is kept, since the platform may still call it");
      blocker->retireKept();
      ostra::keepForGood(blocker);
    } else {
      delete blocker;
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
  if (family != ostra::kFamilyIpv4 && family != ostra::kFamilyIpv6) return;
  ostra::queueTask(handle, "Blocker::updateForwardingInterfaceIndex", "update forwarding interface",
                   Wait::kNo, [family, interfaceIndex](Blocker& b) {
                     b.scheduledUpdateForwardingInterfaceIndex(family, interfaceIndex);
                   });
}

void OSTRA_CALL Enable(OstraHandle handle, uint32_t ipv4InterfaceIndex,
                       uint32_t ipv6InterfaceIndex) {
  ostra::queueTask(handle, "Blocker::enable", "enable", Wait::kNo,
                   [ipv4InterfaceIndex, ipv6InterfaceIndex](Blocker& b) {
                     b.scheduledEnable(ipv4InterfaceIndex, ipv6InterfaceIndex);
                   });
}

void OSTRA_CALL Disable(OstraHandle handle) {
  Blocker* blocker = ostra::usableBlocker(handle);
  if (blocker == nullptr) return;
  const ostra::ExportScope call(handle, ostra::ExportScope::Kind::kUse);
  try {
    ostra::ScopeTrace scope(&blocker->tracer(), "Blocker::disable", blocker->kernel());
    // Set before queueing, so that a rule application running now stops
    // early; the disable task clears the flag once its teardown is done.
    blocker->requestAbort();
    static_cast<void>(
        blocker->schedule("disable", Wait::kNo, [blocker] { blocker->scheduledDisable(); }));
  } catch (...) {
  }
}

void OSTRA_CALL SetAddressLists(OstraHandle handle, const char* blacklist, const char* greylist,
                                const char* exclusionList, const char* forwardingList) {
  Blocker* blocker = ostra::usableBlocker(handle);
  if (blocker == nullptr) return;
  const ostra::ExportScope call(handle, ostra::ExportScope::Kind::kUse);
  try {
    blocker->setAddressLists(blacklist, greylist, exclusionList, forwardingList);
  } catch (...) {
  }
}

void OSTRA_CALL ValidateRoutes(OstraHandle handle) {
  ostra::queueTask(handle, "Blocker::validateRoutingTable", "validate routing table", Wait::kNo,
                   [](Blocker& b) { b.scheduledValidateRoutingTable(); });
}

void OSTRA_CALL WaitForPendingTasksToComplete(OstraHandle handle) {
  if (ostra::usableBlocker(handle) == nullptr) return;
  const ostra::ExportScope call(handle, ostra::ExportScope::Kind::kUse);
  if (ostra::wouldWaitForItself(handle, "WaitForPendingTasksToComplete")) return;
  // The worker runs tasks in queuing order, so once this empty task has been
  // handled every task queued before it has been too.
  ostra::queueTask(handle, "Blocker::waitForOutstandingJobs", "wait for scheduled jobs",
                   Wait::kUntilHandled, [](Blocker&) {});
}

void OSTRA_CALL VPNDial(OstraHandle handle, const OstraWideChar* phoneBookPath,
                        const OstraWideChar* entryName, const OstraWideChar* phoneNumber,
                        const OstraWideChar* userName, const OstraWideChar* password,
                        OstraDialStatusCallback dialStatusCallback, uintptr_t callbackContext) {
  Blocker* blocker = ostra::usableBlocker(handle);
  if (blocker == nullptr) return;
  const ostra::ExportScope call(handle, ostra::ExportScope::Kind::kUse);
  try {
    blocker->dial(dialStatusCallback, callbackContext, ostra::coreText(phoneBookPath),
                  ostra::coreText(entryName), ostra::coreText(phoneNumber),
                  ostra::coreText(userName), ostra::coreText(password));
  } catch (...) {
  }
}

void OSTRA_CALL VPNHangUp(OstraHandle handle) {
  if (ostra::usableBlocker(handle) == nullptr) return;
  const ostra::ExportScope call(handle, ostra::ExportScope::Kind::kUse);
  // The dial's own report may hang up, but the platform ends the connection
  // only once that report has returned: there the hang-up is queued and not
  // waited for. Elsewhere a wait that would wait for itself is refused.
  const Wait wait = ostra::insideDialProgress(handle) ? Wait::kNo : Wait::kUntilHandled;
  if (wait == Wait::kUntilHandled && ostra::wouldWaitForItself(handle, "VPNHangUp")) return;
  ostra::queueTask(handle, "Blocker::hangup", "disconnect", wait,
                   [](Blocker& b) { b.scheduledHangup(); });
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
