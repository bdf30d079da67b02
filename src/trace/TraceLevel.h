// The five trace levels, in the order of Initialize's trace callbacks: from
// the most to the least important.
#ifndef OSTRA_TRACE_TRACELEVEL_H_
#define OSTRA_TRACE_TRACELEVEL_H_

namespace ostra {

enum class TraceLevel { kError, kEvent, kNotice, kDebug, kVerbose };

}  // namespace ostra

#endif  // OSTRA_TRACE_TRACELEVEL_H_
