// The process-wide trace slots: the five callbacks of the latest Initialize.
// A Blocker copies them while it is constructed, so a handle keeps tracing to
// the callbacks it was created with whatever later calls store here.
#ifndef OSTRA_LIBRARY_TRACECALLBACKS_H_
#define OSTRA_LIBRARY_TRACECALLBACKS_H_

#include "trace/Trace.h"

namespace ostra {

// All null while the library is loaded and no Initialize has run. Written by
// Initialize and Uninitialize, which the host never runs concurrently.
extern TraceCallbacks traceCallbacks;

}  // namespace ostra

#endif  // OSTRA_LIBRARY_TRACECALLBACKS_H_
