#include "library/TraceCallbacks.h"

namespace ostra {

// Constant-initialised, so the slots are null before any constructor runs.
constinit TraceCallbacks traceCallbacks;

}  // namespace ostra
