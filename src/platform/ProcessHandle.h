// A handle of another process from OpenProcess, closed when it goes.
#ifndef OSTRA_PLATFORM_PROCESSHANDLE_H_
#define OSTRA_PLATFORM_PROCESSHANDLE_H_

#include <cstdint>

#include "platform/ErrorCodes.h"
#include "platform/Processes.h"

namespace ostra {

class ProcessHandle {
 public:
  explicit ProcessHandle(IProcesses& processes) : processes_(processes) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() { static_cast<void>(close()); }

  // The running process with that id, for the given access.
  [[nodiscard]] uint32_t open(uint32_t desiredAccess, uint32_t processId) {
    return processes_.OpenProcess(desiredAccess, false, processId, &handle_);
  }

  // 0 (also when none is open), or CloseHandle's code; the handle is given
  // up either way, since a close that failed cannot be tried again safely.
  uint32_t close() {
    if (handle_ == nullptr) return kErrorSuccess;
    const Handle handle = handle_;
    handle_ = nullptr;
    return processes_.CloseHandle(handle);
  }

  Handle get() const { return handle_; }

 private:
  IProcesses& processes_;
  Handle handle_ = nullptr;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_PROCESSHANDLE_H_
