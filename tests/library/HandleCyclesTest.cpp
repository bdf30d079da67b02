// A host that reconnects for weeks opens and closes a handle through the C
// interface at every connection. After the first hundred handles, the
// process (the library and the simulated machine behind it) holds what it
// held then, whatever the number of handles that followed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "ostra/ostra.h"
#include "ostra/simulation.h"
#include "support/AllocationFailure.h"

namespace ostra::library_testing {
namespace {

using ostra::testing::LiveAllocations;
using ostra::testing::liveAllocations;

// Each handle's worker starts and stops, waits that a loaded machine
// stretches, so the run counts handles in thousands, not tens of thousands;
// one handle lives at a time, so whatever the process holds for the next
// one it holds after the first hundred, and the allowance is small enough
// to show a growth of one allocation in about a thousand handles.
constexpr int kCycles = 2000;
constexpr int kSettledAfter = 100;
constexpr int64_t kAllowedAllocations = 1;
constexpr int64_t kAllowedBytes = 256;

void OSTRA_CALL ignore(const OstraWideChar*) {}

TEST(HandleCyclesTest, ThousandsOfHandlesLeaveTheProcessWhereTheFirstHundredLeftIt) {
  OstraSim_Reset();
  LiveAllocations settled;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    OstraHandle handle = nullptr;
    ASSERT_EQ(0u, Initialize(nullptr, nullptr, 0, ignore, ignore, ignore, ignore, ignore, &handle));
    // Every other handle also gets a list: a block rule, or a managed route.
    if (cycle % 2 == 0) {
      SetAddressLists(handle, "", "192.0.2.10\n", "", cycle % 4 == 0 ? "192.0.2.10/32\n" : "");
      Enable(handle, 7, OSTRA_NO_INTERFACE);
      WaitForPendingTasksToComplete(handle);
    }
    ASSERT_EQ(0u, Uninitialize(&handle));
    OstraSim_Settle();
    if (cycle == kSettledAfter) settled = liveAllocations();
  }
  const LiveAllocations after = liveAllocations();
  std::printf(
      "[ handles ] after %d handles: %llu live allocations, %llu bytes; after %d: %llu, %llu "
      "(%+lld, %+lld)\n",
      kSettledAfter, static_cast<unsigned long long>(settled.count),
      static_cast<unsigned long long>(settled.bytes), kCycles,
      static_cast<unsigned long long>(after.count), static_cast<unsigned long long>(after.bytes),
      static_cast<long long>(after.count) - static_cast<long long>(settled.count),
      static_cast<long long>(after.bytes) - static_cast<long long>(settled.bytes));
  EXPECT_LE(static_cast<int64_t>(after.count) - static_cast<int64_t>(settled.count),
            kAllowedAllocations);
  EXPECT_LE(static_cast<int64_t>(after.bytes) - static_cast<int64_t>(settled.bytes), kAllowedBytes);
  EXPECT_EQ(0u, OstraSim_Count("filters"));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
  EXPECT_EQ(0u, OstraSim_Count("routeRegistrations"));
  EXPECT_EQ(0u, OstraSim_ListRoutes(nullptr, 0));
}

}  // namespace
}  // namespace ostra::library_testing
