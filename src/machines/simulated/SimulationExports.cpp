// The process's default machine behind the library's exports, and the
// OstraSim_* functions that control it. Both live in this one file so that
// linking the library's exports (which need defaultPlatform) also brings in
// the control functions, which nothing inside the library calls.
#include <string>

#include "ostra/simulation.h"
#include "machines/control/ControlText.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra {

Platform& defaultPlatform() { return SimulatedMachine::defaultMachine().platform(); }

}  // namespace ostra

namespace {

using ostra::copyOut;
using ostra::textOf;

ostra::SimulatedMachine& machine() { return ostra::SimulatedMachine::defaultMachine(); }

}  // namespace

extern "C" {

OSTRA_API void OstraSim_Reset(void) { machine().reset(); }

OSTRA_API uint32_t OstraSim_AddRoute(const char* destination, uint32_t interfaceIndex) {
  return machine().addRoute(textOf(destination), interfaceIndex);
}

OSTRA_API uint32_t OstraSim_AddRouteVia(const char* destination, uint32_t interfaceIndex,
                                        const char* nextHop) {
  return machine().addRoute(textOf(destination), interfaceIndex, textOf(nextHop));
}

OSTRA_API uint32_t OstraSim_DeleteRoute(const char* destination, uint32_t interfaceIndex) {
  return machine().deleteRoute(textOf(destination), interfaceIndex);
}

OSTRA_API uint32_t OstraSim_ListRoutes(char* buffer, uint32_t capacity) {
  return copyOut(machine().listRoutes(), buffer, capacity);
}

OSTRA_API uint32_t OstraSim_RouteInterface(const char* address) {
  return machine().routeInterface(textOf(address));
}

OSTRA_API uint32_t OstraSim_ListFilters(char* buffer, uint32_t capacity) {
  return copyOut(machine().listFilters(), buffer, capacity);
}

OSTRA_API uint64_t OstraSim_AddForeignBlockFilter(const char* network) {
  return machine().addForeignBlockFilter(textOf(network));
}

OSTRA_API uint64_t OstraSim_Connect(const char* address) {
  return machine().connect(textOf(address));
}

OSTRA_API uint32_t OstraSim_Count(const char* what) { return machine().count(textOf(what)); }

OSTRA_API uint32_t OstraSim_CallCount(const char* call) {
  return machine().callCount(textOf(call));
}

OSTRA_API void OstraSim_FailCall(const char* call, uint32_t code, uint32_t skip, uint32_t count) {
  machine().failCall(textOf(call), code, skip, count);
}

OSTRA_API void OstraSim_AdvanceClock(uint64_t milliseconds) {
  machine().advanceClock(milliseconds);
}

OSTRA_API uint32_t OstraSim_Settle(void) { return machine().settle(); }

// OstraWideChar is char16_t or, on Windows, the 16-bit wchar_t.
OSTRA_API uint32_t OstraSim_AddRasConnection(const OstraWideChar* entryName) {
  const auto* name = reinterpret_cast<const char16_t*>(entryName);
  return machine().addRasConnection(name == nullptr ? std::u16string_view()
                                                    : std::u16string_view(name));
}

OSTRA_API uint32_t OstraSim_RasConnectionCount(const OstraWideChar* entryName) {
  return machine().rasConnectionCount(reinterpret_cast<const char16_t*>(entryName));
}

OSTRA_API void OstraSim_SetDialOutcome(uint32_t error) { machine().setDialOutcome(error); }

OSTRA_API void OstraSim_SetHangUpDelay(uint64_t milliseconds) {
  machine().setHangUpDelay(milliseconds);
}

OSTRA_API void OstraSim_EndProcess(void) { machine().endProcess(); }

OSTRA_API uint32_t OstraSim_AddEndedProcessRules(const char* networks) {
  return machine().addEndedProcessRules(textOf(networks));
}

OSTRA_API void OstraSim_SetElevated(uint32_t elevated) { machine().setElevated(elevated != 0); }

}  // extern "C"
