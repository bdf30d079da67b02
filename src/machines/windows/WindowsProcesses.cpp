#include "machines/windows/WindowsProcesses.h"

#include "platform/ErrorCodes.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

namespace {

static_assert(kProcessQueryLimitedInformation == PROCESS_QUERY_LIMITED_INFORMATION);

uint64_t fromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The error of a call that failed; a failure must never read as success.
uint32_t lastError() {
  const DWORD error = ::GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

}  // namespace

uint32_t WindowsProcesses::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

Handle WindowsProcesses::GetCurrentProcess() { return ::GetCurrentProcess(); }

uint32_t WindowsProcesses::OpenProcess(uint32_t desiredAccess, bool inheritHandle,
                                       uint32_t processId, Handle* process) {
  HANDLE handle = ::OpenProcess(desiredAccess, inheritHandle ? TRUE : FALSE, processId);
  *process = handle;
  return handle != nullptr ? kErrorSuccess : lastError();
}

uint32_t WindowsProcesses::GetProcessTimes(Handle process, ProcessTimes* times) {
  FILETIME creation = {}, exit = {}, kernel = {}, user = {};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return lastError();
  times->creationTime = fromFileTime(creation);
  times->exitTime = fromFileTime(exit);
  times->kernelTime = fromFileTime(kernel);
  times->userTime = fromFileTime(user);
  return kErrorSuccess;
}

uint32_t WindowsProcesses::CloseHandle(Handle object) {
  return ::CloseHandle(object) ? kErrorSuccess : lastError();
}

}  // namespace ostra
