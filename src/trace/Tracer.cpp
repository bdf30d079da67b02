/*
 * Maps each trace level to its host callback and sends verbose lines to the shared formatting
 * function.
 */
#include "trace/Tracer.h"

namespace ostra {

void Tracer::trace(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  traceTo(callbacks_.verbose, format, args);
  va_end(args);
}

TraceCallback Tracer::callbackOf(TraceLevel level) const {
  switch (level) {
    case TraceLevel::kError:
      return callbacks_.error;
    case TraceLevel::kEvent:
      return callbacks_.event;
    case TraceLevel::kNotice:
      return callbacks_.notice;
    case TraceLevel::kDebug:
      return callbacks_.debug;
    case TraceLevel::kVerbose:
      return callbacks_.verbose;
  }
  // Reached only by a value outside the enumeration, which then counts as silent.
  return nullptr;
}

}  // namespace ostra
