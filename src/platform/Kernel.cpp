/*
 * Converts 100-nanosecond FILETIME ticks to whole Unix seconds.
 */
#include "platform/Kernel.h"

namespace ostra {

namespace {
// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ULL;
}  // namespace

int64_t unixSecondsFromFileTime(uint64_t fileTime) {
  // Signed arithmetic keeps times before 1970 negative; division truncates toward zero, so
  // 15000000 ticks past the epoch give 1.
  return (static_cast<int64_t>(fileTime) - static_cast<int64_t>(kUnixEpochAsFileTime)) /
         static_cast<int64_t>(kFileTimeTicksPerSecond);
}

}  // namespace ostra
