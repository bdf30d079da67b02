// The project's own formatter of wide trace lines, following the platform's
// wide formatting conventions: %S a narrow text, %s a wide one, %u, %d, %llu,
// %p (pointer-width, zero-padded, upper-case hex), %x and %%.
#ifndef OSTRA_TRACE_TRACEFORMAT_H_
#define OSTRA_TRACE_TRACEFORMAT_H_

#include <cstdarg>
#include <cstddef>

namespace ostra {

constexpr size_t kTraceLineCapacity = 1024;

// Writes the line into `buffer`, cut after kTraceLineCapacity - 1 units and
// always terminated; returns the number of units written before the NUL.
size_t formatTraceLine(char16_t (&buffer)[kTraceLineCapacity], const char16_t* format,
                       va_list args);

}  // namespace ostra

#endif  // OSTRA_TRACE_TRACEFORMAT_H_
