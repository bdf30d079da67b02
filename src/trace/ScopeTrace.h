// Brackets one operation with a verbose enter line and a leave line that
// carries the elapsed milliseconds.
#ifndef OSTRA_TRACE_SCOPETRACE_H_
#define OSTRA_TRACE_SCOPETRACE_H_

#include <cstddef>
#include <cstdint>

#include "platform/Kernel.h"
#include "trace/Tracer.h"

namespace ostra {

class ScopeTrace {
 public:
  // Traces "%S - enter (tid: %u)" at `tracer`'s verbose level unless it is
  // null; a null tracer reads neither the clock nor the thread id.
  ScopeTrace(const Tracer* tracer, const char* name, IKernel& kernel);
  // Traces "%S - leave (%u elapsed)", also when the scope is left by an exception.
  ~ScopeTrace();

  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;

 private:
  // Scope names are operation names ("Blocker::applyRules"); the copy lives in
  // the object, so that opening a scope neither allocates nor throws. A longer
  // name is cut.
  static constexpr size_t kNameCapacity = 128;

  char name_[kNameCapacity];
  const Tracer* tracer_;
  IKernel& kernel_;
  uint64_t start_;
};

}  // namespace ostra

#endif  // OSTRA_TRACE_SCOPETRACE_H_
