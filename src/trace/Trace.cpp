#include "trace/Trace.h"

#include "trace/HostCall.h"
#include "trace/TraceFormat.h"

namespace ostra {

static_assert(sizeof(OstraWideChar) == sizeof(char16_t), "hosts receive 16-bit code units");

void traceTo(TraceCallback callback, const char16_t* format, va_list args) {
  if (callback == nullptr) return;
  char16_t line[kTraceLineCapacity];
  formatTraceLine(line, format, args);
  callHost(callback, reinterpret_cast<const OstraWideChar*>(line));
}

void traceToV(TraceCallback callback, const char16_t* format, ...) {
  if (callback == nullptr) return;
  va_list args;
  va_start(args, format);
  traceTo(callback, format, args);
  va_end(args);
}

}  // namespace ostra
