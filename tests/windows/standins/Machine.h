// The one machine behind the stand-ins of fwpuclnt.dll, iphlpapi.dll and
// rasapi32.dll: a routing table, a filtering engine and a remote-access client
// in memory, answering as the platform documents each call, with fault
// injection and call counts. The three DLLs forward their exports to the DLL
// that holds it (standin_machine.dll), which also exports the control
// functions of ostra/simulation.h.
//
// Where it differs from the simulated machine of libostra.so, it differs as a
// real machine would: its clock is the system's (the library reads kernel32's
// clock, which no stand-in replaces), so advancing the clock waits, and
// hang-up delays pass in real time; calls of kernel32, ws2_32 and rpcrt4 are
// the real ones, so they are neither counted nor failed here; and the process
// is ostra-sim.exe's own, so ending it (OstraSim_EndProcess) closes what the
// system closes for a dying process but cannot start another one with a new
// id. Route-change notifications carry only the members that name the route,
// and a removed route can no longer be looked up, as the platform documents.
//
// Every method is called with `mutex` held unless it says otherwise.
#ifndef OSTRA_TESTS_WINDOWS_STANDINS_MACHINE_H_
#define OSTRA_TESTS_WINDOWS_STANDINS_MACHINE_H_

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <fwpmu.h>
#include <ras.h>
#include <raserror.h>
// clang-format on

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Notifier.h"
#include "addresses/Network.h"
#include "machines/control/CallFaults.h"

namespace standin {

using ostra::allContain;
using ostra::formatAddressOf;
using ostra::formatNetwork;
using ostra::Network;
using ostra::readNetwork;

inline bool isV6(const Network& network) { return network.family == ostra::kAfInet6; }

// Says on standard error that the library broke a documented contract of a
// call, which then fails.
void contractBroken(const char* call, const char* rule);
// Says on standard error that the library asked for something the platform
// offers but this stand-in does not model; the call then fails with
// ERROR_CALL_NOT_IMPLEMENTED.
DWORD notModeled(const char* call, const char* what);

// The process ids that OstraSim_AddEndedProcessRules tries, downwards: ids
// that are no multiple of 4, which Windows never gives a process.
constexpr uint32_t kFirstEndedProcessId = 65535;
constexpr uint32_t kEndedProcessIdStep = 4;

struct Route {
  MIB_IPFORWARD_ROW2 row;  // both InterfaceLuid and InterfaceIndex filled in
};

struct Registration {
  ADDRESS_FAMILY family;
  PIPFORWARD_CHANGE_CALLBACK callback;
  void* context;
};

struct Session {
  GUID key;
};

// What an object of the engine keeps of its FWPM_DISPLAY_DATA0, provider
// key and provider data, to hand back when it is enumerated.
struct Annotations {
  std::wstring name;
  std::wstring description;
  bool hasProvider = false;
  GUID providerKey = {};
  std::vector<UINT8> providerData;
};

struct SubLayer {
  GUID key = {};
  Annotations annotations;
  UINT32 flags = 0;
  UINT16 weight = 0;
};

struct Filter {
  bool v6 = false;
  UINT32 action = 0;
  // Conditions of one field that follow each other are ORed, runs of
  // different fields ANDed; the remote address is this engine's only field,
  // so any of them holds. None: every address.
  std::vector<Network> conditions;
  std::string name;  // UTF-8
  GUID subLayerKey = {};
  // The rest of its FWPM_FILTER0, for enumerations.
  GUID key = {};
  Annotations annotations;
  UINT32 flags = 0;
  FWP_DATA_TYPE weightType = FWP_EMPTY;
  UINT64 weight = 0;  // the FWP_UINT8 range index or the FWP_UINT64 weight
  GUID filterType = {};
  UINT8 context[sizeof(GUID)] = {};  // rawContext or providerContextKey
};

// An enumeration: the snapshot taken when its handle was made, and how far
// its pages have got.
struct Enumeration {
  uintptr_t session = 0;
  bool ofFilters = false;
  std::vector<SubLayer> subLayers;
  std::vector<std::pair<uint64_t, Filter>> filters;  // by id
  size_t next = 0;
};

// One page that an enumeration call handed out, held until FwpmFreeMemory0:
// the array of entries that the caller frees, and everything it points at.
struct EnumeratedPage {
  std::vector<SubLayer> subLayers;
  std::vector<FWPM_SUBLAYER0> subLayerRecords;
  std::vector<FWPM_SUBLAYER0*> subLayerPointers;
  std::vector<Filter> filters;
  std::vector<FWPM_FILTER0> filterRecords;
  std::vector<FWPM_FILTER0*> filterPointers;
  std::vector<UINT64> weights;
  std::vector<std::vector<FWPM_FILTER_CONDITION0>> conditions;
  std::vector<std::vector<FWP_V4_ADDR_AND_MASK>> v4Values;
  std::vector<std::vector<FWP_V6_ADDR_AND_MASK>> v6Values;
};

struct Subscription {
  uintptr_t session = 0;
  std::vector<Network> conditions;  // of the template; all must hold
  uint64_t startTime = 0;           // FILETIME of the template's window
  uint64_t endTime = ~0ULL;
  FWPM_NET_EVENT_CALLBACK0 callback = nullptr;
  void* context = nullptr;
};

struct DialStep {
  RASCONNSTATE state;
  DWORD error;
};

struct RasConnection {
  std::wstring entryName;
  std::wstring phoneNumber;
  RASCONNSTATE state = RASCS_Connected;
  DWORD error = 0;
  bool hungUp = false;
  uint64_t endTick = 0;  // when hung up: the tick at which it ends
  // Dial progress, for the connections dialed here.
  RASDIALFUNC2 notifier = nullptr;
  ULONG_PTR callbackId = 0;
  DWORD subEntry = 0;
  std::vector<DialStep> plan;
};

class Machine {
 public:
  // Made at the first call, never in DllMain; lives as long as the process.
  static Machine& instance();

  std::mutex mutex;

  // Counts the call; true, with the injected code, when a fault answers it.
  bool failing(const char* call, DWORD* code);
  // Administrator rights: the engine's default security grants everyone
  // only FWPM_ACTRL_OPEN and FWPM_ACTRL_CLASSIFY, so a process without the
  // rights is denied every right but opening a session; creating and
  // deleting a route answer ERROR_ACCESS_DENIED when the user lacks them.
  // Each call that needs a right names it where it asks.
  bool lacksAdministratorRights() const { return !elevated; }
  // A fresh handle value, never handed out twice, not even across a reset.
  uintptr_t newHandle() { return lastHandle += 4; }
  // A fresh key for an object added without one, never handed out twice.
  GUID newKey();
  // Closes the engine session: its subscriptions and enumerations end,
  // waiting for a callback that runs unless the caller is that callback.
  void closeSession(std::unique_lock<std::mutex>& held, uintptr_t session);
  // Ends the hung-up connections whose time has come.
  void endConnections();
  // Waits until every notifier is quiet.
  void waitQuiet(std::unique_lock<std::mutex>& held);
  // Everything as a fresh machine has it.
  void reset(std::unique_lock<std::mutex>& held);

  ostra::CallFaults callFaults;
  uintptr_t lastHandle = 0x1000;
  uint32_t lastKey = 0;
  // The last process id that OstraSim_AddEndedProcessRules named.
  uint32_t lastEndedProcessId = 0;
  // Whether the process runs with administrator rights (OstraSim_SetElevated).
  bool elevated = true;

  // Routing table, in table order.
  std::vector<Route> routes;
  std::map<uintptr_t, Registration> registrations;
  std::set<const void*> routeTables;  // from GetIpForwardTable2, not yet freed

  // Filtering engine.
  std::map<uintptr_t, Session> sessions;
  std::vector<SubLayer> subLayers;
  std::map<uint64_t, Filter> filters;
  uint64_t lastFilterId = 0;
  std::map<uintptr_t, Subscription> subscriptions;
  std::map<uintptr_t, Enumeration> enumerations;
  std::map<const void*, std::unique_ptr<EnumeratedPage>> pages;  // by the array handed out
  bool collectNetEvents = true;                                  // the engine's default

  // Remote access.
  std::map<uintptr_t, RasConnection> rasConnections;
  DWORD dialOutcome = 0;
  uint64_t hangUpDelay = 0;

  std::condition_variable quieter;  // a delivery ended
  Notifier routeNotifier{mutex, quieter};
  Notifier eventNotifier{mutex, quieter};
  Notifier dialNotifier{mutex, quieter};

 private:
  Machine();
  void clearState();
};

}  // namespace standin

#endif  // OSTRA_TESTS_WINDOWS_STANDINS_MACHINE_H_
