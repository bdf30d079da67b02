// libostra.so of this build, loaded at run time: the eleven exports and the
// OstraSim_* functions of its process-wide simulated machine, exactly as a
// host binds them. The library keeps its own copy of everything inside, so
// its default machine is apart from the machines that the other tests of this
// program construct.
#ifndef OSTRA_TESTS_RELIABILITY_LOADEDLIBRARY_H_
#define OSTRA_TESTS_RELIABILITY_LOADEDLIBRARY_H_

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <type_traits>

#include "ostra/ostra.h"
#include "ostra/simulation.h"

namespace ostra::testing {

struct LoadedLibrary {
  decltype(&::Initialize) Initialize = nullptr;
  decltype(&::Uninitialize) Uninitialize = nullptr;
  decltype(&::SetFowardingInterface) SetFowardingInterface = nullptr;
  decltype(&::Enable) Enable = nullptr;
  decltype(&::Disable) Disable = nullptr;
  decltype(&::SetAddressLists) SetAddressLists = nullptr;
  decltype(&::ValidateRoutes) ValidateRoutes = nullptr;
  decltype(&::WaitForPendingTasksToComplete) WaitForPendingTasksToComplete = nullptr;
  decltype(&::VPNDial) VPNDial = nullptr;
  decltype(&::VPNHangUp) VPNHangUp = nullptr;
  decltype(&::VPNDisconnectByName) VPNDisconnectByName = nullptr;
  decltype(&::OstraSim_Reset) Reset = nullptr;
  decltype(&::OstraSim_AddRoute) AddRoute = nullptr;
  decltype(&::OstraSim_DeleteRoute) DeleteRoute = nullptr;
  decltype(&::OstraSim_ListRoutes) ListRoutes = nullptr;
  decltype(&::OstraSim_ListFilters) ListFilters = nullptr;
  decltype(&::OstraSim_Connect) Connect = nullptr;
  decltype(&::OstraSim_Count) Count = nullptr;
  decltype(&::OstraSim_AdvanceClock) AdvanceClock = nullptr;
  decltype(&::OstraSim_Settle) Settle = nullptr;
  decltype(&::OstraSim_AddRasConnection) AddRasConnection = nullptr;
  decltype(&::OstraSim_SetDialOutcome) SetDialOutcome = nullptr;

  // The library beside this program's folder (build/<tree>/libostra.so), or
  // null with `error` set. It stays loaded until the process ends.
  static const LoadedLibrary* load(std::string& error) {
    static LoadedLibrary library;
    static std::string failure = library.open();
    error = failure;
    return failure.empty() ? &library : nullptr;
  }

 private:
  std::string open() {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "cannot find this program";
    std::string path(self, static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/')) + "/libostra.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return "cannot load " + path + ": " + dlerror();
    std::string missing;
    const auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (function == nullptr) missing += std::string(" ") + name;
    };
    bind(Initialize, "Initialize");
    bind(Uninitialize, "Uninitialize");
    bind(SetFowardingInterface, "SetFowardingInterface");
    bind(Enable, "Enable");
    bind(Disable, "Disable");
    bind(SetAddressLists, "SetAddressLists");
    bind(ValidateRoutes, "ValidateRoutes");
    bind(WaitForPendingTasksToComplete, "WaitForPendingTasksToComplete");
    bind(VPNDial, "VPNDial");
    bind(VPNHangUp, "VPNHangUp");
    bind(VPNDisconnectByName, "VPNDisconnectByName");
    bind(Reset, "OstraSim_Reset");
    bind(AddRoute, "OstraSim_AddRoute");
    bind(DeleteRoute, "OstraSim_DeleteRoute");
    bind(ListRoutes, "OstraSim_ListRoutes");
    bind(ListFilters, "OstraSim_ListFilters");
    bind(Connect, "OstraSim_Connect");
    bind(Count, "OstraSim_Count");
    bind(AdvanceClock, "OstraSim_AdvanceClock");
    bind(Settle, "OstraSim_Settle");
    bind(AddRasConnection, "OstraSim_AddRasConnection");
    bind(SetDialOutcome, "OstraSim_SetDialOutcome");
    return missing.empty() ? "" : path + " lacks" + missing;
  }
};

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_RELIABILITY_LOADEDLIBRARY_H_
