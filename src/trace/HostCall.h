// Every call of a host function: the five trace callbacks, the two address
// callbacks and a dial's status callback. Callbacks must not throw; an
// exception that one throws anyway goes no further than this call, and the
// library goes on as if the callback had returned. Let through, it would
// cut short the export, task or notification that called (the same throw
// on a scope's leave line, or the worker's, would end the process).
#ifndef OSTRA_TRACE_HOSTCALL_H_
#define OSTRA_TRACE_HOSTCALL_H_

namespace ostra {

template <typename Function, typename... Args>
void callHost(Function function, Args... args) noexcept {
  try {
    function(args...);
  } catch (...) {
  }
}

}  // namespace ostra

#endif  // OSTRA_TRACE_HOSTCALL_H_
