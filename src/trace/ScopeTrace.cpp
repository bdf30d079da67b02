#include "trace/ScopeTrace.h"

namespace ostra {

ScopeTrace::ScopeTrace(ITrace* tracer, const char* name, IKernel& kernel)
    : tracer_(tracer), kernel_(kernel), start_(kernel.GetTickCount64()) {
  if (tracer_ == nullptr) return;        // the name is only needed for the two lines
  if (name == nullptr) name = "(null)";  // as the formatter prints a null text
  size_t length = 0;
  for (; name[length] != '\0' && length < kNameCapacity - 1; ++length) name_[length] = name[length];
  name_[length] = '\0';
  tracer_->trace(u"%S - enter (tid: %u)", name_, kernel_.GetCurrentThreadId());
}

ScopeTrace::~ScopeTrace() {
  if (tracer_ == nullptr) return;
  const uint64_t elapsed = kernel_.GetTickCount64() - start_;
  tracer_->trace(u"%S - leave (%u elapsed)", name_, static_cast<uint32_t>(elapsed));
}

}  // namespace ostra
