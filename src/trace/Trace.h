// Trace levels, the host's trace callbacks and the tracing interface that the
// Blocker and the TaskThread implement.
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

class ITrace {
 public:
  virtual ~ITrace() = default;

  // Traces the formatted line at the implementing class's verbose level.
  virtual void trace(const char16_t* format, ...) = 0;
};

// Formats one line and hands it to `callback`; a null callback costs one
// test and formats nothing.
void traceTo(TraceCallback callback, const char16_t* format, va_list args);

// The same with a variable argument list.
void traceToV(TraceCallback callback, const char16_t* format, ...);

}  // namespace ostra

#endif  // OSTRA_TRACE_TRACE_H_
