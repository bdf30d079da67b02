/* Control of the simulated machine that stands behind libostra.so on Linux:
 * an in-memory filtering engine, routing table, remote-access client and
 * clock, with fault injection. Every function may be called from any thread.
 * Texts are narrow ASCII unless noted; codes are Win32 error numbers. The
 * stand-ins that the real ostra.dll runs against under Wine export the same
 * functions (tests/windows/standins, whose Machine.h says where they differ). */
#ifndef OSTRA_SIMULATION_H_
#define OSTRA_SIMULATION_H_

#include <stdint.h>

#include "ostra/ostra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Empty routing table, no filters, sublayers, sessions, subscriptions or
 * remote-access connections, no faults, dials succeed, call counts 0. Only
 * with no live handle. */
OSTRA_API void OstraSim_Reset(void);

/* A route as other software would add it: 0, 5010 (same destination and
 * interface exists), 87 (bad text). Notified as an added route. */
OSTRA_API uint32_t OstraSim_AddRoute(const char* destination, uint32_t interfaceIndex);

/* The same through a gateway: nextHop an address of the destination's family
 * ("10.0.0.1", "fe80::1"); null or "": on-link. 0, 5010, 87. */
OSTRA_API uint32_t OstraSim_AddRouteVia(const char* destination, uint32_t interfaceIndex,
                                        const char* nextHop);

/* 0, 2 (no such route over that interface, whatever its next hop), 87.
 * Notified as a removed route. */
OSTRA_API uint32_t OstraSim_DeleteRoute(const char* destination, uint32_t interfaceIndex);

/* "DEST IFINDEX METRIC PROTOCOL NEXTHOP\n" per route in table order, DEST
 * always with "/length", NEXTHOP an address (0.0.0.0 or :: for on-link).
 * Returns the length of the whole text; writes at most capacity-1 bytes and
 * a NUL. */
OSTRA_API uint32_t OstraSim_ListRoutes(char* buffer, uint32_t capacity);

/* The interface that traffic to the address leaves by: longest matching
 * prefix, then lowest metric; 0xFFFFFFFF: none. */
OSTRA_API uint32_t OstraSim_RouteInterface(const char* address);

/* "ID LAYER ACTION CONDITION NAME\n" per filter in id order: LAYER v4|v6,
 * ACTION block|permit, CONDITION "a.b.c.d/len" as stored (host bits kept). */
OSTRA_API uint32_t OstraSim_ListFilters(char* buffer, uint32_t capacity);

/* Another program's block filter at the connect layer of the network's
 * family; its id, 0 for bad text. */
OSTRA_API uint64_t OstraSim_AddForeignBlockFilter(const char* network);

/* A connection attempt. Returns the id of the lowest-id matching block filter
 * at the connect layer, which drops it and sends a classify-drop event to every
 * live subscription whose condition matches; 0: the connection is allowed. */
OSTRA_API uint64_t OstraSim_Connect(const char* address);

/* "filters", "sublayers", "sessions", "subscriptions", "routeRegistrations",
 * "rasConnections"; another name: 0xFFFFFFFF. */
OSTRA_API uint32_t OstraSim_Count(const char* what);

/* Calls of that platform call since Reset, e.g. "FwpmFilterAdd0". */
OSTRA_API uint32_t OstraSim_CallCount(const char* call);

/* The named call lets `skip` calls pass, then answers `code` for the next
 * `count` calls without doing anything; count 0 clears it. */
OSTRA_API void OstraSim_FailCall(const char* call, uint32_t code, uint32_t skip, uint32_t count);

/* Moves the tick count and the system time forward. */
OSTRA_API void OstraSim_AdvanceClock(uint64_t milliseconds);

/* Returns once every queued notification has been delivered and its callback
 * has returned; the number delivered since the previous call. */
OSTRA_API uint32_t OstraSim_Settle(void);

/* A connection that somebody else dialed; its handle. */
OSTRA_API uint32_t OstraSim_AddRasConnection(const OstraWideChar* entryName);

/* Live connections of that name; null: all. */
OSTRA_API uint32_t OstraSim_RasConnectionCount(const OstraWideChar* entryName);

/* 0: later dials report their states up to RASCS_Connected; otherwise they
 * end with a report of that error. */
OSTRA_API void OstraSim_SetDialOutcome(uint32_t error);

/* Simulated time a hung-up connection takes to end. */
OSTRA_API void OstraSim_SetHangUpDelay(uint64_t milliseconds);

/* The current process dies without cleaning up: its engine sessions and
 * route-change registrations close as the system closes them (subscriptions
 * end; sublayers, filters and routes stay); a new current process, with a
 * new id, begins. Handles made before must not be used again; calls that
 * their workers still make fail as calls with a closed handle fail. */
OSTRA_API void OstraSim_EndProcess(void);

/* What a handle of the library leaves in the engine when its host dies, as
 * left by a process that has ended (whose id no running process has): a
 * sublayer "Veltrix Ostra sublayer" whose provider data names that process
 * as its owner, with a block rule "Veltrix Ostra block rule" for each
 * network ("192.0.2.0/24", "2001:db8::/32"; separated by blanks) at the
 * connect layer of its family. The id of that process: the first of 65535,
 * 65531, 65527, ... that no running process has, each used once; 0 for bad
 * text, when nothing is added. */
OSTRA_API uint32_t OstraSim_AddEndedProcessRules(const char* networks);

/* 0: the current process runs without administrator rights, and every
 * platform call that needs them answers as its documentation says
 * (ERROR_ACCESS_DENIED, 5, where it names no other code): of the filtering
 * engine every addition, deletion, subscription and enumeration, and setting
 * an option (opening a session is everyone's); of the routing table creating
 * and deleting routes. 1 (the default, and after Reset): it has them. A process
 * that begins after OstraSim_EndProcess runs as the ended one did. */
OSTRA_API void OstraSim_SetElevated(uint32_t elevated);

#ifdef __cplusplus
}
#endif

#endif /* OSTRA_SIMULATION_H_ */
