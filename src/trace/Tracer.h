// The five trace callbacks of one object and the lines it traces through
// them. A level whose callback is null is silent: a line for it costs one
// test and is not formatted.
#ifndef OSTRA_TRACE_TRACER_H_
#define OSTRA_TRACE_TRACER_H_

#include "trace/Trace.h"
#include "trace/TraceLevel.h"

namespace ostra {

class Tracer {
 public:
  explicit Tracer(const TraceCallbacks& callbacks) : callbacks_(callbacks) {}

  // Whether the level is heard: work that only a traced line needs (reading
  // a clock or a thread id) is done only then.
  bool enabled(TraceLevel level) const { return callbackOf(level) != nullptr; }

  template <typename... Args>
  void error(const char16_t* format, Args... args) const {
    traceToV(callbacks_.error, format, args...);
  }
  template <typename... Args>
  void event(const char16_t* format, Args... args) const {
    traceToV(callbacks_.event, format, args...);
  }
  template <typename... Args>
  void notice(const char16_t* format, Args... args) const {
    traceToV(callbacks_.notice, format, args...);
  }
  template <typename... Args>
  void debug(const char16_t* format, Args... args) const {
    traceToV(callbacks_.debug, format, args...);
  }
  // The level of the scope lines (ScopeTrace).
  template <typename... Args>
  void verbose(const char16_t* format, Args... args) const {
    traceToV(callbacks_.verbose, format, args...);
  }

 private:
  TraceCallback callbackOf(TraceLevel level) const;

  const TraceCallbacks callbacks_;
};

}  // namespace ostra

#endif  // OSTRA_TRACE_TRACER_H_
