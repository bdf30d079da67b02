// The kernel's processes (kernel32), as far as the system asks about them:
// which process it runs in, and whether the process that made something is
// still running. Codes are Win32 error numbers, 0 on success.
#ifndef OSTRA_PLATFORM_PROCESSES_H_
#define OSTRA_PLATFORM_PROCESSES_H_

#include <cstdint>

#include "platform/Records.h"

namespace ostra {

constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;

// The four times of GetProcessTimes as FILETIME values: the creation and
// exit times since 1601 UTC, the kernel and user times as lengths. The exit
// time means nothing while the process runs.
struct ProcessTimes {
  uint64_t creationTime = 0;
  uint64_t exitTime = 0;
  uint64_t kernelTime = 0;
  uint64_t userTime = 0;
};

class IProcesses {
 public:
  virtual ~IProcesses() = default;

  // Until the process ends, its id names it alone; later another process
  // may get the same id.
  virtual uint32_t GetCurrentProcessId() = 0;
  // A pseudo handle of the calling process, never closed.
  virtual Handle GetCurrentProcess() = 0;

  // A handle of the running process with that id, released with CloseHandle;
  // the error that GetLastError reports when there is none.
  virtual uint32_t OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId,
                               Handle* process) = 0;
  virtual uint32_t GetProcessTimes(Handle process, ProcessTimes* times) = 0;
  virtual uint32_t CloseHandle(Handle object) = 0;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_PROCESSES_H_
