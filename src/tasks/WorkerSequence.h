// The worker of one TaskThread as a capability of clang's thread-safety
// analysis, in the manner of a sequence checker: state that only tasks touch
// is GUARDED_BY it, an operation on such state REQUIRES it, and each work
// body checks it once, at its entry; the analysis then refuses a touch of
// that state from anywhere else. (Constructors and destructors, which the
// analysis skips, run while no task can.)
#ifndef OSTRA_TASKS_WORKERSEQUENCE_H_
#define OSTRA_TASKS_WORKERSEQUENCE_H_

#include "platform/Kernel.h"
#include "platform/ThreadAnnotations.h"
#include "tasks/TaskThread.h"
#include "trace/Tracer.h"

namespace ostra {

class CAPABILITY("worker sequence") WorkerSequence {
 public:
  WorkerSequence(const TaskThread& thread, IKernel& kernel, const Tracer& tracer)
      : thread_(thread), kernel_(kernel), tracer_(tracer) {}

  WorkerSequence(const WorkerSequence&) = delete;
  WorkerSequence& operator=(const WorkerSequence&) = delete;

  // The wrong-thread guard of `operation`: true on the worker, and on every
  // thread while no worker runs; otherwise false, after the error line "%S
  // is being called from the wrong thread; expected %u, is %u". To the
  // analysis the caller holds the capability from here on: on false it must
  // return at once.
  [[nodiscard]] bool check(const char* operation) const ASSERT_CAPABILITY(this);

 private:
  const TaskThread& thread_;
  IKernel& kernel_;
  const Tracer& tracer_;
};

}  // namespace ostra

#endif  // OSTRA_TASKS_WORKERSEQUENCE_H_
