// The platform interfaces with every call handed on to another machine: the
// base of test platforms that watch some calls, which override only those
// and call the base for the rest. No allocation counts or fails while a
// call is inside the machine, which reports its own shortages as codes.
#ifndef OSTRA_TESTS_SUPPORT_FORWARDINGPLATFORM_H_
#define OSTRA_TESTS_SUPPORT_FORWARDINGPLATFORM_H_

#include <functional>
#include <memory>
#include <utility>

#include "platform/Platform.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {

// Calls arrive through platform(), dispatch virtually to a derived override if there is one, and
// otherwise go straight to the target with arguments and result unchanged. The pause covers only
// the bodies below: what an override allocates before or after it calls the base is counted and
// can fail, unless it holds a pause of its own. Such a pause may stay alive across the base call,
// since pauses nest.
class ForwardingPlatform : public IKernel,
                           public ISockets,
                           public IRpcRuntime,
                           public IFilteringEngine,
                           public IRoutingTable,
                           public IRemoteAccess,
                           public IProcesses {
 public:
  // Each *this converts to the interface base that the matching member of Platform asks for. These
  // refer to this very object, so calls through platform_ reach the overrides of a derived class
  // once that class is constructed. The target is kept by reference and has to outlive this
  // object.
  explicit ForwardingPlatform(Platform& target)
      : target_(target), platform_{*this, *this, *this, *this, *this, *this, *this} {}
  // A copied platform_ would still refer to the interfaces of the object it was copied from, so
  // calls made through the copy would bypass the copy's own overrides.
  ForwardingPlatform(const ForwardingPlatform&) = delete;
  ForwardingPlatform& operator=(const ForwardingPlatform&) = delete;

  // This object's interfaces, to hand to a Blocker.
  Platform& platform() { return platform_; }

  // ---- IKernel ----
  uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                          uint32_t* threadId) override {
    // The pause ends after the return value is made, so it spans the whole forwarded call. It
    // comes too late for the body parameter: the caller has already built that, and an allocation
    // made for it counts.
    const AllocationFailurePause pause;
    // The pause is a state of the calling thread. When body runs on a thread of its own, that
    // thread starts unpaused, so its allocations can be counted and failed there.
    return target_.kernel._beginthreadex(std::move(body), thread, threadId);
  }
  uint32_t GetCurrentThreadId() override {
    const AllocationFailurePause pause;
    return target_.kernel.GetCurrentThreadId();
  }
  uint64_t GetTickCount64() override {
    const AllocationFailurePause pause;
    return target_.kernel.GetTickCount64();
  }
  uint64_t GetSystemTimeAsFileTime() override {
    const AllocationFailurePause pause;
    return target_.kernel.GetSystemTimeAsFileTime();
  }
  void Sleep(uint32_t milliseconds) override {
    // Lasts for the whole sleep, but holds back only this thread; others go on counting and
    // failing as they were armed.
    const AllocationFailurePause pause;
    target_.kernel.Sleep(milliseconds);
  }
  // ---- ISockets ----
  uint32_t WSAStartup(uint16_t version) override {
    const AllocationFailurePause pause;
    return target_.sockets.WSAStartup(version);
  }
  uint32_t WSACleanup() override {
    const AllocationFailurePause pause;
    return target_.sockets.WSACleanup();
  }
  // ---- IRpcRuntime ----
  uint32_t UuidCreate(Guid* uuid) override {
    const AllocationFailurePause pause;
    return target_.rpc.UuidCreate(uuid);
  }
  // ---- IFilteringEngine ----
  uint32_t FwpmEngineOpen0(uint32_t authnService, const EngineSession& session,
                           Handle* engineHandle) override {
    // The handle written here is the target's own, as are those from the calls below. It means
    // something only to that target, so an override that hands out a handle of its own must also
    // override the calls that take it back.
    const AllocationFailurePause pause;
    return target_.engine.FwpmEngineOpen0(authnService, session, engineHandle);
  }
  uint32_t FwpmEngineClose0(Handle engineHandle) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmEngineClose0(engineHandle);
  }
  uint32_t FwpmEngineSetOption0(Handle engineHandle, uint32_t option, uint32_t value) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmEngineSetOption0(engineHandle, option, value);
  }
  uint32_t FwpmSubLayerAdd0(Handle engineHandle, const SubLayer& subLayer) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmSubLayerAdd0(engineHandle, subLayer);
  }
  uint32_t FwpmSubLayerDeleteByKey0(Handle engineHandle, const Guid& key) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmSubLayerDeleteByKey0(engineHandle, key);
  }
  uint32_t FwpmFilterAdd0(Handle engineHandle, const Filter& filter, uint64_t* id) override {
    // The filter is passed by reference, not copied, so the pointers in it, such as the one to its
    // conditions, still lead to the caller's memory while the target reads them.
    const AllocationFailurePause pause;
    return target_.engine.FwpmFilterAdd0(engineHandle, filter, id);
  }
  uint32_t FwpmFilterDeleteById0(Handle engineHandle, uint64_t id) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmFilterDeleteById0(engineHandle, id);
  }
  uint32_t FwpmNetEventSubscribe0(Handle engineHandle, const NetEventSubscription& subscription,
                                  NetEventCallback callback, void* context,
                                  Handle* eventsHandle) override {
    // Callback and context go to the target as they are, so events reach the subscriber without
    // passing through this object. To watch events, an override has to subscribe with a callback
    // of its own that calls the original. Should the target call back on this thread before it
    // returns, the callback runs inside the pause.
    const AllocationFailurePause pause;
    return target_.engine.FwpmNetEventSubscribe0(engineHandle, subscription, callback, context,
                                                 eventsHandle);
  }
  uint32_t FwpmNetEventUnsubscribe0(Handle engineHandle, Handle eventsHandle) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmNetEventUnsubscribe0(engineHandle, eventsHandle);
  }
  uint32_t FwpmSubLayerCreateEnumHandle0(Handle engineHandle, Handle* enumHandle) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmSubLayerCreateEnumHandle0(engineHandle, enumHandle);
  }
  uint32_t FwpmSubLayerEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                             SubLayer*** entries, uint32_t* numEntriesReturned) override {
    // The array comes from the target and goes back to it through FwpmFreeMemory0. An override
    // that substitutes entries of its own must therefore override that call as well.
    const AllocationFailurePause pause;
    return target_.engine.FwpmSubLayerEnum0(engineHandle, enumHandle, numEntriesRequested, entries,
                                            numEntriesReturned);
  }
  uint32_t FwpmSubLayerDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmSubLayerDestroyEnumHandle0(engineHandle, enumHandle);
  }
  uint32_t FwpmFilterCreateEnumHandle0(Handle engineHandle, const FilterEnumTemplate& enumTemplate,
                                       Handle* enumHandle) override {
    // The template is read by the target, so the choice of filters is made there; an override that
    // wants to narrow the result can pass the base another template.
    const AllocationFailurePause pause;
    return target_.engine.FwpmFilterCreateEnumHandle0(engineHandle, enumTemplate, enumHandle);
  }
  uint32_t FwpmFilterEnum0(Handle engineHandle, Handle enumHandle, uint32_t numEntriesRequested,
                           Filter*** entries, uint32_t* numEntriesReturned) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmFilterEnum0(engineHandle, enumHandle, numEntriesRequested, entries,
                                          numEntriesReturned);
  }
  uint32_t FwpmFilterDestroyEnumHandle0(Handle engineHandle, Handle enumHandle) override {
    const AllocationFailurePause pause;
    return target_.engine.FwpmFilterDestroyEnumHandle0(engineHandle, enumHandle);
  }
  void FwpmFreeMemory0(void** p) override {
    // Blocks that the target frees in here still leave the live totals, because release does not
    // look at the pause.
    const AllocationFailurePause pause;
    target_.engine.FwpmFreeMemory0(p);
  }
  // ---- IRoutingTable ----
  void InitializeIpForwardEntry(RouteRow* row) override {
    const AllocationFailurePause pause;
    target_.routes.InitializeIpForwardEntry(row);
  }
  uint32_t CreateIpForwardEntry2(const RouteRow& row) override {
    const AllocationFailurePause pause;
    return target_.routes.CreateIpForwardEntry2(row);
  }
  uint32_t DeleteIpForwardEntry2(const RouteRow& row) override {
    const AllocationFailurePause pause;
    return target_.routes.DeleteIpForwardEntry2(row);
  }
  uint32_t GetIpForwardEntry2(RouteRow* row) override {
    // The same row carries the question in and the answer out, so an override that needs the
    // caller's original values must copy them before calling the base.
    const AllocationFailurePause pause;
    return target_.routes.GetIpForwardEntry2(row);
  }
  uint32_t GetIpForwardTable2(uint16_t family, RouteTable** table) override {
    // The table belongs to the target's allocator and is to be released through FreeMibTable
    // below, which reaches the same target.
    const AllocationFailurePause pause;
    return target_.routes.GetIpForwardTable2(family, table);
  }
  void FreeMibTable(RouteTable* table) override {
    const AllocationFailurePause pause;
    target_.routes.FreeMibTable(table);
  }
  uint32_t NotifyRouteChange2(uint16_t family, RouteChangeCallback callback, void* context,
                              bool initialNotification, Handle* notificationHandle) override {
    // As with net events, route changes go from the target directly to the callback. If an initial
    // notification is delivered on this thread within the call, what the callback allocates then
    // neither counts nor fails.
    const AllocationFailurePause pause;
    return target_.routes.NotifyRouteChange2(family, callback, context, initialNotification,
                                             notificationHandle);
  }
  uint32_t CancelMibChangeNotify2(Handle notificationHandle) override {
    // A callback busy on another thread meanwhile is not covered by this pause.
    const AllocationFailurePause pause;
    return target_.routes.CancelMibChangeNotify2(notificationHandle);
  }
  // ---- IRemoteAccess ----
  uint32_t RasDialW(const char16_t* phoneBook, const RasDialParams& params, uint32_t notifierType,
                    RasDialFunc2 notifier, Handle* connection) override {
    // The notifier is handed on untouched, so dial progress is reported past this object; an
    // override that wants to see it has to pass a notifier of its own.
    const AllocationFailurePause pause;
    return target_.remoteAccess.RasDialW(phoneBook, params, notifierType, notifier, connection);
  }
  uint32_t RasGetErrorStringW(uint32_t error, char16_t* buffer, uint32_t size) override {
    const AllocationFailurePause pause;
    return target_.remoteAccess.RasGetErrorStringW(error, buffer, size);
  }
  uint32_t RasHangUpW(Handle connection) override {
    const AllocationFailurePause pause;
    return target_.remoteAccess.RasHangUpW(connection);
  }
  uint32_t RasGetConnectStatusW(Handle connection, RasConnStatus* status) override {
    const AllocationFailurePause pause;
    return target_.remoteAccess.RasGetConnectStatusW(connection, status);
  }
  uint32_t RasEnumConnectionsW(RasConn* connections, uint32_t* bufferBytes,
                               uint32_t* count) override {
    // Both bufferBytes and count are written through the caller's pointers, so an override that
    // alters the list must keep the two in step with it.
    const AllocationFailurePause pause;
    return target_.remoteAccess.RasEnumConnectionsW(connections, bufferBytes, count);
  }
  // ---- IProcesses ----
  uint32_t GetCurrentProcessId() override {
    const AllocationFailurePause pause;
    return target_.processes.GetCurrentProcessId();
  }
  Handle GetCurrentProcess() override {
    const AllocationFailurePause pause;
    return target_.processes.GetCurrentProcess();
  }
  uint32_t OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId,
                       Handle* process) override {
    // The process handle is the target's; its times are asked for and it is closed through the
    // same target below.
    const AllocationFailurePause pause;
    return target_.processes.OpenProcess(desiredAccess, inheritHandle, processId, process);
  }
  uint32_t GetProcessTimes(Handle process, ProcessTimes* times) override {
    const AllocationFailurePause pause;
    return target_.processes.GetProcessTimes(process, times);
  }
  uint32_t CloseHandle(Handle object) override {
    const AllocationFailurePause pause;
    return target_.processes.CloseHandle(object);
  }

 private:
  // Not owned.
  Platform& target_;
  // Holds references to this object's own bases, not to the target's interfaces; handing out
  // target_ instead would skip the overrides and the pauses.
  Platform platform_;
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_FORWARDINGPLATFORM_H_
