// Calls that Windows 7 exports but that other implementations of the
// platform (Wine among them) lack are found at first use instead of being
// imported, so that the library still loads there and the call alone answers
// ERROR_PROC_NOT_FOUND.
#ifndef OSTRA_MACHINES_WINDOWS_LATEBOUNDPROCEDURE_H_
#define OSTRA_MACHINES_WINDOWS_LATEBOUNDPROCEDURE_H_

#include <cstdint>

#include "machines/windows/PlatformHeaders.h"

namespace ostra {

constexpr uint32_t kErrorProcNotFound = 127;
static_assert(kErrorProcNotFound == ERROR_PROC_NOT_FOUND);

// The export `name` of `module`, or null. The module must already be loaded
// by the library's imports, which keep it loaded for the process's life.
template <typename Function>
Function findProcedure(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) return nullptr;
  // Through the generic function type, which the compiler accepts silently.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

}  // namespace ostra

#endif  // OSTRA_MACHINES_WINDOWS_LATEBOUNDPROCEDURE_H_
