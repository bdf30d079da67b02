// The host's trace callbacks and the formatting of one line for one of them.
#ifndef OSTRA_TRACE_TRACE_H_
#define OSTRA_TRACE_TRACE_H_

#include <cstdarg>

#include "ostra/ostra.h"

namespace ostra {

using TraceCallback = OstraTraceCallback;

// The five host callbacks, in the order of Initialize's parameters. A null
// callback makes its level silent.
struct TraceCallbacks {
  TraceCallback error = nullptr;
  TraceCallback event = nullptr;
  TraceCallback notice = nullptr;
  TraceCallback debug = nullptr;
  TraceCallback verbose = nullptr;
};

// Formats one line and hands it to `callback`; a null callback costs one
// test and formats nothing.
void traceTo(TraceCallback callback, const char16_t* format, va_list args);

// The same with a variable argument list.
void traceToV(TraceCallback callback, const char16_t* format, ...);

}  // namespace ostra

#endif  // OSTRA_TRACE_TRACE_H_
