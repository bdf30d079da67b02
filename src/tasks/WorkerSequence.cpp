#include "tasks/WorkerSequence.h"

namespace ostra {

bool WorkerSequence::check(const char* operation) const {
  const uint32_t worker = thread_.threadId();
  const uint32_t caller = kernel_.GetCurrentThreadId();
  if (worker == 0 || worker == caller) return true;
  tracer_.error(u"%S is being called from the wrong thread; expected %u, is %u", operation, worker,
                caller);
  return false;
}

}  // namespace ostra
