/* The whole of fwpuclnt.dll, iphlpapi.dll and rasapi32.dll: their exports
 * forward to standin_machine.dll (see the .def files); this is their entry. */
#include <windows.h>

BOOL WINAPI ForwarderEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
