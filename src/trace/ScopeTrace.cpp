#include "trace/ScopeTrace.h"

namespace ostra {

ScopeTrace::ScopeTrace(const Tracer* tracer, const char* name, IKernel& kernel)
    : tracer_(tracer), kernel_(kernel), start_(0) {
  // Without a tracer there are no lines, so neither the name nor the time is needed.
  if (tracer_ == nullptr) return;
  start_ = kernel_.GetTickCount64();
  if (name == nullptr) name = "(null)";  // as the formatter prints a null text
  size_t length = 0;
  for (; name[length] != '\0' && length < kNameCapacity - 1; ++length) name_[length] = name[length];
  name_[length] = '\0';
  tracer_->verbose(u"%S - enter (tid: %u)", name_, kernel_.GetCurrentThreadId());
}

ScopeTrace::~ScopeTrace() {
  if (tracer_ == nullptr) return;
  const uint64_t elapsed = kernel_.GetTickCount64() - start_;
  tracer_->verbose(u"%S - leave (%u elapsed)", name_, static_cast<uint32_t>(elapsed));
}

}  // namespace ostra
