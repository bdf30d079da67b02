// An in-memory machine: filtering engine, routing table, remote-access client,
// clock and threads, with fault injection and call counts. Tests construct one
// per test and hand platform() to the Blocker; the exports of the Linux
// library use defaultMachine(), which the OstraSim_* functions control.
//
// Every method may be called from any thread. Notifications (route changes,
// drop events, dial progress) are delivered on the machine's own notification
// thread, never on the caller's, and never while the machine's lock is held.
#ifndef OSTRA_MACHINES_SIMULATED_SIMULATEDMACHINE_H_
#define OSTRA_MACHINES_SIMULATED_SIMULATEDMACHINE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace ostra {

struct Notification;

class SimulatedMachine : public IKernel,
                         public ISockets,
                         public IRpcRuntime,
                         public IFilteringEngine,
                         public IRoutingTable,
                         public IRemoteAccess,
                         public IProcesses {
 public:
  SimulatedMachine();
  ~SimulatedMachine() override;

  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  // The process-wide machine behind the exports.
  static SimulatedMachine& defaultMachine();

  Platform& platform() { return platform_; }

  // ---- Control, as DESIGN's OstraSim_* functions (same meanings, same codes) ----
  //
  // What this machine chooses where the platform leaves it open: routes that
  // addRoute adds have metric 256 and protocol netmgmt (3); filter ids count
  // up from 65536, from there again after a reset; a dial reports the states
  // from RASCS_OpenPort to RASCS_Connected, or three states and then its
  // outcome's error in RASCS_ConnectDevice; every connection's tunnel
  // endpoints are 192.0.2.10 (local) and 198.51.100.1 (remote); each
  // RasGetConnectStatusW moves the clock by 1 ms. As the platform documents,
  // a route lookup or deletion that finds nothing, and a table read of a
  // family without routes, answer ERROR_NOT_FOUND (1168). The first process
  // has id 4100 and each later one the next multiple of 4; a process starts
  // at the present time of the clock; the ended processes whose rules
  // addEndedProcessRules plants have ids 65535, 65531 and on, which no
  // process here ever has. An enumeration knows the two connect layers, and
  // a page of none holds no array.

  void reset();
  // nextHop empty: on-link (OstraSim_AddRoute); else OstraSim_AddRouteVia.
  uint32_t addRoute(std::string_view destination, uint32_t interfaceIndex,
                    std::string_view nextHop = {});
  uint32_t deleteRoute(std::string_view destination, uint32_t interfaceIndex);
  std::string listRoutes();
  uint32_t routeInterface(std::string_view address);
  std::string listFilters();
  uint64_t addForeignBlockFilter(std::string_view network);
  uint64_t connect(std::string_view address);
  uint32_t count(std::string_view what);
  uint32_t callCount(std::string_view call);
  void failCall(std::string_view call, uint32_t code, uint32_t skip, uint32_t count);
  void advanceClock(uint64_t milliseconds);
  uint32_t settle();
  uint32_t addRasConnection(std::u16string_view entryName);
  uint32_t rasConnectionCount(const char16_t* entryName);  // null: all
  void setDialOutcome(uint32_t error);
  void setHangUpDelay(uint64_t milliseconds);
  void endProcess();
  uint32_t addEndedProcessRules(std::string_view networks);
  void setElevated(bool elevated);

  // ---- Further inspection for tests (no OstraSim_* counterpart) ----

  // Tables from GetIpForwardTable2 not yet released with FreeMibTable.
  uint32_t outstandingRouteTables();
  // WSAStartup calls not yet matched by WSACleanup.
  uint32_t socketStarts();
  // Pages of the Enum0 calls not yet released with FwpmFreeMemory0.
  uint32_t outstandingEnginePages();
  // Open enumeration handles, and open handles of processes.
  uint32_t openEnumerations();
  uint32_t openProcessHandles();

  // ---- IKernel ----
  uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                          uint32_t* threadId) override;
  uint32_t GetCurrentThreadId() override;
  uint64_t GetTickCount64() override;
  uint64_t GetSystemTimeAsFileTime() override;
  void Sleep(uint32_t milliseconds) override;

  // ---- ISockets, IRpcRuntime ----
  uint32_t WSAStartup(uint16_t version) override;
  uint32_t WSACleanup() override;
  uint32_t UuidCreate(Guid* uuid) override;

  // ---- IFilteringEngine ----
  uint32_t FwpmEngineOpen0(uint32_t authnService, const EngineSession& session,
                           Handle* engineHandle) override;
  uint32_t FwpmEngineClose0(Handle engineHandle) override;
  uint32_t FwpmEngineSetOption0(Handle engineHandle, uint32_t option, uint32_t value) override;
  uint32_t FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) override;
  uint32_t FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) override;
  uint32_t FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) override;
  uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) override;
  uint32_t FwpmNetEventSubscribe0(Handle engineHandle, const NetEventSubscription& subscription,
                                  NetEventCallback callback, void* context,
                                  Handle* eventsHandle) override;
  uint32_t FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) override;
  uint32_t FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) override;
  uint32_t FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                             SubLayer*** entries, uint32_t* numEntriesReturned) override;
  uint32_t FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override;
  uint32_t FwpmFilterCreateEnumHandle0(Handle engineHandle, const FilterEnumTemplate& enumTemplate,
                                       Handle* enumHandle) override;
  uint32_t FwpmFilterEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                           Filter*** entries, uint32_t* numEntriesReturned) override;
  uint32_t FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override;
  void FwpmFreeMemory0(void** p) override;

  // ---- IRoutingTable ----
  void InitializeIpForwardEntry(RouteRow* row) override;
  uint32_t CreateIpForwardEntry2(const RouteRow& row) override;
  uint32_t DeleteIpForwardEntry2(const RouteRow& row) override;
  uint32_t GetIpForwardEntry2(RouteRow* row) override;
  uint32_t GetIpForwardTable2(uint16_t family, RouteTable** table) override;
  void FreeMibTable(RouteTable* table) override;
  uint32_t NotifyRouteChange2(uint16_t family, RouteChangeCallback callback, void* context,
                              bool initialNotification, Handle* notificationHandle) override;
  uint32_t CancelMibChangeNotify2(Handle notificationHandle) override;

  // ---- IRemoteAccess ----
  uint32_t RasDialW(const char16_t* phoneBook, const RasDialParams& params, uint32_t notifierType,
                    RasDialFunc2 notifier, Handle* connection) override;
  uint32_t RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) override;
  uint32_t RasHangUpW(Handle connection) override;
  uint32_t RasGetConnectStatusW(Handle connection, RasConnStatus* status) override;
  uint32_t RasEnumConnectionsW(RasConn* connections, uint32_t* bufferBytes,
                               uint32_t* count) override;

  // ---- IProcesses ----
  uint32_t GetCurrentProcessId() override;
  Handle GetCurrentProcess() override;
  uint32_t OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId,
                       Handle* process) override;
  uint32_t GetProcessTimes(Handle process, ProcessTimes* times) override;
  uint32_t CloseHandle(Handle object) override;

 private:
  struct State;

  // The notification thread's loop, and one delivery with the lock released
  // around the callback; false when the delivery's owner is gone.
  void runNotifications();
  bool deliver(std::unique_lock<std::mutex>& lock, Notification& notification);

  std::unique_ptr<State> state_;
  Platform platform_;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_SIMULATED_SIMULATEDMACHINE_H_
