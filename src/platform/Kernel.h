// Kernel services (kernel32 and the run-time library) that the core reaches:
// thread creation, thread ids, the tick count, the system time and sleeping.
#ifndef OSTRA_PLATFORM_KERNEL_H_
#define OSTRA_PLATFORM_KERNEL_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace ostra {

// An owned thread handle. Destroying it closes the handle; it does not end
// the thread, which runs its body to the end.
class IThread {
 public:
  virtual ~IThread() = default;

  // WaitForSingleObject on the thread: kWaitObject0 once it has ended,
  // kWaitTimeout when `milliseconds` passed first (kInfinite waits for ever).
  virtual uint32_t WaitForSingleObject(uint32_t milliseconds) = 0;
};

class IKernel {
 public:
  virtual ~IKernel() = default;

  // _beginthreadex: runs `body` on a new thread, started at once. 0 with the
  // thread and its id, or the error that GetLastError reports.
  virtual uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                                  uint32_t* threadId) = 0;

  virtual uint32_t GetCurrentThreadId() = 0;

  // Milliseconds since the system started.
  virtual uint64_t GetTickCount64() = 0;

  // The present time as a FILETIME: 100-nanosecond intervals since 1601 UTC.
  virtual uint64_t GetSystemTimeAsFileTime() = 0;

  virtual void Sleep(uint32_t milliseconds) = 0;
};

// Seconds since 1970 UTC of a FILETIME value.
int64_t unixSecondsFromFileTime(uint64_t fileTime);

}  // namespace ostra

#endif  // OSTRA_PLATFORM_KERNEL_H_
