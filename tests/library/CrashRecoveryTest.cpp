// A host that dies without Uninitialize, and the handle of its next run:
// through the C interface, what the dead process left is gone after the new
// handle's Initialize, and nothing of a live handle or another program is.
#include <string>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

constexpr uint32_t kTunnel = 7;

std::string filters() {
  char buffer[8192];
  OstraSim_ListFilters(buffer, sizeof buffer);
  return buffer;
}

class CrashRecoveryTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    OstraSim_AddRoute("0.0.0.0/0", 1);
  }

  OstraHandle enabled(const char* blacklist, const char* greylist) {
    OstraHandle handle = open();
    SetAddressLists(handle, blacklist, greylist, "", "");
    Enable(handle, kTunnel, OSTRA_NO_INTERFACE);
    settle(handle);
    return handle;
  }
};

TEST_F(CrashRecoveryTest, TheNextRunRemovesWhatTheDeadProcessLeftAndSaysHowMuch) {
  enabled("198.51.100.7\n", "192.0.2.0/24\n203.0.113.5\n");
  ASSERT_EQ(3u, OstraSim_Count("filters"));
  OstraSim_EndProcess();
  // The engine keeps the dead process's sublayer and rules, and only those.
  EXPECT_EQ(1u, OstraSim_Count("sublayers"));
  EXPECT_EQ(3u, OstraSim_Count("filters"));
  for (const char* ended : {"sessions", "subscriptions", "routeRegistrations"}) {
    EXPECT_EQ(0u, OstraSim_Count(ended)) << ended;
  }
  EXPECT_NE(0u, OstraSim_Connect("198.51.100.7"));
  log().clear();

  OstraHandle next = open();
  EXPECT_EQ(1u, OstraSim_Count("sublayers"));
  EXPECT_EQ("", filters());
  EXPECT_EQ(1u,
            log().count(Level::kNotice, "removed 3 block rules left behind by ended process 4100"));
  EXPECT_TRUE(log().lines(Level::kError).empty());

  // The new run blocks what its own lists name, and nothing else.
  SetAddressLists(next, "", "192.0.2.0/24\n", "", "");
  Enable(next, kTunnel, OSTRA_NO_INTERFACE);
  settle(next);
  EXPECT_EQ(0u, OstraSim_Connect("198.51.100.7"));
  EXPECT_EQ(1u, OstraSim_Count("filters"));
  // The dead process's handle is closed only to give the test's memory back
  // (a dead host's goes with its process), after the new one.
  EXPECT_EQ(0u, close(next));
}

TEST_F(CrashRecoveryTest, LiveHandlesAndOtherProgramsKeepEverything) {
  enabled("198.51.100.7\n", "");
  enabled("", "192.0.2.0/24\n203.0.113.5\n");
  OstraSim_AddForeignBlockFilter("10.0.0.0/8");
  const std::string before = filters();
  ASSERT_EQ(4u, OstraSim_Count("filters"));
  log().clear();

  open();
  EXPECT_EQ(before, filters());
  EXPECT_EQ(3u, OstraSim_Count("sublayers"));
  EXPECT_EQ(0u, log().count(Level::kNotice, "removed .*"));
  EXPECT_TRUE(log().lines(Level::kError).empty());
}

}  // namespace
}  // namespace ostra::library_testing
