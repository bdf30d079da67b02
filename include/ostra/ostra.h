/* Veltrix Ostra: keeps traffic to listed addresses on the tunnel interface.
 *
 * The library blocks the addresses of a host's lists with filtering rules
 * while they have no route over the tunnel, adds host routes over the tunnel
 * (at once, or on demand when something first tries to reach a blocked
 * address), watches the routing table and repairs what other software
 * changes, and dials and hangs up a remote-access VPN connection.
 *
 * A host calls Initialize once per handle it wants, drives the handle with
 * the other exports from any thread, and calls Uninitialize last. Most
 * exports only queue their work on the handle's worker thread, which runs it
 * in the order it was queued, and return at once; WaitForPendingTasksToComplete
 * returns once everything queued before it has been handled. What the work
 * does, and every failure, reaches the host as trace lines (below): the
 * queuing exports return nothing.
 *
 * The host process must run with administrator rights (elevated): the
 * filtering engine and the routing table refuse every change to a process
 * without them, and Initialize then fails with 5 and says so. A host asks
 * for them in its application manifest, <requestedExecutionLevel
 * level="requireAdministrator" uiAccess="false"/> under <trustInfo>.
 *
 * Contents: version; types and constants; result codes; trace levels;
 * threads; texts and their lifetime; the eleven exports.
 *
 * ---- Version ----------------------------------------------------------- */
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

/* ---- Types and constants -----------------------------------------------
 *
 * On Windows the library is ostra.dll, 32-bit, and its exports are stdcall
 * under their decorated names (_Initialize@36, ...): link ostra.lib, or bind
 * them with GetProcAddress by those names. On Linux it is libostra.so,
 * standing on a simulated machine (simulation.h), with the plain names. */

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

/* Told one trace line: NUL-terminated UTF-16, with no line end, level tag or
 * time stamp (the callback it comes by is its level), at most 1,023
 * characters (a longer line is cut). A null callback silences its level. */
typedef void(OSTRA_CALL* OstraTraceCallback)(const OstraWideChar* line);

/* Told the canonical text of a managed address, NUL-terminated ASCII: the
 * address as inet_ntop prints it and "/length" ("192.0.2.0/24",
 * "2001:db8::7/128"). Called on the handle's worker thread. */
typedef void(OSTRA_CALL* OstraAddressCallback)(const char* address);

/* One report of a dial that VPNDial started, or of its refusal:
 * - context: the callbackContext given to VPNDial.
 * - connectionState: the RASCONNSTATE of the report (RASCS_OpenPort 0, ...,
 *   RASCS_Connected 0x2000, RASCS_Disconnected 0x2001).
 * - phoneNumber: the server dialed, as the system reports it; empty when
 *   the system cannot tell.
 * - localEndPoint, remoteEndPoint: the tunnel's endpoint addresses, empty
 *   when unknown; null in the reports of a refused dial.
 * - error: 0, or the Win32 or remote-access code that ended the dial;
 *   extendedError: the system's further code, usually 0.
 * - errorText: the text of `error` ("" when it is 0), never null.
 * Called on a system thread for the progress of a dial, and on the worker
 * thread for a dial refused before it started (already connected 183, an
 * empty text 160, a text too long for its field 87). After a report with an
 * error the system sends no more; the connection stays the handle's until
 * VPNHangUp, which the callback may call there (below). */
typedef void(OSTRA_CALL* OstraDialStatusCallback)(uintptr_t context, uint32_t connectionState,
                                                  const OstraWideChar* phoneNumber,
                                                  const OstraWideChar* localEndPoint,
                                                  const OstraWideChar* remoteEndPoint,
                                                  uint32_t error, uint32_t extendedError,
                                                  const OstraWideChar* errorText);

/* What Initialize returns. Opaque; valid until Uninitialize has returned 0. */
typedef void* OstraHandle;

/* Address families of SetFowardingInterface, as the platform numbers them. */
#define OSTRA_AF_INET 2
#define OSTRA_AF_INET6 23

/* Interface index that names no interface: give it to Enable or
 * SetFowardingInterface for a family without a tunnel. Interface indexes are
 * the system's (GetAdaptersAddresses, "netsh interface ipv4 show
 * interfaces"); 0 is no interface, but is taken as one: every route over it
 * fails. */
#define OSTRA_NO_INTERFACE 0xFFFFFFFFu

/* ---- Result codes -------------------------------------------------------
 *
 * Initialize, Uninitialize and VPNDisconnectByName return a Win32 error code,
 * 0 for success; so do the error parameter of OstraDialStatusCallback and
 * the "err" numbers of the trace lines. The names are the SDK's with OSTRA_
 * before them; codes of the system's calls are passed on unchanged, so
 * others can come too (see Initialize). */
#define OSTRA_ERROR_SUCCESS 0u              /* done */
#define OSTRA_ERROR_ACCESS_DENIED 5u        /* the process lacks administrator rights */
#define OSTRA_ERROR_INVALID_HANDLE 6u       /* Uninitialize: no handle in *handle */
#define OSTRA_ERROR_INVALID_ACCESS 12u      /* Initialize, Uninitialize: an internal failure */
#define OSTRA_ERROR_OUTOFMEMORY 14u         /* memory ran out; nothing was changed */
#define OSTRA_ERROR_INVALID_PARAMETER 87u   /* Initialize: no handle pointer; dial: text too long */
#define OSTRA_ERROR_BAD_ARGUMENTS 160u      /* null handle or empty name; dial: an empty text */
#define OSTRA_ERROR_ALREADY_EXISTS 183u     /* dial: this handle has a connection already */
#define OSTRA_ERROR_UNKNOWN 635u            /* VPNDisconnectByName: an internal failure */
#define OSTRA_ERROR_POSSIBLE_DEADLOCK 1131u /* Uninitialize: where it would wait for itself */
#define OSTRA_ERROR_TIMEOUT 1460u           /* a connection did not end, the worker not start */

/* ---- Trace levels -------------------------------------------------------
 *
 * Initialize takes five trace callbacks, one per level, from the most to
 * the least important. A line is told once, to its level's callback only.
 * - error: every failure. A system call that failed, with its code
 *   ("failed to set filtering engine options; err: 5", "failed to create a
 *   block rule for 192.0.2.7/32; err: 5"); a call refused because it was made
 *   on the wrong thread, before initialization, or where it would wait for
 *   itself; memory that ran out; a dial refused or failed. Log all of it: a
 *   host learns of a failed request only here.
 * - event: each single action on one address, route, block rule or
 *   connection that the library takes in reaction to something (a drop, a
 *   route change, a new tunnel): a route added or removed, a block rule
 *   added or deleted, a block event, a forwarding interface changed, each
 *   step of a dial and a hang-up. A few lines per reaction; log it.
 * - notice: summaries and decisions: the sizes of the lists before and
 *   after compression, lines of a list that did not read, the start and end
 *   of a rule application and of a teardown, rules left by an ended process
 *   that were removed, and each decision not to act (no forwarding
 *   interface, an address managed by other software, a report while not
 *   enabled). A few lines per call; log it.
 * - debug: the worker's queue: each task queued (with the number
 *   outstanding), taken, started, a caller blocked on a task, a completion
 *   raised. Chatter: several lines per call, for finding where work waits.
 * - verbose: an enter and a leave line for every operation, with its thread
 *   id and elapsed milliseconds, and the worker's bookkeeping. Chatter: tens
 *   of lines per call, and per address in a rule application.
 * A rule application over many addresses traces no line per address that
 * succeeds above verbose; each failure is an error line. The texts are
 * fixed: a host may match them.
 *
 * ---- Threads -------------------------------------------------------------
 *
 * The exports may be called from any thread, also at once for one handle;
 * each handle's queued work runs in queuing order. The exceptions:
 * - Initialize and Uninitialize must not run at the same time as each other,
 *   for any handle of the process: the five trace callbacks pass through
 *   process-wide slots that a new handle copies and Uninitialize clears.
 *   Serialise them with a lock of the host's own (the .NET binding does).
 *   The library copes with a host that does not: each handle still traces
 *   to the callbacks of its own Initialize.
 * - No export may use a handle once Uninitialize has begun for it.
 * - Uninitialize must not be called from DllMain nor from the destructor of
 *   a static object: it waits for the worker thread to end, which the loader
 *   does not let happen while it runs those.
 *
 * Callbacks run, several at once, on different threads:
 * - trace callbacks: on the thread of the export being called, on the
 *   handle's worker thread, and on the system's own threads that report
 *   route changes, dropped connections and dial progress;
 * - the two address callbacks: on the worker thread;
 * - the dial-status callback: on the worker thread (a dial refused before it
 *   starts) and on a system thread (the progress of a dial).
 * A callback must return without waiting for a thread that is inside a call
 * of this library: the library waits for a callback on a system thread when
 * it stops that kind of report (in the work that Disable queues and whenever
 * a block rule goes, in Uninitialize, VPNHangUp and VPNDisconnectByName). A
 * callback on the worker thread that calls WaitForPendingTasksToComplete,
 * VPNHangUp or Uninitialize of its own handle would make the worker wait for
 * itself, and one on a system thread inside a report for that handle (a
 * dial's progress, a dropped connection, a route change) would wait for the
 * work that waits for the callback: such a call is refused with an error
 * line ("VPNHangUp is being called from a callback on the handle's worker
 * thread, which it would wait for; refused") and returns at once. The one
 * exception is VPNHangUp inside the handle's own dial progress, which the
 * system lets hang up: it queues the hang-up and returns without waiting.
 * Uninitialize is refused too from a callback on the thread of an export of
 * the handle that is still running (its own Uninitialize too), which goes
 * on using the handle; inside the handle's Uninitialize, its other exports
 * do nothing.
 * The same calls for another handle are not refused. SetFowardingInterface,
 * Enable, Disable, SetAddressLists, ValidateRoutes and VPNDial only queue,
 * and may be called from any callback. A callback must not let an exception
 * or a longjmp leave it; a C++ exception thrown anyway is caught where the
 * library called the callback, and lost.
 *
 * ---- Texts and their lifetime -------------------------------------------
 *
 * - Texts passed in (the lists, the dial's texts, a connection name) are
 *   read or copied before the export returns; the host may free or change
 *   them at once. A null text counts as empty.
 * - Texts passed out (trace lines, addresses, the dial-status texts) live
 *   only for the callback's call: copy what you keep.
 * - Lists are narrow texts of ASCII addresses; trace lines, phone-book
 *   paths, entry names, phone numbers, user names, passwords and error
 *   texts are UTF-16. The library never traces a password, and overwrites
 *   its copies of it once they are used.
 *
 * ---- The exports ---------------------------------------------------------
 */

/* Creates a handle: starts its worker thread and Windows Sockets, opens a
 * filtering-engine session that collects dropped connections, adds the
 * handle's own sublayer, removes the rules that a host left when its
 * process ended without Uninitialize (notice "removed N block rules left
 * behind by ended process PID"), and registers for route changes. The
 * handle starts disabled, with no lists and no forwarding interfaces.
 * - blockedAddressCallback: told an address whose block rule of this handle
 *   dropped a connection, before its route on demand is added; may be null.
 * - routedAddressCallback: told an address each time its route over the
 *   tunnel was put in place, or found in place already; may be null.
 * - reserved: stored and never read; pass 0.
 * - error, event, notice, debug, verbose: the trace callbacks (above); any
 *   may be null. They are stored for this handle before anything is checked,
 *   so that the failing step's error line reaches them.
 * - handle: where the new handle is written.
 * Returns:
 * - 0, with the handle in *handle.
 * - 87 when `handle` is null; nothing is created or traced.
 * - 12 when an internal failure (memory) stopped the construction; *handle
 *   is not written.
 * - otherwise the code of the step that failed, after its error line, with
 *   null in *handle and nothing left behind: "failed to start task thread:
 *   %u" (1460: the worker did not start within 10 s), "failed to start
 *   Windows Sockets; err: %u", "failed to create a filtering engine sublayer
 *   key; err: %u", "failed to open filtering engine; err: %u", "failed to
 *   set filtering engine options; err: %u", "failed to create filtering
 *   engine sublayer; err: %u", "failed to register route change
 *   notification callback: %u". 5 (OSTRA_ERROR_ACCESS_DENIED) there means
 *   that the process runs without administrator rights, which the filtering
 *   engine and the routing table ask for; a second error line says so, "the
 *   host process needs administrator rights: run it elevated (...)". */
OSTRA_API uint32_t OSTRA_CALL Initialize(OstraAddressCallback blockedAddressCallback,
                                         OstraAddressCallback routedAddressCallback,
                                         uint32_t reserved, OstraTraceCallback error,
                                         OstraTraceCallback event, OstraTraceCallback notice,
                                         OstraTraceCallback debug, OstraTraceCallback verbose,
                                         OstraHandle* handle);

/* Disables the handle (every block rule, managed route and subscription goes,
 * with the notices "tearing down routes and blocks" and "teardown
 * complete"), lets the queued work before it run, stops the worker, deletes
 * the sublayer and closes the session; then writes null into *handle. No
 * callback of the handle runs once it has returned 0.
 * - handle: the caller's handle variable.
 * Returns:
 * - 0: the handle is gone and *handle is null.
 * - 6 when `handle` or *handle is null; nothing is done.
 * - 1131 when called from a callback on the handle's worker thread, on one
 *   of its system threads inside a report for the handle, or on the thread
 *   of an export of the handle that is still running, after an error line:
 *   nothing is done and the handle stays valid; call it from another thread,
 *   or once that export has returned.
 * - 12 when an internal failure stopped it; the handle and *handle are left.
 * A failure to delete a rule or route on the way is traced at level error
 * and does not stop it. A handle already passed to a successful Uninitialize
 * must not be passed again (the library cannot tell it from a live one). */
OSTRA_API uint32_t OSTRA_CALL Uninitialize(OstraHandle* handle);

/* Sets the forwarding interface (the tunnel) of one family. Queued; when the
 * index changes, the family's managed routes over the old interface are
 * removed (event "forwarding interface index changed from %u to %u for IPv4;
 * will remove forwarded routes"), the rules are applied again over the new
 * one, and the count of removals by other software starts afresh.
 * - handle: a live handle; null: nothing happens, nothing is traced.
 * - family: OSTRA_AF_INET or OSTRA_AF_INET6; any other value is ignored,
 *   with nothing traced.
 * - interfaceIndex: the tunnel's interface index, or OSTRA_NO_INTERFACE for
 *   none: the family's routes go and no route is added for it until a tunnel
 *   is named again.
 * The same index again changes nothing. */
OSTRA_API void OSTRA_CALL SetFowardingInterface(OstraHandle handle, uint32_t family,
                                                uint32_t interfaceIndex);

/* Starts blocking and routing, with these forwarding interfaces (as
 * SetFowardingInterface, OSTRA_NO_INTERFACE for a family without a tunnel).
 * Queued. Applies the rules to every listed address at once (notices
 * "applying filtering rules for %u entries..." and "finished applying
 * filtering rules for %u entries"): routes of other software to exactly a
 * listed prefix over another interface are deleted, each address gets a
 * block rule when it must be blocked, and a forwarding-list address gets its
 * route. Calling it while enabled applies the rules again. Failures of single
 * rules and routes are traced at level error and do not stop the rest.
 * - handle: a live handle; null: nothing happens, nothing is traced. */
OSTRA_API void OSTRA_CALL Enable(OstraHandle handle, uint32_t ipv4InterfaceIndex,
                                 uint32_t ipv6InterfaceIndex);

/* Stops blocking and routing: a rule application under way stops at its
 * next address, and the queued disable removes every block rule and managed
 * route of the handle. The lists and the forwarding interfaces stay, for the
 * next Enable.
 * - handle: a live handle; null: nothing happens, nothing is traced. */
OSTRA_API void OSTRA_CALL Disable(OstraHandle handle);

/* Replaces the four lists; the texts are copied and the update is queued.
 * Each text holds one address or prefix a line, lines ended by LF or CRLF;
 * null counts as empty. An address is IPv4 dotted decimal or IPv6, each with
 * an optional "/prefix" (none: the single host). What the lists mean:
 * - blacklist: blocked while no route over the tunnel is in place, whether
 *   or not a tunnel is known; with a tunnel, the first connection attempt
 *   routes the address over it (routing on demand), as for the greylist.
 * - greylist: kept on the tunnel: blocked while it has no route over the
 *   tunnel and a tunnel is known for its family, routed on demand; without
 *   a tunnel it is not blocked.
 * - exclusionList: lines taken out of the other three lists (the same
 *   address and prefix length, however written).
 * - forwardingList: greylist addresses that keep a route of their own over
 *   the tunnel, added at once and put back when another program removes it.
 * The greylist and the blacklist are compressed into fewer CIDR blocks
 * (notices "greylist before cidr compression: %u entries, after cidr
 * compression: %u entries", and the same for the blacklist). An address on
 * no list any more loses its rule and route. A line that does not read is
 * skipped and told, after the update, in one notice per list ("greylist:
 * skipped 2 lines that do not read as addresses: '192.0.2.300',
 * 'exmaple.com'"). While the handle is disabled the lists are only filed;
 * Enable applies them.
 * - handle: a live handle; null: nothing happens, nothing is traced. */
OSTRA_API void OSTRA_CALL SetAddressLists(OstraHandle handle, const char* blacklist,
                                          const char* greylist, const char* exclusionList,
                                          const char* forwardingList);

/* Compares the whole routing table with the managed addresses, queued: routes
 * of other software to a listed prefix over another interface are removed,
 * and each address's route and block rule are brought in line with the
 * routes actually there. Does nothing while disabled or without lists.
 * Failures: "failed to get the routing table for validation; err: %u",
 * "failed to remove route for %S over interface %u; err %u".
 * - handle: a live handle; null: nothing happens, nothing is traced. */
OSTRA_API void OSTRA_CALL ValidateRoutes(OstraHandle handle);

/* Returns once every task queued before it has been handled, by any thread,
 * including the reactions queued by route changes and dropped connections.
 * - handle: a live handle; null: returns at once.
 * Called from a callback on the handle's worker thread or inside one of its
 * reports on a system thread, it returns at once, after an error line,
 * without waiting. */
OSTRA_API void OSTRA_CALL WaitForPendingTasksToComplete(OstraHandle handle);

/* Dials a remote-access VPN connection for this handle; the texts are copied
 * and the dial is queued. Its progress, and its refusal, reach
 * dialStatusCallback. One connection per handle at a time.
 * - phoneBookPath: the phone-book file (.pbk) that holds the entry.
 * - entryName: the phone-book entry; may be empty (the system's defaults);
 *   at most 256 characters.
 * - phoneNumber: the VPN server's name or address; at most 128 characters.
 * - userName, password: the credentials; at most 256 characters each. The
 *   password is never traced.
 * - dialStatusCallback: told each report; may be null.
 * - callbackContext: handed back as the callback's first argument.
 * Null texts count as empty. Refused, with a report to the callback and an
 * error line: a handle that has a connection already (183 "Already
 * connected"; trace "attempting to dial while already connected"), an empty
 * phone-book path, phone number, user name or password (160 "Empty
 * parameter"; "a required dialing parameter is empty"), a text longer than
 * its field (87 "Parameter too long"). A dial that the system refuses is
 * traced "Connection failed; err %u (%s)" and reported with the same code.
 * - handle: a live handle; null: nothing happens, nothing is traced. */
OSTRA_API void OSTRA_CALL VPNDial(OstraHandle handle, const OstraWideChar* phoneBookPath,
                                  const OstraWideChar* entryName,
                                  const OstraWideChar* phoneNumber,
                                  const OstraWideChar* userName, const OstraWideChar* password,
                                  OstraDialStatusCallback dialStatusCallback,
                                  uintptr_t callbackContext);

/* Hangs up this handle's connection and waits for it to end, at most 3000 ms
 * after the hang-up (events "disconnecting connection id %u", then
 * "disconnect complete"); the handle can dial again afterwards, also when
 * the wait ran out. Without a connection it traces "attempting to hang up
 * when no connection is active".
 * - handle: a live handle; null: returns at once.
 * Called from the dial-status callback inside a report of this handle's
 * dial progress (a host that hangs up when the dial reports an error), it
 * queues the hang-up and returns without waiting: the system ends the
 * connection only after the callback has returned. Called from a callback on
 * the handle's worker thread or inside another of its reports on a system
 * thread, it returns at once, after an error line, and hangs up nothing. */
OSTRA_API void OSTRA_CALL VPNHangUp(OstraHandle handle);

/* Hangs up every remote-access connection of the machine whose entry name is
 * exactly `name` (case counts), whoever dialed it, on the calling thread, and
 * waits up to 3000 ms for them to end. When `name` is this handle's own
 * dial, the handle forgets that connection.
 * - handle: a live handle.
 * - name: the entry name.
 * Returns:
 * - 0: every such connection ended, or there was none.
 * - 160 for a null handle, or an empty or null name (error line "VPN name to
 *   disconnect was not specified" when the handle is live).
 * - 1460 when some were still up after the wait.
 * - 14 when memory ran out ("allocation error in
 *   Blocker::ForceDisconnectByName"); 635 on another internal failure.
 * - otherwise the code of the system's enumeration of connections. */
OSTRA_API uint32_t OSTRA_CALL VPNDisconnectByName(OstraHandle handle, const OstraWideChar* name);

#ifdef __cplusplus
}
#endif

#endif /* OSTRA_OSTRA_H_ */
