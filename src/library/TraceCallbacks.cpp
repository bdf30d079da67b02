#include "library/TraceCallbacks.h"

#include <mutex>

namespace ostra {

namespace {

// Constant-initialised, so the slots are null before any constructor runs;
// the lock is made as the library is loaded, before a host can call.
constinit TraceCallbacks slots;
std::mutex slotsLock;

}  // namespace

TraceCallbacks storeTraceCallbacks(const TraceCallbacks& callbacks) {
  std::lock_guard<std::mutex> held(slotsLock);
  slots = callbacks;
  return slots;
}

void clearTraceCallbacks() {
  std::lock_guard<std::mutex> held(slotsLock);
  slots = TraceCallbacks{};
}

}  // namespace ostra
