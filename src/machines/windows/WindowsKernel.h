// The kernel services on Windows: threads from the C run-time's
// _beginthreadex, kernel32's thread ids, clocks and sleep.
#ifndef OSTRA_MACHINES_WINDOWS_WINDOWSKERNEL_H_
#define OSTRA_MACHINES_WINDOWS_WINDOWSKERNEL_H_

#include "platform/Kernel.h"

namespace ostra {

class WindowsKernel final : public IKernel {
 public:
  uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                          uint32_t* threadId) override;
  uint32_t GetCurrentThreadId() override;
  uint64_t GetTickCount64() override;
  uint64_t GetSystemTimeAsFileTime() override;
  void Sleep(uint32_t milliseconds) override;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_WINDOWSKERNEL_H_
