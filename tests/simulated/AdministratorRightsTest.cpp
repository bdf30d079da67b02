// A process without administrator rights: the filtering engine lets it open
// a session and no more, and the routing table lets it read routes and be
// told of their changes but not change them.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "platform/ErrorCodes.h"
#include "simulated/MachineTestSupport.h"
#include "support/FilterRecords.h"

namespace ostra::testing {
namespace {

// These callbacks are passed where a subscription asks for one. The cases look at the answers of
// the calls, so whatever a callback is told can be dropped.
void ignoreDrop(void*, const NetEvent*) {}
void ignoreRoute(void*, const RouteRow*, uint32_t) {}

// A call made without the rights, after whatever it needs was made with them.
struct UnelevatedCall {
  // Also becomes the suffix of the test's name, so GoogleTest needs it to be unique in the table
  // and made of letters, digits and underscores.
  const char* name;
  uint32_t answer;
  // Gets a machine that still has its rights and a session opened with them. The function drops
  // the rights itself, once its own preparation is done, and returns the answer of the call under
  // test.
  std::function<uint32_t(SimulatedMachine&, Handle engine)> call;
};

// GoogleTest finds this by the argument's type and prints the name for a failed case instead of
// the bytes of the struct.
void PrintTo(const UnelevatedCall& call, std::ostream* out) { *out << call.name; }

// Only the first word of the key varies, so the same number gives the same key again. The delete
// case builds its sublayer twice and relies on that.
SubLayer namedSubLayer(uint32_t keyWord) {
  SubLayer subLayer;
  subLayer.subLayerKey.data1 = keyWord;
  subLayer.name = u"sublayer";
  return subLayer;
}

class AdministratorRightsTest : public ::testing::TestWithParam<UnelevatedCall> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  }
  void TearDown() override {
    machine.setElevated(true);
    machine.settle();
  }

  SimulatedMachine machine;
  Handle engine = nullptr;
};

const UnelevatedCall kCalls[] = {
    {"FwpmEngineOpen0", kErrorSuccess,
     [](SimulatedMachine& m, Handle) {
       m.setElevated(false);
       Handle session = nullptr;
       const uint32_t result = m.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &session);
       // Closing works without the rights too. It is checked apart, so that the case still returns
       // what the open answered.
       EXPECT_EQ(0u, m.FwpmEngineClose0(session));
       return result;
     }},
    {"FwpmEngineSetOption0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       m.setElevated(false);
       return m.FwpmEngineSetOption0(engine, kFwpmEngineCollectNetEvents, 1);
     }},
    {"FwpmSubLayerAdd0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       m.setElevated(false);
       const uint32_t result = m.FwpmSubLayerAdd0(engine, namedSubLayer(7));
       // A refusal must also leave nothing behind. The answer alone would not show a sublayer that
       // was added all the same.
       EXPECT_EQ(0u, m.count("sublayers"));
       return result;
     }},
    {"FwpmSubLayerDeleteByKey0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       // The target is made while the rights are held, so the refusal below is about the rights
       // and not about a key that names nothing.
       EXPECT_EQ(0u, m.FwpmSubLayerAdd0(engine, namedSubLayer(8)));
       m.setElevated(false);
       const uint32_t result = m.FwpmSubLayerDeleteByKey0(engine, namedSubLayer(8).subLayerKey);
       EXPECT_EQ(1u, m.count("sublayers"));
       return result;
     }},
    {"FwpmFilterAdd0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       m.setElevated(false);
       const V4AddrAndMask address{0xC0000201, 0xFFFFFFFF};
       const FilterCondition condition = remoteAddressCondition(address);
       // Starts at 5 so that the zero expected below proves that the failed call cleared it.
       uint64_t id = 5;
       const uint32_t result = m.FwpmFilterAdd0(engine, blockFilter(u"filter", condition, Guid()), &id);
       EXPECT_EQ(0u, id);
       EXPECT_EQ(0u, m.count("filters"));
       return result;
     }},
    {"FwpmFilterDeleteById0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       const uint64_t id = m.addForeignBlockFilter("10.0.0.0/8");
       m.setElevated(false);
       const uint32_t result = m.FwpmFilterDeleteById0(engine, id);
       EXPECT_EQ(1u, m.count("filters"));
       return result;
     }},
    {"FwpmNetEventSubscribe0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       m.setElevated(false);
       Handle events = nullptr;
       const uint32_t result =
           m.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop, nullptr, &events);
       EXPECT_EQ(nullptr, events);
       return result;
     }},
    {"FwpmNetEventUnsubscribe0", kErrorSuccess,
     [](SimulatedMachine& m, Handle engine) {
       Handle events = nullptr;
       // Subscribing takes the rights but unsubscribing does not, so a process can still let go of
       // what it got while it had them.
       EXPECT_EQ(0u, m.FwpmNetEventSubscribe0(engine, NetEventSubscription(), &ignoreDrop,
                                              nullptr, &events));
       m.setElevated(false);
       return m.FwpmNetEventUnsubscribe0(engine, events);
     }},
    {"FwpmSubLayerCreateEnumHandle0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       m.setElevated(false);
       Handle enumeration = nullptr;
       const uint32_t result = m.FwpmSubLayerCreateEnumHandle0(engine, &enumeration);
       EXPECT_EQ(nullptr, enumeration);
       return result;
     }},
    {"FwpmFilterCreateEnumHandle0", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle engine) {
       m.setElevated(false);
       FilterEnumTemplate enumTemplate;
       enumTemplate.layerKey = kLayerAleAuthConnectV4;
       enumTemplate.actionMask = 0xFFFFFFFF;
       Handle enumeration = nullptr;
       const uint32_t result = m.FwpmFilterCreateEnumHandle0(engine, enumTemplate, &enumeration);
       EXPECT_EQ(nullptr, enumeration);
       return result;
     }},
    {"CreateIpForwardEntry2", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle) {
       m.setElevated(false);
       const uint32_t result = m.CreateIpForwardEntry2(routeRow(m, "192.0.2.0", 24, 7));
       EXPECT_EQ("", m.listRoutes());
       return result;
     }},
    {"DeleteIpForwardEntry2", kErrorAccessDenied,
     [](SimulatedMachine& m, Handle) {
       EXPECT_EQ(0u, m.CreateIpForwardEntry2(routeRow(m, "192.0.2.0", 24, 7)));
       m.setElevated(false);
       const uint32_t result = m.DeleteIpForwardEntry2(routeRow(m, "192.0.2.0", 24, 7));
       EXPECT_EQ(7u, m.routeInterface("192.0.2.1"));
       return result;
     }},
    {"GetIpForwardEntry2", kErrorSuccess,
     [](SimulatedMachine& m, Handle) {
       EXPECT_EQ(0u, m.addRoute("192.0.2.0/24", 7));
       m.setElevated(false);
       RouteRow row = routeRow(m, "192.0.2.0", 24, 7);
       return m.GetIpForwardEntry2(&row);
     }},
    {"GetIpForwardTable2", kErrorSuccess,
     [](SimulatedMachine& m, Handle) {
       EXPECT_EQ(0u, m.addRoute("192.0.2.0/24", 7));
       m.setElevated(false);
       RouteTable* table = nullptr;
       const uint32_t result = m.GetIpForwardTable2(kAfUnspec, &table);
       m.FreeMibTable(table);
       return result;
     }},
    {"NotifyRouteChange2", kErrorSuccess,
     [](SimulatedMachine& m, Handle) {
       m.setElevated(false);
       Handle registration = nullptr;
       const uint32_t result =
           m.NotifyRouteChange2(kAfUnspec, &ignoreRoute, nullptr, false, &registration);
       EXPECT_EQ(0u, m.CancelMibChangeNotify2(registration));
       return result;
     }},
};

TEST_P(AdministratorRightsTest, EachCallAnswersAsItsRightsSay) {
  const UnelevatedCall& c = GetParam();
  // The session was opened with the rights, yet most cases expect a refusal on it: the rights are
  // judged at each call, not kept from the opening.
  EXPECT_EQ(c.answer, c.call(machine, engine));
  // With the rights back, the same call is made as ever.
  machine.setElevated(true);
  EXPECT_EQ(0u, machine.FwpmEngineSetOption0(engine, kFwpmEngineCollectNetEvents, 1));
}

INSTANTIATE_TEST_SUITE_P(EveryCall, AdministratorRightsTest, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<UnelevatedCall>& info) {
                           return std::string(info.param.name);
                         });

TEST(AdministratorRightsResetTest, AResetGivesTheRightsBack) {
  SimulatedMachine machine;
  machine.setElevated(false);
  EXPECT_EQ(kErrorAccessDenied, machine.CreateIpForwardEntry2(routeRow(machine, "10.0.0.0", 8, 3)));
  // The control adds routes as other software with its own rights would.
  EXPECT_EQ(0u, machine.addRoute("10.1.0.0/16", 3));
  // A process that begins after this one ended runs as it did.
  machine.endProcess();
  // The missing rights outlast the end of the process. The reset below is what gives them back.
  EXPECT_EQ(kErrorAccessDenied, machine.CreateIpForwardEntry2(routeRow(machine, "10.0.0.0", 8, 3)));
  machine.reset();
  EXPECT_EQ(0u, machine.CreateIpForwardEntry2(routeRow(machine, "10.0.0.0", 8, 3)));
}

}  // namespace
}  // namespace ostra::testing
