// A C++ host whose callbacks throw, which they must not: every call of a
// host callback (each trace level, both address callbacks, a dial's status
// callback) loses the exception there, and the library goes on as if the
// callback had returned. Unguarded, a throw on a scope's leave line or on
// the worker's "executing task" line ended the process.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/Host.h"

namespace ostra::library_testing {
namespace {

std::atomic<int> traced{0};
std::atomic<int> blocked{0};
std::atomic<int> routed{0};
std::atomic<int> dialReports{0};

void OSTRA_CALL traceThatThrows(const OstraWideChar*) {
  ++traced;
  throw std::runtime_error("trace callback");
}
// The error lines are kept: an exception that cut a task short would show
// there.
void OSTRA_CALL errorThatThrows(const OstraWideChar* line) {
  TraceSink<0>::error(line);
  traceThatThrows(line);
}
void OSTRA_CALL blockedThatThrows(const char*) {
  ++blocked;
  throw std::runtime_error("blocked-address callback");
}
void OSTRA_CALL routedThatThrows(const char*) {
  ++routed;
  throw std::runtime_error("routed-address callback");
}
void OSTRA_CALL dialStatusThatThrows(uintptr_t, uint32_t, const OstraWideChar*,
                                     const OstraWideChar*, const OstraWideChar*, uint32_t,
                                     uint32_t, const OstraWideChar*) {
  ++dialReports;
  throw std::runtime_error("dial-status callback");
}

TEST(ThrowingCallbacksTest, EveryThrowIsLostAndTheHandleWorksAsWithoutIt) {
  OstraSim_Reset();
  traced = blocked = routed = dialReports = 0;
  OstraHandle handle = nullptr;
  HostLog::sink(0).clear();
  ASSERT_EQ(0u, Initialize(blockedThatThrows, routedThatThrows, 0, errorThatThrows,
                           traceThatThrows, traceThatThrows, traceThatThrows, traceThatThrows,
                           &handle));
  // 198.51.100.9 is routed at once; 192.0.2.7 is blocked and then routed
  // on demand.
  SetAddressLists(handle, "", "192.0.2.7\n198.51.100.9", "", "198.51.100.9");
  Enable(handle, 7, OSTRA_NO_INTERFACE);
  ASSERT_TRUE(ostra::testing::settleHandles({handle}));
  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));
  EXPECT_NE(0u, OstraSim_Connect("192.0.2.7"));
  ASSERT_TRUE(ostra::testing::settleHandles({handle}));
  EXPECT_EQ(0u, OstraSim_Connect("192.0.2.7"));
  EXPECT_EQ(7u, OstraSim_RouteInterface("192.0.2.7"));
  EXPECT_EQ(1, blocked.load());
  EXPECT_EQ(2, routed.load());
  EXPECT_EQ(0u, OstraSim_Count("filters"));

  // A route taken away is put back.
  EXPECT_EQ(0u, OstraSim_DeleteRoute("198.51.100.9/32", 7));
  ASSERT_TRUE(ostra::testing::settleHandles({handle}));
  EXPECT_EQ(7u, OstraSim_RouteInterface("198.51.100.9"));

  VPNDial(handle, u"book.pbk", u"corp", u"vpn.example.net", u"user", u"secret",
          dialStatusThatThrows, 0);
  ASSERT_TRUE(ostra::testing::settleHandles({handle}));
  EXPECT_GT(dialReports.load(), 0);
  EXPECT_EQ(1u, OstraSim_RasConnectionCount(nullptr));
  VPNHangUp(handle);
  EXPECT_EQ(0u, OstraSim_RasConnectionCount(nullptr));

  EXPECT_EQ(0u, Uninitialize(&handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_GT(traced.load(), 0);
  EXPECT_EQ(std::vector<std::string>{}, HostLog::sink(0).lines(Level::kError));
  EXPECT_EQ(0u, OstraSim_Count("filters"));
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
  EXPECT_EQ(OSTRA_NO_INTERFACE, OstraSim_RouteInterface("198.51.100.9"));
}

}  // namespace
}  // namespace ostra::library_testing
