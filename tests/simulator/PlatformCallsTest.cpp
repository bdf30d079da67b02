// The platform calls that `fail` and `expect calls` take: every name is one
// that the simulated machine really counts, so that no misspelt name in the
// tool lets a scenario pass without effect.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Values.h"
#include "ostra/ostra.h"
#include "ostra/simulation.h"
#include "support/Settle.h"

namespace ostra::sim {
namespace {

std::vector<std::string> namesOf(const std::string& list) {
  std::vector<std::string> names;
  std::istringstream stream(list);
  for (std::string name; std::getline(stream >> std::ws, name, ',');) names.push_back(name);
  return names;
}

void OSTRA_CALL quiet(const OstraWideChar*) {}
void OSTRA_CALL noAddress(const char*) {}
void OSTRA_CALL noDialReport(uintptr_t, uint32_t, const OstraWideChar*, const OstraWideChar*,
                             const OstraWideChar*, uint32_t, uint32_t, const OstraWideChar*) {}

void settle(OstraHandle handle) { EXPECT_TRUE(ostra::testing::settleHandles({handle})); }

TEST(PlatformCallsTest, TheCallsThatCanFailAreSomeOfTheCountedOnes) {
  const std::vector<std::string> counted = namesOf(platformCallNames(false));
  const std::vector<std::string> failing = namesOf(platformCallNames(true));
  EXPECT_LT(failing.size(), counted.size());
  for (const std::string& name : failing) {
    EXPECT_TRUE(isPlatformCall(name, true)) << name;
    EXPECT_TRUE(isPlatformCall(name, false)) << name;
  }
  EXPECT_TRUE(isPlatformCall("GetTickCount64", false));
  EXPECT_FALSE(isPlatformCall("GetTickCount64", true));
  for (const char* unknown : {"FwpmFilterAd0", "fwpmfilteradd0", "", "FwpmFilterAdd0 "}) {
    EXPECT_FALSE(isPlatformCall(unknown, false)) << unknown;
  }
}

// A host's whole round, through the C interface, makes every call at least
// once; it begins after a run that crashed, whose rules it removes.
TEST(PlatformCallsTest, EveryNamedCallIsCountedByTheMachine) {
  OstraSim_Reset();
  OstraHandle crashed = nullptr;
  ASSERT_EQ(0u, Initialize(noAddress, noAddress, 0, quiet, quiet, quiet, quiet, quiet, &crashed));
  SetAddressLists(crashed, "198.51.100.7\n", "", "", "");
  Enable(crashed, 7, OSTRA_NO_INTERFACE);
  settle(crashed);
  OstraSim_EndProcess();
  OstraHandle handle = nullptr;
  ASSERT_EQ(0u, Initialize(noAddress, noAddress, 0, quiet, quiet, quiet, quiet, quiet, &handle));
  SetAddressLists(handle, "", "192.0.2.7\n203.0.113.5", "", "203.0.113.5");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  settle(handle);
  OstraSim_Connect("192.0.2.7");
  settle(handle);
  OstraSim_DeleteRoute("203.0.113.5/32", 7);
  settle(handle);
  ValidateRoutes(handle);
  OstraSim_SetDialOutcome(691);
  const OstraWideChar entry[] = {'v', 'p', 'n', 0};
  const OstraWideChar text[] = {'x', 0};  // every dial text must be given
  VPNDial(handle, text, entry, text, text, text, noDialReport, 0);
  settle(handle);
  OstraSim_SetDialOutcome(0);
  OstraSim_SetHangUpDelay(500);
  VPNDial(handle, text, entry, text, text, text, noDialReport, 0);
  settle(handle);
  VPNHangUp(handle);
  OstraSim_AddRasConnection(entry);
  VPNDisconnectByName(handle, entry);
  Disable(handle);
  settle(handle);
  ASSERT_EQ(0u, Uninitialize(&handle));
  // Only to give the memory back: a crashed host's handle is never used again.
  ASSERT_EQ(0u, Uninitialize(&crashed));

  for (const std::string& name : namesOf(platformCallNames(false))) {
    EXPECT_NE(0u, OstraSim_CallCount(name.c_str())) << name;
  }
}

}  // namespace
}  // namespace ostra::sim
