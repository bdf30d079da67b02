// The opening of a Blocker operation that runs on the worker: its scope
// trace, and the two guards, each made when the operation asks for it, so
// that the operation decides their order.
#ifndef OSTRA_BLOCKER_WORKERSCOPE_H_
#define OSTRA_BLOCKER_WORKERSCOPE_H_

#include "trace/ScopeTrace.h"

namespace ostra {

class Blocker;

// How the initialization guard's message ends.
enum class MessageEnd { kBare, kFullStop };

class WorkerScope {
 public:
  // Opens the scope trace named `name` ("Blocker::applyRules").
  WorkerScope(Blocker& blocker, const char* name);
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

  // The wrong-thread guard: false, after its error trace, when a worker runs
  // and the caller is not it.
  [[nodiscard]] bool onWorker() const;
  // The initialization guard: false, after its error trace, before the
  // Blocker is initialized.
  [[nodiscard]] bool initialized(MessageEnd end = MessageEnd::kBare) const;

  const char* name() const { return name_; }

 private:
  Blocker& blocker_;
  const char* const name_;
  ScopeTrace trace_;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_WORKERSCOPE_H_
