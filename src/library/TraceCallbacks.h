// The process-wide trace slots: the five callbacks of the latest Initialize.
// A Blocker copies them while it is constructed, so a handle keeps tracing to
// the callbacks it was created with whatever later calls store here.
#ifndef OSTRA_LIBRARY_TRACECALLBACKS_H_
#define OSTRA_LIBRARY_TRACECALLBACKS_H_

#include "trace/Trace.h"

namespace ostra {

// Stores Initialize's callbacks in the slots and returns the copy of them
// that its handle is made with, in one step under the slots' lock: an
// Initialize or Uninitialize on another thread at the same time, which hosts
// should not make but may, cannot put its callbacks between the two.
TraceCallbacks storeTraceCallbacks(const TraceCallbacks& callbacks);

// Uninitialize, once its handle is gone: all five null again.
void clearTraceCallbacks();

}  // namespace ostra

#endif  // OSTRA_LIBRARY_TRACECALLBACKS_H_
