#include "machines/windows/WindowsKernel.h"

#include <new>
#include <utility>

#include "platform/ErrorCodes.h"
#include "machines/windows/PlatformHeaders.h"

namespace ostra {

namespace {

// Owns the thread's handle; the thread itself runs on after the handle is closed.
class WindowsThread final : public IThread {
 public:
  WindowsThread() = default;
  WindowsThread(const WindowsThread&) = delete;
  WindowsThread& operator=(const WindowsThread&) = delete;
  ~WindowsThread() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  void adopt(HANDLE handle) { handle_ = handle; }

  uint32_t WaitForSingleObject(uint32_t milliseconds) override {
    return ::WaitForSingleObject(handle_, milliseconds);
  }

 private:
  HANDLE handle_ = nullptr;
};

using ThreadBody = std::function<void()>;

unsigned __stdcall runThreadBody(void* argument) {
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(argument));
  (*body)();
  return 0;
}

}  // namespace

uint32_t WindowsKernel::_beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                                       uint32_t* threadId) {
  // Both allocations come first: once the thread runs, nothing may fail.
  auto owner = std::unique_ptr<WindowsThread>(new (std::nothrow) WindowsThread);
  auto heapBody = std::unique_ptr<ThreadBody>(new (std::nothrow) ThreadBody(std::move(body)));
  if (!owner || !heapBody) return kErrorNotEnoughMemory;

  unsigned id = 0;
  uintptr_t handle = ::_beginthreadex(nullptr, 0, &runThreadBody, heapBody.get(), 0, &id);
  if (handle == 0) {
    uint32_t error = GetLastError();
    // A refusal by the run-time itself (bad arguments, no memory) may leave
    // no system error behind; it must still not read as success.
    return error != kErrorSuccess ? error : kErrorNotEnoughMemory;
  }
  heapBody.release();  // the thread owns it now
  owner->adopt(reinterpret_cast<HANDLE>(handle));
  *thread = std::move(owner);
  *threadId = id;
  return kErrorSuccess;
}

uint32_t WindowsKernel::GetCurrentThreadId() { return ::GetCurrentThreadId(); }

uint64_t WindowsKernel::GetTickCount64() { return ::GetTickCount64(); }

uint64_t WindowsKernel::GetSystemTimeAsFileTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void WindowsKernel::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace ostra
