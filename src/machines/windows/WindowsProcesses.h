// The kernel's processes on Windows (kernel32).
#ifndef OSTRA_MACHINES_WINDOWS_WINDOWSPROCESSES_H_
#define OSTRA_MACHINES_WINDOWS_WINDOWSPROCESSES_H_

#include "platform/Processes.h"

namespace ostra {

class WindowsProcesses final : public IProcesses {
 public:
  uint32_t GetCurrentProcessId() override;
  Handle GetCurrentProcess() override;
  uint32_t OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId,
                       Handle* process) override;
  uint32_t GetProcessTimes(Handle process, ProcessTimes* times) override;
  uint32_t CloseHandle(Handle object) override;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_WINDOWSPROCESSES_H_
