// The three exports that wait for the handle's worker, as a table for the
// tests that call them from inside a callback of the library.
#ifndef OSTRA_TESTS_LIBRARY_WAITINGCALLS_H_
#define OSTRA_TESTS_LIBRARY_WAITINGCALLS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ostra/ostra.h"

namespace ostra::library_testing {

struct WaitingCall {
  const char* name;
  // The result of Uninitialize, 0 for the others.
  uint32_t (*call)(OstraHandle* handle);

  bool isUninitialize() const { return std::string(name) == "Uninitialize"; }
};

inline const WaitingCall kWaitingCalls[] = {
    {"WaitForPendingTasksToComplete",
     [](OstraHandle* h) {
       WaitForPendingTasksToComplete(*h);
       return 0u;
     }},
    {"VPNHangUp",
     [](OstraHandle* h) {
       VPNHangUp(*h);
       return 0u;
     }},
    {"Uninitialize", [](OstraHandle* h) { return Uninitialize(h); }},
};

}  // namespace ostra::library_testing

#endif  // OSTRA_TESTS_LIBRARY_WAITINGCALLS_H_
