#include "library/TraceCallbacks.h"

#include "platform/Mutex.h"

namespace ostra {

namespace {

// The lock is made as the library is loaded, before a host can call; the
// slots are constant-initialised, so they are null before any constructor runs.
Mutex slotsLock;
constinit TraceCallbacks slots GUARDED_BY(slotsLock);

}  // namespace

TraceCallbacks storeTraceCallbacks(const TraceCallbacks& callbacks) {
  MutexLock held(slotsLock);
  slots = callbacks;
  return slots;
}

void clearTraceCallbacks() {
  MutexLock held(slotsLock);
  slots = TraceCallbacks{};
}

}  // namespace ostra
