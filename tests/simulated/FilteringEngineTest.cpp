/*
 * Checks the filtering engine of SimulatedMachine through calls shaped like those of the Windows
 * Filtering Platform: sessions, sublayers, filters and drop-event subscriptions. The fixture gives
 * a test its own machine with one open session. A test adds filters and subscriptions, makes
 * attempts with connect(), which returns the id of the dropping filter or 0, then calls settle(),
 * which returns the number of events delivered. Recorder structs, handed over as callback
 * contexts, turn events into text that is compared after settle(). The recorders are locals while
 * the machine belongs to the fixture, so a subscription has to end before its recorder goes out of
 * scope. ConnectLayerTest repeats its checks for IPv4 and IPv6 from one table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "addresses/Network.h"
#include "platform/ErrorCodes.h"
#include "machines/simulated/SimulatedMachine.h"
#include "support/AllocationFailure.h"
#include "support/FilterRecords.h"

namespace ostra::testing {
namespace {

constexpr Guid kSubLayerKey = {0x12345678, 0x1234, 0x4321, {0x80, 1, 2, 3, 4, 5, 6, 7}};

// Drop events as "filterId address" texts, per subscription context.
struct DropRecorder {
  // Guards both vectors while callbacks append. The tests read them without it, which is why they
  // call settle() first and have no further attempt under way.
  std::mutex mutex;
  std::vector<std::string> drops;
  std::vector<uint32_t> headerFlags;

  // Static because the engine takes a plain function pointer; the recorder comes back through
  // context, so a subscription made with this callback needs a non-null recorder if it can ever
  // hear a drop.
  static void callback(void* context, const NetEvent* event) {
    auto* self = static_cast<DropRecorder*>(context);
    std::string address;
    if (event->header.ipVersion == kFwpIpVersionV4) {
      const uint32_t a = event->header.remoteAddrV4;
      address = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
    } else {
      // Only the first and last bytes are kept, enough to tell the tests' addresses apart:
      // 2001:db8::9 starts with 0x20 and ends with 9, so it becomes "v6:32.9".
      address = "v6:" + std::to_string(event->header.remoteAddrV6[0]) + "." +
                std::to_string(event->header.remoteAddrV6[15]);
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    // Both vectors grow under one lock, so equal indexes belong to the same event as long as a
    // test clears neither of them alone.
    self->headerFlags.push_back(event->header.flags);
    self->drops.push_back(std::to_string(event->type) + " " +
                          std::to_string(event->classifyDrop->filterId) + " " + address);
  }
};

// GoogleTest builds a new fixture for each test, so counts start from an empty machine and filter
// ids from the first one, whatever other tests did.
class FilteringEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null engine
    // handle.
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &engine));
  }

  // A block rule as the system adds one: connect layer, one remote-address
  // condition with the address as given (host bits kept) and its mask.
  uint64_t addV4Filter(uint32_t address, uint32_t mask, const char16_t* name,
                       uint32_t action = kFwpActionBlock) {
    const V4AddrAndMask value{address, mask};
    const FilterCondition condition = remoteAddressCondition(value);
    Filter filter = blockFilter(name, condition, Guid());
    filter.actionType = action;
    uint64_t id = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the helper still returns id, and the test goes
    // on.
    EXPECT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
    return id;
  }

  // Subscribes to drops whose remote address lies in one network. The session is a parameter so
  // that a test can tie the subscription to a session other than the fixture's, and the recorder
  // must outlive the subscription.
  Handle subscribeV4(uint32_t address, uint32_t mask, DropRecorder& recorder, Handle session) {
    const V4AddrAndMask value{address, mask};
    const FilterCondition condition = remoteAddressCondition(value);
    NetEventEnumTemplate eventTemplate;
    eventTemplate.numFilterConditions = 1;
    eventTemplate.filterCondition = &condition;
    NetEventSubscription subscription;
    subscription.enumTemplate = &eventTemplate;
    Handle handle = nullptr;
    EXPECT_EQ(0u, machine.FwpmNetEventSubscribe0(session, subscription, &DropRecorder::callback,
                                                 &recorder, &handle));
    return handle;
  }

  SimulatedMachine machine;
  // There is no TearDown that closes this handle. A test that closes it itself must use another
  // session's handle for whatever it does afterwards.
  Handle engine = nullptr;
};

TEST_F(FilteringEngineTest, SessionsAndTheirHandles) {
  EXPECT_NE(nullptr, engine);
  Handle second = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &second));
  EXPECT_NE(engine, second);
  // The fixture's own session counts too, hence two here and one after the close.
  EXPECT_EQ(2u, machine.count("sessions"));
  EXPECT_EQ(0u, machine.FwpmEngineSetOption0(engine, kFwpmEngineCollectNetEvents, 1));
  EXPECT_EQ(0u, machine.FwpmEngineClose0(second));
  EXPECT_EQ(1u, machine.count("sessions"));

  // A closed or unknown handle is refused by every call.
  SubLayer subLayer;
  subLayer.subLayerKey = kSubLayerKey;
  // Starts at 1 so that the later check for 0 proves that a refused FwpmFilterAdd0 clears the id
  // it was given, rather than leaving it alone.
  uint64_t id = 1;
  Handle events = nullptr;
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmEngineClose0(second));
  EXPECT_EQ(kErrorInvalidHandle,
            machine.FwpmEngineSetOption0(second, kFwpmEngineCollectNetEvents, 1));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmSubLayerAdd0(second, subLayer));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmSubLayerDeleteByKey0(second, kSubLayerKey));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmFilterAdd0(second, Filter(), &id));
  EXPECT_EQ(0u, id);
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmFilterDeleteById0(second, 65536));
  EXPECT_EQ(kErrorInvalidHandle,
            machine.FwpmNetEventSubscribe0(second, NetEventSubscription(), &DropRecorder::callback,
                                           nullptr, &events));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmNetEventUnsubscribe0(second, events));
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmEngineClose0(nullptr));
}

TEST_F(FilteringEngineTest, SubLayersByKey) {
  SubLayer subLayer;
  subLayer.subLayerKey = kSubLayerKey;
  subLayer.name = u"test sublayer";
  subLayer.weight = 256;
  EXPECT_EQ(0u, machine.FwpmSubLayerAdd0(engine, subLayer));
  // The key alone decides: a second sublayer with the same key is refused, and the count stays at
  // one.
  EXPECT_EQ(kFwpEAlreadyExists, machine.FwpmSubLayerAdd0(engine, subLayer));
  EXPECT_EQ(1u, machine.count("sublayers"));
  // The display name is required.
  SubLayer unnamed;
  // A key not used so far, so the missing name is the only reason left to refuse this sublayer.
  unnamed.subLayerKey.data1 = 0x52;
  EXPECT_EQ(kFwpENullDisplayName, machine.FwpmSubLayerAdd0(engine, unnamed));
  EXPECT_EQ(1u, machine.count("sublayers"));

  // A sublayer that still holds a filter stays, until its last one goes.
  const V4AddrAndMask value{0xC0000201, 0xFFFFFFFF};
  const FilterCondition condition = remoteAddressCondition(value);
  const Filter filter = blockFilter(u"in the sublayer", condition, kSubLayerKey);
  uint64_t id = 0;
  uint64_t other = 0;
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
  // The same filter may be added twice. Each addition gets an id of its own, and the sublayer then
  // holds two filters.
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &other));
  EXPECT_EQ(kFwpEInUse, machine.FwpmSubLayerDeleteByKey0(engine, kSubLayerKey));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, id));
  EXPECT_EQ(kFwpEInUse, machine.FwpmSubLayerDeleteByKey0(engine, kSubLayerKey));
  // Deleting an id twice must not release the sublayer's hold a second time. If the failed call
  // were counted as a removal, the next check would find the sublayer free although the other
  // filter is still in it.
  EXPECT_EQ(kFwpEFilterNotFound, machine.FwpmFilterDeleteById0(engine, id));
  EXPECT_EQ(kFwpEInUse, machine.FwpmSubLayerDeleteByKey0(engine, kSubLayerKey));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, other));

  EXPECT_EQ(0u, machine.FwpmSubLayerDeleteByKey0(engine, kSubLayerKey));
  EXPECT_EQ(kFwpESubLayerNotFound, machine.FwpmSubLayerDeleteByKey0(engine, kSubLayerKey));
  EXPECT_EQ(0u, machine.count("sublayers"));
  // A filter can name only a sublayer that exists.
  EXPECT_EQ(kFwpESubLayerNotFound, machine.FwpmFilterAdd0(engine, filter, &id));
}

TEST_F(FilteringEngineTest, FiltersGetIncreasingIdsAndAreListedAsStored) {
  const uint64_t first = addV4Filter(0xC0000207, 0xFFFFFF00, u"Veltrix Ostra block rule");
  const uint64_t second = addV4Filter(0xC6336401, 0xFFFFFFFF, u"r\u00e9gle", kFwpActionPermit);
  // Ids start at 65536 on a new machine and rise by one. The listing expected below has them
  // written out, so adding a filter earlier in this test would change that text.
  EXPECT_EQ(65536u, first);
  EXPECT_EQ(first + 1, second);
  // Added without a session handle, as if by some other program, yet it draws its id from the same
  // sequence.
  const uint64_t foreign = machine.addForeignBlockFilter("2001:db8::/32");
  EXPECT_EQ(second + 1, foreign);
  // An IPv6 prefix has at most 128 bits, so 129 is refused with id 0 and nothing is stored: the
  // count below is three, not four.
  EXPECT_EQ(0u, machine.addForeignBlockFilter("2001:db8::/129"));
  EXPECT_EQ(3u, machine.count("filters"));
  EXPECT_EQ(
      "65536 v4 block 192.0.2.7/24 Veltrix Ostra block rule\n"
      "65537 v4 permit 198.51.100.1/32 r\xc3\xa9gle\n"
      "65538 v6 block 2001:db8::/32 foreign block rule\n",
      machine.listFilters());

  EXPECT_EQ(0u, machine.FwpmFilterDeleteById0(engine, first));
  EXPECT_EQ(kFwpEFilterNotFound, machine.FwpmFilterDeleteById0(engine, first));
  // Ids are not reused.
  EXPECT_EQ(foreign + 1, addV4Filter(0x0A000000, 0xFF000000, u"again"));

  Filter otherLayer;
  otherLayer.name = u"other layer";
  // A condition's key put where a layer's key belongs: a well-formed Guid that names no layer.
  otherLayer.layerKey = kConditionIpRemoteAddress;
  otherLayer.actionType = kFwpActionBlock;
  uint64_t id = 7;
  EXPECT_EQ(kFwpELayerNotFound, machine.FwpmFilterAdd0(engine, otherLayer, &id));
  EXPECT_EQ(0u, id);
  // The display name is required.
  Filter unnamed;
  unnamed.layerKey = kLayerAleAuthConnectV4;
  unnamed.actionType = kFwpActionBlock;
  EXPECT_EQ(kFwpENullDisplayName, machine.FwpmFilterAdd0(engine, unnamed, &id));
}

TEST_F(FilteringEngineTest, TheLowestMatchingBlockFilterDropsAndMatchingSubscriptionsHearOfIt) {
  DropRecorder wide;
  DropRecorder narrow;
  DropRecorder other;
  const Handle wideEvents = subscribeV4(0xC0000200, 0xFFFFFF00, wide, engine);  // 192.0.2.0/24
  const Handle narrowEvents = subscribeV4(0xC0000207, 0xFFFFFFFF, narrow, engine);
  const Handle otherEvents = subscribeV4(0xC6336400, 0xFFFFFF00, other, engine);
  EXPECT_EQ(3u, machine.count("subscriptions"));

  const uint64_t permit = addV4Filter(0xC0000207, 0xFFFFFFFF, u"permit", kFwpActionPermit);
  const uint64_t network = addV4Filter(0xC0000201, 0xFFFFFF00, u"network");  // host bits kept
  const uint64_t host = addV4Filter(0xC0000207, 0xFFFFFFFF, u"host");
  ASSERT_LT(permit, network);
  ASSERT_LT(network, host);

  // Both the network and the host filter hold this address. The lower id wins, not the longer
  // prefix.
  EXPECT_EQ(network, machine.connect("192.0.2.7"));
  EXPECT_EQ(network, machine.connect("192.0.2.200"));
  EXPECT_EQ(0u, machine.connect("192.0.3.7"));
  EXPECT_EQ(0u, machine.connect("2001:db8::7"));
  EXPECT_EQ(0u, machine.connect("not an address"));
  EXPECT_EQ(3u, machine.settle());
  const std::string id = std::to_string(network);
  EXPECT_EQ((std::vector<std::string>{"3 " + id + " 192.0.2.7", "3 " + id + " 192.0.2.200"}),
            wide.drops);
  EXPECT_EQ(std::vector<std::string>{"3 " + id + " 192.0.2.7"}, narrow.drops);
  EXPECT_TRUE(other.drops.empty());

  // Deleting the lower filter leaves the host filter to drop.
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, network));
  EXPECT_EQ(host, machine.connect("192.0.2.7"));
  EXPECT_EQ(0u, machine.connect("192.0.2.200"));
  EXPECT_EQ(2u, machine.settle());

  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, wideEvents));
  // Ending a subscription makes its handle invalid, so a second attempt is an error and not a
  // silent success.
  EXPECT_EQ(kErrorInvalidHandle, machine.FwpmNetEventUnsubscribe0(engine, wideEvents));
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, narrowEvents));
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, otherEvents));
  EXPECT_EQ(0u, machine.count("subscriptions"));
}

// A filter's conditions of one field, one after the other, are ORed: any of
// its remote addresses drops. A subscription template's are ANDed: only a
// drop of an address that meets all of them is heard.
TEST_F(FilteringEngineTest, AFilterTakesAnyOfItsConditionsATemplateAllOfIts) {
  const V4AddrAndMask network{0xC0000200, 0xFFFFFF00};  // 192.0.2.0/24
  const V4AddrAndMask other{0xC6336400, 0xFFFFFF00};    // 198.51.100.0/24
  const V4AddrAndMask low{0xC0000200, 0xFFFFFFF0};      // 192.0.2.0/28
  const FilterCondition filterConditions[] = {remoteAddressCondition(network),
                                              remoteAddressCondition(other)};
  Filter filter;
  filter.name = u"two networks";
  filter.layerKey = kLayerAleAuthConnectV4;
  filter.numFilterConditions = 2;
  filter.filterCondition = filterConditions;
  filter.actionType = kFwpActionBlock;
  uint64_t id = 0;
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, filter, &id));
  // A filter with several conditions is listed on one line, its networks joined by a comma in the
  // order given.
  EXPECT_EQ(std::to_string(id) + " v4 block 192.0.2.0/24,198.51.100.0/24 two networks\n",
            machine.listFilters());

  const FilterCondition templateConditions[] = {remoteAddressCondition(network),
                                                remoteAddressCondition(low)};
  NetEventEnumTemplate eventTemplate;
  eventTemplate.numFilterConditions = 2;
  eventTemplate.filterCondition = templateConditions;
  NetEventSubscription subscription;
  subscription.enumTemplate = &eventTemplate;
  DropRecorder recorder;
  Handle events = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, subscription, &DropRecorder::callback,
                                               &recorder, &events));

  const struct {
    const char* address;
    bool dropped;
    bool heard;
  } cases[] = {
      {"192.0.2.7", true, true},      // in both of the template's networks
      {"192.0.2.100", true, false},   // in the first only
      {"198.51.100.7", true, false},  // the filter's second network
      {"203.0.113.7", false, false},
  };
  for (const auto& c : cases) {
    // Each case is judged on its own events. Clearing without the lock relies on the previous
    // round having ended with settle(), so no callback is still appending.
    recorder.drops.clear();
    EXPECT_EQ(c.dropped ? id : 0u, machine.connect(c.address)) << c.address;
    machine.settle();
    const std::vector<std::string> heard = {"3 " + std::to_string(id) + " " + c.address};
    EXPECT_EQ(c.heard ? heard : std::vector<std::string>{}, recorder.drops) << c.address;
  }
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, events));
}

TEST_F(FilteringEngineTest, IPv6DropsCarryTheAddressBytes) {
  DropRecorder recorder;
  Handle events = nullptr;
  // A subscription without a template has no conditions to meet, so it hears drops of either
  // family.
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(),
                                               &DropRecorder::callback, &recorder, &events));
  const uint64_t id = machine.addForeignBlockFilter("2001:db8::/32");
  // The /32 covers the first two groups, 2001:db8, so ::9 in it is dropped while 2001:db9::9
  // differs within those 32 bits and passes.
  EXPECT_EQ(id, machine.connect("2001:db8::9"));
  EXPECT_EQ(0u, machine.connect("2001:db9::9"));
  EXPECT_EQ(1u, machine.settle());
  EXPECT_EQ(std::vector<std::string>{"3 " + std::to_string(id) + " v6:32.9"}, recorder.drops);
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, events));
}

TEST_F(FilteringEngineTest, ClosingASessionEndsItsSubscriptionsButLeavesItsFilters) {
  Handle other = nullptr;
  ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &other));
  DropRecorder closed;
  DropRecorder open;
  // The handle is not kept, because closing the session is what has to end this subscription.
  subscribeV4(0xC0000207, 0xFFFFFFFF, closed, engine);
  const Handle kept = subscribeV4(0xC0000207, 0xFFFFFFFF, open, other);
  const uint64_t id = addV4Filter(0xC0000207, 0xFFFFFFFF, u"left behind");

  ASSERT_EQ(0u, machine.FwpmEngineClose0(engine));
  EXPECT_EQ(1u, machine.count("subscriptions"));
  EXPECT_EQ(1u, machine.count("filters"));
  EXPECT_EQ(id, machine.connect("192.0.2.7"));
  // One delivery, to the subscription of the session still open. The closed session's filter goes
  // on dropping, but its subscription hears nothing.
  EXPECT_EQ(1u, machine.settle());
  EXPECT_TRUE(closed.drops.empty());
  EXPECT_EQ(1u, open.drops.size());

  // The filter is still there for another session to delete.
  EXPECT_EQ(0u, machine.FwpmFilterDeleteById0(other, id));
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(other, kept));
  EXPECT_EQ(0u, machine.FwpmEngineClose0(other));
}

TEST_F(FilteringEngineTest, EndedSessionsLeaveWhatTheListsShowAndNothingMore) {
  // A session's life: a sublayer and a filter in it, a subscription, a drop
  // that reaches it, an enumeration; a tidy session deletes its sublayer and
  // filter itself.
  static std::atomic<int> drops;
  // A static keeps its value when the test is run again in the same process, so it is set back
  // here.
  drops = 0;
  const NetEventCallback countDrop = [](void*, const NetEvent*) { ++drops; };
  // ASSERT inside this lambda leaves only the lambda. After a failure the loops below carry on
  // with the next number, so one fault can show up as many failures.
  const auto life = [&](uint32_t number, bool tidy) {
    Handle session = nullptr;
    ASSERT_EQ(0u, machine.FwpmEngineOpen0(kRpcCAuthnWinNt, EngineSession(), &session));
    SubLayer subLayer;
    subLayer.subLayerKey = kSubLayerKey;
    subLayer.subLayerKey.data1 = number;
    subLayer.name = u"sublayer";
    ASSERT_EQ(0u, machine.FwpmSubLayerAdd0(session, subLayer));
    // The number gives each session an address of its own: 300 is 0x12C, so the filter blocks
    // 0x0A00012C, which connect() below writes as 10.0.1.44. Only the two low bytes go into that
    // text, so numbers must stay below 65536.
    const uint32_t address = 0x0A000000 | number;
    const V4AddrAndMask value{address, 0xFFFFFFFF};
    const FilterCondition condition = remoteAddressCondition(value);
    uint64_t id = 0;
    ASSERT_EQ(0u, machine.FwpmFilterAdd0(
                      session, blockFilter(u"block", condition, subLayer.subLayerKey), &id));
    NetEventEnumTemplate eventTemplate;
    eventTemplate.numFilterConditions = 1;
    eventTemplate.filterCondition = &condition;
    NetEventSubscription subscription;
    subscription.enumTemplate = &eventTemplate;
    Handle events = nullptr;
    ASSERT_EQ(0u,
              machine.FwpmNetEventSubscribe0(session, subscription, countDrop, nullptr, &events));
    machine.connect("10.0." + std::to_string(number >> 8 & 0xFF) + "." +
                    std::to_string(number & 0xFF));
    // Closing the session ends its subscription, so the drop is delivered first; otherwise the
    // total of 300 checked below could fall short.
    machine.settle();
    // An enumeration of the sublayers, its page released, its handle left to the close.
    Handle enumeration = nullptr;
    ASSERT_EQ(0u, machine.FwpmSubLayerCreateEnumHandle0(session, &enumeration));
    SubLayer** page = nullptr;
    uint32_t returned = 0;
    ASSERT_EQ(0u, machine.FwpmSubLayerEnum0(session, enumeration, 8, &page, &returned));
    machine.FwpmFreeMemory0(reinterpret_cast<void**>(&page));
    if (tidy) {
      // The filter goes first, since a sublayer that still holds one refuses deletion with
      // kFwpEInUse.
      ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(session, id));
      ASSERT_EQ(0u, machine.FwpmSubLayerDeleteByKey0(session, subLayer.subLayerKey));
    }
    ASSERT_EQ(0u, machine.FwpmEngineClose0(session));
  };
  for (uint32_t n = 1; n <= 10; ++n) life(n, true);
  // The baseline is taken after ten sessions, so memory that the machine or the libraries allocate
  // once and keep is already part of it. The following 290 sessions must then add nothing.
  const LiveAllocations settled = liveAllocations();
  for (uint32_t n = 11; n <= 300; ++n) life(n, true);
  EXPECT_EQ(300, drops.load());
  EXPECT_EQ(settled.count, liveAllocations().count);

  // Untidy sessions leave their sublayers and filters, which the counts and
  // the listing show, and nothing else: once another session has deleted
  // those, the machine holds what it held before.
  for (uint32_t n = 301; n <= 600; ++n) life(n, false);
  EXPECT_EQ(300u, machine.count("filters"));
  EXPECT_EQ(300u, machine.count("sublayers"));
  EXPECT_EQ(0u, machine.count("subscriptions"));
  // The one left is the fixture's session; all 600 others have been closed.
  EXPECT_EQ(1u, machine.count("sessions"));
  {
    // Works from a text copy of the list, so deleting filters does not disturb the loop. The
    // enclosing block frees the stream and its strings before allocations are compared again at
    // the end.
    std::istringstream listing(machine.listFilters());
    for (std::string line; std::getline(listing, line);) {
      // stoull reads the digits up to the first space, which is the filter id that begins each
      // line.
      EXPECT_EQ(0u, machine.FwpmFilterDeleteById0(engine, std::stoull(line)));
    }
  }
  // The sublayers can go only now that their filters are deleted. Their keys are built again from
  // the session numbers, exactly as in the lambda.
  for (uint32_t n = 301; n <= 600; ++n) {
    Guid key = kSubLayerKey;
    key.data1 = n;
    EXPECT_EQ(0u, machine.FwpmSubLayerDeleteByKey0(engine, key));
  }
  EXPECT_EQ(settled.count, liveAllocations().count);
}

TEST_F(FilteringEngineTest, DropsSayThatTheirAddressIsSet) {
  DropRecorder recorder;
  const Handle events = subscribeV4(0xC0000200, 0xFFFFFF00, recorder, engine);
  addV4Filter(0xC0000200, 0xFFFFFF00, u"block");
  machine.connect("192.0.2.7");
  EXPECT_EQ(1u, machine.settle());
  // Compares the whole flags value, so a flag beyond these two would fail as well. The braces make
  // a vector of one element with that value, not a vector of that size.
  EXPECT_EQ(std::vector<uint32_t>{kFwpmNetEventFlagIpVersionSet | kFwpmNetEventFlagRemoteAddrSet},
            recorder.headerFlags);
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, events));
}

// Cancels its own subscription from inside the callback.
struct SelfUnsubscribe {
  SimulatedMachine* machine = nullptr;
  Handle engine = nullptr;
  Handle events = nullptr;
  // Starts at a value other than 0, so a callback that never ran cannot be mistaken for a
  // successful cancel.
  uint32_t result = 0xFFFF;

  static void callback(void* context, const NetEvent*) {
    auto* self = static_cast<SelfUnsubscribe*>(context);
    self->result = self->machine->FwpmNetEventUnsubscribe0(self->engine, self->events);
  }
};

TEST_F(FilteringEngineTest, ACallbackCannotUnsubscribeItself) {
  // On the platform the cancel would wait for the callback that makes it.
  SelfUnsubscribe self{&machine, engine};
  // The call fills in self.events, which the callback reads. No drop can happen before that,
  // because the filter and the attempt come afterwards.
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(),
                                               &SelfUnsubscribe::callback, &self, &self.events));
  const uint64_t id = addV4Filter(0xC0000207, 0xFFFFFFFF, u"block");
  EXPECT_EQ(id, machine.connect("192.0.2.7"));
  EXPECT_EQ(1u, machine.settle());
  EXPECT_EQ(kErrorPossibleDeadlock, self.result);
  // The refused cancel leaves the subscription as it was, so it still has to be ended from outside
  // the callback before self goes out of scope.
  EXPECT_EQ(1u, machine.count("subscriptions"));
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, self.events));
}

// Filters and subscriptions are found by their networks: each length, host
// bits, several conditions and none at all.
TEST_F(FilteringEngineTest, DropsFindTheirFilterAndSubscriptionsAtEveryPrefixLength) {
  DropRecorder twice;
  DropRecorder everything;
  DropRecorder hostBits;
  // Two conditions that both hold 192.0.2.7: one event all the same.
  V4AddrAndMask values[2] = {{0xC0000000, 0xFFFF0000}, {0xC0000207, 0xFFFFFFFF}};
  FilterCondition conditions[2];
  for (int i = 0; i < 2; ++i) {
    conditions[i].fieldKey = kConditionIpRemoteAddress;
    conditions[i].valueType = kFwpV4AddrMask;
    conditions[i].value = &values[i];
  }
  NetEventEnumTemplate eventTemplate;
  eventTemplate.numFilterConditions = 2;
  eventTemplate.filterCondition = conditions;
  NetEventSubscription subscription;
  subscription.enumTemplate = &eventTemplate;
  Handle twiceEvents = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, subscription, &DropRecorder::callback,
                                               &twice, &twiceEvents));
  Handle everythingEvents = nullptr;
  ASSERT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, NetEventSubscription(),
                                               &DropRecorder::callback, &everything,
                                               &everythingEvents));
  const Handle hostBitsEvents = subscribeV4(0xC000027F, 0xFFFFFF80, hostBits, engine);

  const uint64_t wide = addV4Filter(0xC0000000, 0xFF000000, u"/8");
  const uint64_t narrow = addV4Filter(0xC0000207, 0xFFFFFFFF, u"/32");
  const uint64_t sameNetwork = addV4Filter(0xC0FFFFFF, 0xFF000000, u"/8 again");
  // No conditions at all, so it blocks every address of the IPv4 layer. It was added last and has
  // the highest id, so it drops only what none of the others holds.
  Filter layerWide;
  layerWide.name = u"every address";
  layerWide.layerKey = kLayerAleAuthConnectV4;
  layerWide.actionType = kFwpActionBlock;
  uint64_t everyAddress = 0;
  ASSERT_EQ(0u, machine.FwpmFilterAdd0(engine, layerWide, &everyAddress));

  const struct {
    const char* address;
    uint64_t droppedBy;
  } cases[] = {
      {"192.0.2.7", wide},
      {"192.200.0.1", wide},
      {"10.0.0.1", everyAddress},
      {"2001:db8::1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.droppedBy, machine.connect(c.address)) << c.address;
  EXPECT_EQ(5u, machine.settle());
  const std::string w = std::to_string(wide);
  EXPECT_EQ((std::vector<std::string>{"3 " + w + " 192.0.2.7"}), twice.drops);
  EXPECT_EQ((std::vector<std::string>{"3 " + w + " 192.0.2.7", "3 " + w + " 192.200.0.1",
                                      "3 " + std::to_string(everyAddress) + " 10.0.0.1"}),
            everything.drops);
  EXPECT_EQ(std::vector<std::string>{"3 " + w + " 192.0.2.7"}, hostBits.drops);

  // Each deletion leaves the next lowest filter that holds the address.
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, wide));
  EXPECT_EQ(narrow, machine.connect("192.0.2.7"));
  EXPECT_EQ(sameNetwork, machine.connect("192.0.2.8"));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, narrow));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, sameNetwork));
  EXPECT_EQ(everyAddress, machine.connect("192.0.2.7"));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, everyAddress));
  EXPECT_EQ(0u, machine.connect("192.0.2.7"));
  machine.settle();

  // An ended subscription hears of nothing more.
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, twiceEvents));
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, hostBitsEvents));
  const size_t heard = everything.drops.size();
  machine.addForeignBlockFilter("192.0.2.0/24");
  EXPECT_NE(0u, machine.connect("192.0.2.7"));
  // Of the three subscriptions only the one without conditions is left, so the drop is delivered
  // once.
  EXPECT_EQ(1u, machine.settle());
  EXPECT_EQ(heard + 1, everything.drops.size());
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, everythingEvents));
}

// A remote-address condition of either family from "address/length" text, in
// the value type of its family (host bits kept).
struct RemoteAddress {
  explicit RemoteAddress(const char* text) {
    Network network;
    // EXPECT, because ASSERT cannot be used in a constructor. Unreadable text is reported as a
    // failure, and construction still runs to its end.
    EXPECT_TRUE(readNetwork(text, network)) << text;
    condition.fieldKey = kConditionIpRemoteAddress;
    if (network.family == kAfInet) {
      // Puts the first byte highest, so 192, 0, 2 and 7 become 0xC0000207.
      for (int i = 0; i < 4; ++i) v4.addr = v4.addr << 8 | network.bytes[i];
      // Length 24 shifts by 8 and gives 0xFFFFFF00. Length 0 needs its own branch, because
      // shifting a 32-bit value by 32 is undefined in C++.
      v4.mask = network.length == 0 ? 0 : 0xFFFFFFFFu << (32 - network.length);
      condition.valueType = kFwpV4AddrMask;
      condition.value = &v4;
    } else {
      std::memcpy(v6.addr, network.bytes, sizeof v6.addr);
      v6.prefixLength = static_cast<uint8_t>(network.length);
      condition.valueType = kFwpV6AddrMask;
      condition.value = &v6;
    }
  }
  // condition.value points into this same object. A copy would keep pointing at the original's v4
  // or v6 and dangle once that is gone.
  RemoteAddress(const RemoteAddress&) = delete;

  V4AddrAndMask v4;
  V6AddrAndMask v6;
  FilterCondition condition;
};

// Drop events with the whole header as the engine set it.
struct HeaderRecorder {
  std::mutex mutex;
  std::vector<std::string> drops;  // "filterId flags version address"

  static void callback(void* context, const NetEvent* event) {
    auto* self = static_cast<HeaderRecorder*>(context);
    Network address;
    if (event->header.ipVersion == kFwpIpVersionV4) {
      address.family = kAfInet;
      // Full length makes this a single host, so formatNetwork gives the same text as for an
      // expected address read with readNetwork.
      address.length = 32;
      for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the highest down, with shifts of 24, 16, 8 and 0: 0xC0000207 gives
        // 192, 0, 2, 7.
        address.bytes[i] = static_cast<uint8_t>(event->header.remoteAddrV4 >> (24 - 8 * i));
      }
    } else {
      address.family = kAfInet6;
      address.length = 128;
      std::memcpy(address.bytes, event->header.remoteAddrV6, 16);
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->drops.push_back(std::to_string(event->classifyDrop->filterId) + " " +
                          std::to_string(event->header.flags) + " " +
                          std::to_string(event->header.ipVersion) + " " + formatNetwork(address));
  }
};

struct LayerCase {
  const char* family;
  Guid layer;
  Guid otherLayer;
  uint32_t ipVersion;
  // The three networks are also compared with the engine's listing as text, so a row must spell
  // them just as the listing prints them.
  const char* network;       // host bits kept
  const char* wider;         // holds the network, not at a byte boundary
  const char* inside;        // an address in the network
  const char* outside;       // one of the same family outside it
  const char* otherFamily;   // a network of the other family
  const char* otherAddress;  // an address in it
};

class ConnectLayerTest : public FilteringEngineTest,
                         public ::testing::WithParamInterface<LayerCase> {
 protected:
  // Without result, a refusal fails the test. With it, the code is handed back unchecked, for
  // tests that expect an error. The condition lives in a local, so the filter structure is valid
  // only until this helper returns.
  uint64_t addFilter(const Guid& layer, const char* network, const char16_t* name,
                     uint32_t* result = nullptr) {
    RemoteAddress remote(network);
    Filter filter;
    filter.name = name;
    filter.layerKey = layer;
    filter.numFilterConditions = 1;
    filter.filterCondition = &remote.condition;
    filter.actionType = kFwpActionBlock;
    uint64_t id = 0;
    const uint32_t code = machine.FwpmFilterAdd0(engine, filter, &id);
    if (result != nullptr) {
      *result = code;
    } else {
      EXPECT_EQ(0u, code) << network;
    }
    return id;
  }

  Handle subscribe(const char* network, HeaderRecorder& recorder) {
    RemoteAddress remote(network);
    NetEventEnumTemplate eventTemplate;
    eventTemplate.numFilterConditions = 1;
    eventTemplate.filterCondition = &remote.condition;
    NetEventSubscription subscription;
    subscription.enumTemplate = &eventTemplate;
    Handle handle = nullptr;
    EXPECT_EQ(0u, machine.FwpmNetEventSubscribe0(engine, subscription, &HeaderRecorder::callback,
                                                 &recorder, &handle));
    return handle;
  }
};

// Each connect layer judges the attempts of its own family by its filters'
// conditions, and the subscriptions of that family hear of each drop with the
// header's version and remote address set.
TEST_P(ConnectLayerTest, FiltersOfTheFamilysLayerDropItsAttempts) {
  const LayerCase& c = GetParam();
  HeaderRecorder narrow;
  HeaderRecorder other;
  const Handle narrowEvents = subscribe(c.network, narrow);
  const Handle otherEvents = subscribe(c.otherFamily, other);

  // Added before the exact filter to get the lower id, so it drops first and the exact filter only
  // takes over once it is deleted.
  const uint64_t wide = addFilter(c.layer, c.wider, u"wide");
  const uint64_t exact = addFilter(c.layer, c.network, u"exact");
  const uint64_t otherLayer = addFilter(c.otherLayer, c.otherFamily, u"other family");
  const std::string otherFamily = c.ipVersion == kFwpIpVersionV4 ? "v6" : "v4";
  EXPECT_EQ(std::to_string(wide) + " " + c.family + " block " + c.wider + " wide\n" +
                std::to_string(exact) + " " + c.family + " block " + c.network + " exact\n" +
                std::to_string(otherLayer) + " " + otherFamily + " block " + c.otherFamily +
                " other family\n",
            machine.listFilters());

  EXPECT_EQ(wide, machine.connect(c.inside));
  EXPECT_EQ(0u, machine.connect(c.outside));
  EXPECT_EQ(otherLayer, machine.connect(c.otherAddress));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, wide));
  EXPECT_EQ(exact, machine.connect(c.inside));
  ASSERT_EQ(0u, machine.FwpmFilterDeleteById0(engine, exact));
  EXPECT_EQ(0u, machine.connect(c.inside));
  // Two drops of the inside address heard by narrow and one of the other family heard by other.
  // The last attempt meets no filter, so it adds nothing.
  EXPECT_EQ(3u, machine.settle());

  Network inside;
  ASSERT_TRUE(readNetwork(c.inside, inside));
  const std::string header =
      std::to_string(kFwpmNetEventFlagIpVersionSet | kFwpmNetEventFlagRemoteAddrSet) + " " +
      std::to_string(c.ipVersion) + " " + formatNetwork(inside);
  EXPECT_EQ((std::vector<std::string>{std::to_string(wide) + " " + header,
                                      std::to_string(exact) + " " + header}),
            narrow.drops);
  EXPECT_EQ(1u, other.drops.size());

  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, narrowEvents));
  EXPECT_EQ(0u, machine.FwpmNetEventUnsubscribe0(engine, otherEvents));
}

// A layer takes remote-address conditions of its own family's value type
// only, and masks that the type can hold.
TEST_P(ConnectLayerTest, ALayerRefusesConditionsOfTheOtherFamilyAndBadMasks) {
  const LayerCase& c = GetParam();
  uint32_t result = 0;
  // The condition is valid in itself but carries the other family's value type, so the type is
  // what the layer refuses.
  EXPECT_EQ(0u, addFilter(c.layer, c.otherFamily, u"wrong type", &result));
  EXPECT_EQ(kFwpETypeMismatch, result);

  // Starts from a network the layer accepts and spoils only the mask or length, so nothing else
  // can cause the refusal.
  RemoteAddress bad(c.network);
  if (bad.condition.valueType == kFwpV4AddrMask) {
    bad.v4.mask = 0xFF00FF00;  // not a run of leading ones
  } else {
    bad.v6.prefixLength = 129;  // more bits than the address has
  }
  Filter filter;
  filter.name = u"bad mask";
  filter.layerKey = c.layer;
  filter.numFilterConditions = 1;
  filter.filterCondition = &bad.condition;
  filter.actionType = kFwpActionBlock;
  uint64_t id = 7;
  EXPECT_EQ(kFwpEInvalidNetMask, machine.FwpmFilterAdd0(engine, filter, &id));
  EXPECT_EQ(0u, id);
  NetEventEnumTemplate eventTemplate;
  eventTemplate.numFilterConditions = 1;
  eventTemplate.filterCondition = &bad.condition;
  NetEventSubscription subscription;
  subscription.enumTemplate = &eventTemplate;
  Handle events = nullptr;
  // The null context does no harm here, because the subscription is refused and its callback never
  // runs.
  EXPECT_EQ(kFwpEInvalidNetMask,
            machine.FwpmNetEventSubscribe0(engine, subscription, &HeaderRecorder::callback, nullptr,
                                           &events));
  // Refused calls leave nothing behind, neither a filter nor a subscription.
  EXPECT_EQ(0u, machine.count("filters"));
  EXPECT_EQ(0u, machine.count("subscriptions"));
}

INSTANTIATE_TEST_SUITE_P(
    BothFamilies, ConnectLayerTest,
    ::testing::Values(LayerCase{"v4", kLayerAleAuthConnectV4, kLayerAleAuthConnectV6,
                                kFwpIpVersionV4, "192.0.2.7/24", "192.0.0.0/14", "192.0.2.200",
                                "192.4.2.7", "2001:db8::/32", "2001:db8::1"},
                      LayerCase{"v6", kLayerAleAuthConnectV6, kLayerAleAuthConnectV4,
                                kFwpIpVersionV6, "2001:db8:0:7::5/64", "2001:db8::/29",
                                "2001:db8:0:7:ffff::9", "2001:dc0::5", "192.0.2.0/24",
                                "192.0.2.9"}),
    [](const ::testing::TestParamInfo<LayerCase>& info) {
      // Becomes the last part of the test's name. GoogleTest needs these names to be unique within
      // the suite, so a second row for the same family would need a different scheme.
      return std::string(info.param.ipVersion == kFwpIpVersionV4 ? "IPv4" : "IPv6");
    });

}  // namespace
}  // namespace ostra::testing
