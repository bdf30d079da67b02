// The platform's headers, in the order that they need: winsock2.h before
// windows.h, the IP Helper headers after both.
#ifndef OSTRA_MACHINES_WINDOWS_PLATFORMHEADERS_H_
#define OSTRA_MACHINES_WINDOWS_PLATFORMHEADERS_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <fwpmu.h>
#include <ras.h>
#include <raserror.h>
#include <rpc.h>
#include <process.h>
// clang-format on

#endif  // OSTRA_MACHINES_WINDOWS_PLATFORMHEADERS_H_
