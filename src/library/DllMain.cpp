// The Windows entry point. The library sets nothing up at load time; all of
// its state belongs to the handles that Initialize creates.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
