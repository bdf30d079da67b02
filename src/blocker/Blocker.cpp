// Construction, start and stop of a Blocker, its look-ups, and the guards
// that its work bodies and its waiting requests make.
#include "blocker/Blocker.h"

#include <utility>

#include "addresses/IpAddressRecord.h"
#include "blocker/PlatformCallbacks.h"
#include "blocker/ProcessBlockRules.h"
#include "blocker/ProcessRoutes.h"
#include "leftovers/LeftoverSweep.h"
#include "platform/ErrorCodes.h"
#include "tasks/NotificationScope.h"
#include "trace/ScopeTrace.h"

namespace ostra {

namespace {

// Incremented by every construction and never decremented: the first Blocker
// of the process is number 1.
std::atomic<uint32_t> lastInstanceId{0};

constexpr uint16_t kWinsockVersion22 = 0x0202;
constexpr uint16_t kSubLayerWeight = 0x100;
constexpr char16_t kSubLayerName[] = u"Veltrix Ostra sublayer";

// Set while this thread traces the error line of a refused call.
thread_local bool tracingRefusal = false;

// A look-up's answer as findFilterEntry gives it: true, with the entry, when
// there is one; the entry is left alone otherwise.
bool found(std::shared_ptr<ManagedAddress> candidate, std::shared_ptr<ManagedAddress>& entry) {
  if (candidate == nullptr) return false;
  entry = std::move(candidate);
  return true;
}

}  // namespace

Blocker::Blocker(AddressCallback blocked, AddressCallback routed, uint32_t reservedValue,
                 const TraceCallbacks& callbacks, Platform& machine)
    : platform_(machine),
      instanceId_(++lastInstanceId),
      tracer_(callbacks),
      blockedAddressCallback_(blocked),
      routedAddressCallback_(routed),
      reserved_(reservedValue),
      taskThread_(callbacks, machine.kernel),
      worker_(taskThread_, machine.kernel, tracer_),
      filteringSession_(machine.engine),
      routeChangeRegistration_(machine.routes),
      socketsStart_(machine.sockets),
      vpnConnection_(tracer_, instanceId_, machine) {
  ScopeTrace scope(&tracer_, "Blocker::Blocker", platform_.kernel);
  engineSession_ = EngineSession{};
  subLayer_ = SubLayer{};
  // Kept for initialize, which reports it when no key came of it.
  subLayerKeyResult_ = platform_.rpc.UuidCreate(&subLayer_.subLayerKey);
  subLayer_.name = kSubLayerName;
  subLayer_.description = kSubLayerName;
  subLayer_.flags = 0;
  subLayer_.weight = kSubLayerWeight;
  // Without the creation time the sublayer goes unmarked: a later process
  // then leaves it alone, as it would be left without the mark.
  OwnerMark owner;
  owner.processId = processId_ = platform_.processes.GetCurrentProcessId();
  ProcessTimes times;
  const uint32_t result =
      platform_.processes.GetProcessTimes(platform_.processes.GetCurrentProcess(), &times);
  if (result == kErrorSuccess) {
    owner.creationTime = times.creationTime;
    ownerMark_ = ownerMarkBytes(owner);
    subLayer_.providerData.size = static_cast<uint32_t>(ownerMark_.size());
    subLayer_.providerData.data = ownerMark_.data();
  } else {
    tracer_.error(u"failed to read the creation time of this process; err: %u", result);
  }
}

Blocker::~Blocker() {
  ScopeTrace scope(&tracer_, "Blocker::~Blocker", platform_.kernel);
  // No dial report may start on this object from here on; one that is
  // running is waited for.
  vpnConnection_.retire();
  // After Uninitialize this only stops the stopped thread again. Sockets are
  // released after the worker has ended, since its last task formats addresses.
  takeDown();
  ProcessBlockRules::instance().removeAll(this);
  ProcessRoutes::instance().removeAll(this);
  socketsStart_.release();
}

uint32_t Blocker::initialize() {
  ScopeTrace scope(&tracer_, "Blocker::initialize", platform_.kernel);
  if (initialized_) return kErrorSuccess;

  uint32_t result = taskThread_.start();
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to start task thread: %u", result);
    return result;
  }
  shuttingDown_ = false;

  result = socketsStart_.start(kWinsockVersion22);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to start Windows Sockets; err: %u", result);
    return result;
  }

  result = openEngine();
  if (result == kErrorSuccess) {
    LeftoverSweep(platform_, filteringSession_.handle(), tracer_).run();
    result = watchRouteChanges();
  }
  if (result != kErrorSuccess) {
    // The engine lets everyone open a session, and the rest only to
    // administrators: the bare code would not tell the host's developer why.
    if (result == kErrorAccessDenied) {
      tracer_.error(
          u"the host process needs administrator rights: run it elevated (its application "
          u"manifest asking for requestedExecutionLevel requireAdministrator)");
    }
    // The sublayer goes, and the session unless its close fails: then it is
    // kept for uninitialize to try again.
    static_cast<void>(filteringSession_.close());
    return result;
  }
  // From here on this handle is told of the route changes of the others.
  ProcessRoutes::instance().listen(this, processId_);
  initialized_ = true;
  return kErrorSuccess;
}

uint32_t Blocker::openEngine() {
  // With a key of zero the engine would make one that this handle never
  // learns, and the sublayer could never be deleted.
  if (subLayer_.subLayerKey == Guid()) {
    tracer_.error(u"failed to create a filtering engine sublayer key; err: %u", subLayerKeyResult_);
    return subLayerKeyResult_ != kErrorSuccess ? subLayerKeyResult_ : kErrorInvalidParameter;
  }
  uint32_t result = filteringSession_.open(engineSession_);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to open filtering engine; err: %u", result);
    return result;
  }
  result = filteringSession_.setOption(kFwpmEngineCollectNetEvents, 1);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to set filtering engine options; err: %u", result);
    return result;
  }
  result = filteringSession_.addSubLayer(subLayer_);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to create filtering engine sublayer; err: %u", result);
    return result;
  }
  return kErrorSuccess;
}

uint32_t Blocker::watchRouteChanges() {
  const uint32_t result =
      routeChangeRegistration_.start(kAfUnspec, &PlatformCallbacks::onRouteChange, this);
  if (result != kErrorSuccess) {
    tracer_.error(u"failed to register route change notification callback: %u", result);
  }
  return result;
}

bool Blocker::uninitialize() {
  takeDown();
  // What the platform would not end goes on calling the Blocker, which
  // therefore is kept, as inert as a stopped worker leaves it; one more try
  // first, as the destructor would make.
  if (mayStillBeCalled()) takeDown();
  if (!mayStillBeCalled()) return true;
  tracer_.error(
      u"the route-change registration or the filtering engine session could not be ended; "
      u"the handle's memory is kept, since the platform may still call it");
  // Its block rules and routes are no handle's from then on.
  ProcessBlockRules::instance().removeAll(this);
  ProcessRoutes::instance().removeAll(this);
  return false;
}

void Blocker::takeDown() {
  ScopeTrace scope(&tracer_, "Blocker::uninitialize", platform_.kernel);
  shuttingDown_ = true;
  // A cancel that fails keeps the registration, so that the destructor tries
  // again: one left behind would call into the destroyed Blocker.
  static_cast<void>(routeChangeRegistration_.cancel());
  ProcessRoutes::instance().stopListening(this);
  // The disable runs as the worker's last task, while the engine is still open;
  // it tries block rules whose deletion failed before once more, since the
  // sublayer cannot go while it holds them. A Blocker that never was
  // initialized has nothing to take down, and its disable would only trace
  // that it was called too early.
  const bool takeDown = initialized_;
  uint32_t result = taskThread_.stop([this, takeDown] {
    if (takeDown) disableRules();
  });
  if (result != kErrorSuccess) tracer_.error(u"failed to stop task thread: %u", result);
  // A close that fails keeps the session, so that the destructor tries again.
  static_cast<void>(filteringSession_.close());
  initialized_ = false;
}

bool Blocker::wouldWaitForItself(const char* call) {
  const uint32_t worker = taskThread_.threadId();
  if (worker != 0 && worker == platform_.kernel.GetCurrentThreadId()) {
    traceRefusal(
        u"%S is being called from a callback on the handle's worker thread, which it would wait "
        u"for; refused",
        call);
    return true;
  }
  if (NotificationScope::inside(instanceId_)) {
    traceRefusal(
        u"%S is being called from a callback on one of the handle's notification threads, which "
        u"it would wait for; refused",
        call);
    return true;
  }
  return false;
}

void Blocker::traceRefusal(const char16_t* format, const char* call) {
  if (tracingRefusal) return;
  tracingRefusal = true;
  tracer_.error(format, call);
  tracingRefusal = false;
}

bool Blocker::initialized(const char* operation, MessageEnd end) {
  if (initialized_) return true;
  if (end == MessageEnd::kFullStop) {
    tracer_.error(u"%S is being called before initialization.", operation);
  } else {
    tracer_.error(u"%S is being called before initialization", operation);
  }
  return false;
}

bool Blocker::findFilterEntry(const IpAddressPrefix& prefix,
                              std::shared_ptr<ManagedAddress>& entry) {
  ScopeTrace scope(&tracer_, "Blocker::findFilterEntry", platform_.kernel);
  return found(entryTable_.findByRoute(prefix), entry);
}

bool Blocker::findFilterEntry(uint64_t filterId, std::shared_ptr<ManagedAddress>& entry) {
  ScopeTrace scope(&tracer_, "Blocker::findFilterEntry", platform_.kernel);
  return found(entryTable_.findByBlockRule(filterId), entry);
}

bool Blocker::findFilterEntry(uint32_t ipv4Address, std::shared_ptr<ManagedAddress>& entry) {
  ScopeTrace scope(&tracer_, "Blocker::findFilterEntry", platform_.kernel);
  return found(entryTable_.findByAddress(ipv4Address), entry);
}

bool Blocker::findFilterEntry(const Ipv6Bytes& ipv6Address,
                              std::shared_ptr<ManagedAddress>& entry) {
  ScopeTrace scope(&tracer_, "Blocker::findFilterEntry", platform_.kernel);
  return found(entryTable_.findByAddress(ipv6Address), entry);
}

int64_t Blocker::unixNow() {
  return unixSecondsFromFileTime(platform_.kernel.GetSystemTimeAsFileTime());
}

bool Blocker::isManagedByOtherSoftware(std::string_view addressText) {
  // The clock is read only for an address that has a record.
  const RouteRemovalRecord* record = removalTracker_.find(addressText);
  return record != nullptr && RouteRemovalTracker::isManagedByOtherSoftware(*record, unixNow());
}

}  // namespace ostra
