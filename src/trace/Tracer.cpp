#include "trace/Tracer.h"

namespace ostra {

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
