/* Veltrix Ostra: keeps traffic to listed addresses on the tunnel interface.
 *
 * A host loads the library, calls Initialize once per handle it wants, drives
 * the handle with the other exports from any thread, and calls Uninitialize
 * last. Everything the library does is reported through the five trace
 * callbacks given to Initialize.
 *
 * Threads of the callbacks. Several may run at once, on different threads:
 * - trace callbacks: on the thread of the export being called, on the
 *   handle's worker thread, and on the system's own threads that report route
 *   changes, dropped connections and dial progress;
 * - the two address callbacks: on the worker thread;
 * - the dial-status callback: on the worker thread (a dial refused before it
 *   starts) and on a system thread (the progress of a dial).
 * The library waits for a callback that runs on a system thread when it stops
 * that kind of report: in the work that Disable queues (and whenever a block
 * rule goes), in Uninitialize, and in VPNHangUp and VPNDisconnectByName. A
 * callback must therefore return without waiting for a
 * thread that is inside a call of this library. A callback on the worker
 * thread that calls WaitForPendingTasksToComplete, VPNHangUp or Uninitialize
 * of its own handle would make the worker wait for itself, and one on a
 * system thread inside a report for that handle (a dial's progress, a dropped
 * connection, a route change) would wait for the work that waits for the
 * callback: such a call is refused with an error trace that names it and
 * returns at once. The same calls for another handle are not refused.
 *
 * Uninitialize must not be called from DllMain nor from the destructor of a
 * static object: it waits for the worker thread to end, which the loader
 * does not let happen while it runs those. */
#ifndef OSTRA_OSTRA_H_
#define OSTRA_OSTRA_H_

/* The version of this header, and of the library built with it. The build
 * reads these three numbers: ostra.dll's file and product version, the .NET
 * assembly and package, and the CMake package that find_package(ostra
 * VERSION) checks carry the same. A host can compare OSTRA_VERSION_NUMBER
 * with a number of its own (OSTRA_VERSION_NUMBER >= 1002000 for 1.2.0 or
 * later), and on Windows read the version of the ostra.dll it loaded with
 * GetFileVersionInfoW. */
#define OSTRA_VERSION_MAJOR 0
#define OSTRA_VERSION_MINOR 1
#define OSTRA_VERSION_PATCH 0
/* MAJOR * 1000000 + MINOR * 1000 + PATCH */
#define OSTRA_VERSION_NUMBER \
  (OSTRA_VERSION_MAJOR * 1000000 + OSTRA_VERSION_MINOR * 1000 + OSTRA_VERSION_PATCH)
/* "MAJOR.MINOR.PATCH" */
#define OSTRA_VERSION                                                         \
  OSTRA_VERSION_TEXT_(OSTRA_VERSION_MAJOR) "." OSTRA_VERSION_TEXT_(OSTRA_VERSION_MINOR) "." \
      OSTRA_VERSION_TEXT_(OSTRA_VERSION_PATCH)
#define OSTRA_VERSION_TEXT_(number) OSTRA_VERSION_DIGITS_(number)
#define OSTRA_VERSION_DIGITS_(number) #number

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
#define OSTRA_CALL __stdcall
#define OSTRA_API
/* UTF-16 text as the platform's wide character. */
typedef wchar_t OstraWideChar;
#else
#define OSTRA_CALL
#define OSTRA_API __attribute__((visibility("default")))
#ifdef __cplusplus
typedef char16_t OstraWideChar;
#else
#include <uchar.h>
typedef char16_t OstraWideChar;
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Told one NUL-terminated UTF-16 trace line; the text lives only during the call. */
typedef void(OSTRA_CALL* OstraTraceCallback)(const OstraWideChar* line);

/* Told the canonical text of an address ("192.0.2.0/24"); called on the worker thread. */
typedef void(OSTRA_CALL* OstraAddressCallback)(const char* address);

/* Progress of a dial started by VPNDial. The endpoint texts may be null. */
typedef void(OSTRA_CALL* OstraDialStatusCallback)(uintptr_t context, uint32_t connectionState,
                                                  const OstraWideChar* phoneNumber,
                                                  const OstraWideChar* localEndPoint,
                                                  const OstraWideChar* remoteEndPoint,
                                                  uint32_t error, uint32_t extendedError,
                                                  const OstraWideChar* errorText);

typedef void* OstraHandle;

/* Address families of SetFowardingInterface, as the platform numbers them. */
#define OSTRA_AF_INET 2
#define OSTRA_AF_INET6 23

/* Interface index that names no interface. */
#define OSTRA_NO_INTERFACE 0xFFFFFFFFu

/* Creates a handle. Returns 0, 87 for a null handle pointer, 12 when an
 * exception was caught, or the Win32 code of the step that failed. The trace
 * callbacks are stored before anything is checked. */
OSTRA_API uint32_t OSTRA_CALL Initialize(OstraAddressCallback blockedAddressCallback,
                                         OstraAddressCallback routedAddressCallback,
                                         uint32_t reserved, OstraTraceCallback error,
                                         OstraTraceCallback event, OstraTraceCallback notice,
                                         OstraTraceCallback debug, OstraTraceCallback verbose,
                                         OstraHandle* handle);

/* Disables blocking, stops the worker and destroys the handle; clears *handle.
 * Returns 0, 6 for a null pointer or handle, 12 when an exception was caught,
 * or 1131 (ERROR_POSSIBLE_DEADLOCK) when called from a callback on the
 * handle's worker thread or on one of its notification threads (inside a
 * report for the handle): then nothing is done and the handle stays valid. */
OSTRA_API uint32_t OSTRA_CALL Uninitialize(OstraHandle* handle);

OSTRA_API void OSTRA_CALL SetFowardingInterface(OstraHandle handle, uint32_t family,
                                                uint32_t interfaceIndex);
OSTRA_API void OSTRA_CALL Enable(OstraHandle handle, uint32_t ipv4InterfaceIndex,
                                 uint32_t ipv6InterfaceIndex);
OSTRA_API void OSTRA_CALL Disable(OstraHandle handle);

/* Four texts of one address or prefix per line, separated by line feeds; null
 * counts as empty. The texts are copied; the update runs on the worker. IPv6
 * entries are blocked and routed as IPv4 ones are, over the IPv6 forwarding
 * interface that Enable or SetFowardingInterface names. */
OSTRA_API void OSTRA_CALL SetAddressLists(OstraHandle handle, const char* blacklist,
                                          const char* greylist, const char* exclusionList,
                                          const char* forwardingList);
OSTRA_API void OSTRA_CALL ValidateRoutes(OstraHandle handle);

/* Returns once every task queued before it has been handled. Called from a
 * callback on the handle's worker thread or on one of its notification
 * threads, it returns at once, after an error trace, without waiting. */
OSTRA_API void OSTRA_CALL WaitForPendingTasksToComplete(OstraHandle handle);

OSTRA_API void OSTRA_CALL VPNDial(OstraHandle handle, const OstraWideChar* phoneBookPath,
                                  const OstraWideChar* entryName,
                                  const OstraWideChar* phoneNumber,
                                  const OstraWideChar* userName, const OstraWideChar* password,
                                  OstraDialStatusCallback dialStatusCallback,
                                  uintptr_t callbackContext);

/* Hangs up this handle's connection and waits for it to end (at most 3000 ms).
 * Called from a callback on the handle's worker thread or on one of its
 * notification threads (the dial-status callback of a dial's progress among
 * them), it returns at once, after an error trace, and hangs up nothing. */
OSTRA_API void OSTRA_CALL VPNHangUp(OstraHandle handle);

/* Hangs up every connection of the machine with exactly this entry name and
 * waits up to 3000 ms for them to end. Returns 0, 160 for a null handle or an
 * empty name, 1460 when connections were still up after the wait, 14, 635, or
 * the code of the enumeration. */
OSTRA_API uint32_t OSTRA_CALL VPNDisconnectByName(OstraHandle handle, const OstraWideChar* name);

#ifdef __cplusplus
}
#endif

#endif /* OSTRA_OSTRA_H_ */
