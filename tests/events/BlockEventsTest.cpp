// Drop events: routing on demand when our own rule drops, deletion of other
// software's rules on managed addresses, and what is ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EventsTest.h"

namespace ostra::testing {
namespace {

using Lines = std::vector<std::string>;

// The address as a number with its first octet in the top byte: 0xC0 is 192, then 0x00, 0x02 and
// 0x07. This is the form deliverIpv4Drop puts into the event header.
constexpr uint32_t k192_0_2_7 = 0xC0000207;

// Drops reach the Blocker in three ways here. machine->connect sends traffic against the rules and
// returns the id of the one that dropped it, or 0. The deliver helpers call the Blocker's callback
// directly, and scheduledHandleBlockEvent is run inside a worker task. The first two only get as
// far as queuing work, so settle() must come before traces or state are read. quiet() ends the
// setup, because the checks compare whole lists of lines.
class BlockEventsTest : public EventsTest {};

TEST_F(BlockEventsTest, DropByOurRuleRoutesTheAddressAndTheRouteLiftsTheBlock) {
  auto entry = addEntry("10.0.0.0/8");
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;
  ASSERT_NE(0u, ours);
  ASSERT_EQ(1u, blockRulesFor("10.0.0.0/8"));

  // Any address under the entry's mask is caught by the entry's rule.
  EXPECT_EQ(ours, machine->connect("10.1.2.3"));
  settle();

  const std::string id = std::to_string(ours);
  EXPECT_EQ(Lines({"IPv4 block event for 10.0.0.0/8 (filter id " + id + ")",
                   "added IPv4 route for 10.0.0.0/8 via interface 5",
                   "route was added by us, removing block for 10.0.0.0/8",
                   "deleted block rule for 10.0.0.0/8, filterId " + id,
                   "unsubscribed from block event for 10.0.0.0/8"}),
            lines(Level::kEvent));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_EQ(Lines({"10.0.0.0/8"}), AddressCapture::instance().blocked());
  EXPECT_EQ(Lines({"10.0.0.0/8"}), AddressCapture::instance().routed());
  EXPECT_TRUE(queuedTask("handle block IPv4"));

  EntryState state = stateOf(entry);
  EXPECT_EQ(kRouteInPlace | kRouteWanted, state.marks);
  EXPECT_EQ(0u, state.filterId);
  EXPECT_EQ(nullptr, state.blockEventSubscription);
  EXPECT_EQ(kForwardV4, state.routeInterfaceIndex);
  EXPECT_EQ(0u, blockRulesFor("10.0.0.0/8"));
  EXPECT_TRUE(hasRoute("10.0.0.0/8", kForwardV4));

  EXPECT_EQ(0u, machine->connect("10.1.2.3"));
  EXPECT_EQ(kForwardV4, machine->routeInterface("10.1.2.3"));
}

TEST_F(BlockEventsTest, DropByOurRuleWhileDisabledTellsTheHostButAddsNoRoute) {
  auto entry = addEntry("10.0.0.0/8");
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;
  // As a drop that was on its way when the rules went out of force.
  onWorker([&] { BlockerInternals::setEnabled(*blocker, false); });

  // Disabling through the internals leaves the rule in the machine, so the connection is still
  // dropped and reported under our id.
  EXPECT_EQ(ours, machine->connect("10.1.2.3"));
  settle();

  EXPECT_EQ(Lines({"IPv4 block event for 10.0.0.0/8 (filter id " + std::to_string(ours) + ")"}),
            lines(Level::kEvent));
  EXPECT_EQ(Lines({"10.0.0.0/8"}), AddressCapture::instance().blocked());
  EXPECT_TRUE(AddressCapture::instance().routed().empty());
  EXPECT_TRUE(routes().empty());
  // Without a route to take over, the rule must stay filed in the entry.
  EXPECT_EQ(ours, stateOf(entry).filterId);
}

TEST_F(BlockEventsTest, ForeignRuleDroppingTrafficToAManagedAddressIsDeletedAndOursStays) {
  // Added before the entry is enabled so that it gets the lower id. The assertion on the two ids
  // below guards this, as the test depends on which rule is reported.
  const uint64_t foreign = machine->addForeignBlockFilter("192.0.2.0/24");
  ASSERT_NE(0u, foreign);
  auto entry = addEntry("192.0.2.7");
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;
  ASSERT_LT(foreign, ours);

  // The foreign rule has the lower id, so it is the one reported.
  EXPECT_EQ(foreign, machine->connect("192.0.2.7"));
  settle();

  const std::string foreignId = std::to_string(foreign);
  EXPECT_EQ(
      Lines({"block event for an IPv4 address we manage (filter id " + foreignId +
                 "), but which was not created by us.",
             "for now, remove the block that we don't own (filterId " + foreignId +
                 ") while keeping our block in place (filterId " + std::to_string(ours) + ")."}),
      lines(Level::kEvent));
  // A drop by somebody else's rule is not passed on to the host as a block of ours.
  EXPECT_TRUE(AddressCapture::instance().blocked().empty());
  std::vector<FilterLine> left = filters();
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(ours, left[0].id);
  EXPECT_EQ(ours, stateOf(entry).filterId);

  // Our own rule now reports the next attempt, which routes the address.
  EXPECT_EQ(ours, machine->connect("192.0.2.7"));
  settle();
  EXPECT_EQ(Lines({"192.0.2.7/32"}), AddressCapture::instance().blocked());
  EXPECT_EQ(kForwardV4, machine->routeInterface("192.0.2.7"));
}

TEST_F(BlockEventsTest, ForeignRuleOnAManagedAddressWithoutARuleOfOursNamesIdZero) {
  // No IPv4 forwarding interface: the greylist address has no rule of ours,
  // and no subscription either, so the drop is handed over directly.
  auto entry = addEntry("192.0.2.7");
  enable(kNoInterface, kForwardV6);
  const uint64_t foreign = machine->addForeignBlockFilter("192.0.2.7/32");
  ASSERT_EQ(0u, stateOf(entry).filterId);
  quiet();

  deliverIpv4Drop(foreign, k192_0_2_7);
  settle();

  const std::string foreignId = std::to_string(foreign);
  EXPECT_EQ(Lines({"block event for an IPv4 address we manage (filter id " + foreignId +
                       "), but which was not created by us.",
                   "for now, remove the block that we don't own (filterId " + foreignId +
                       ") while keeping our block in place (filterId 0)."}),
            lines(Level::kEvent));
  // The foreign rule was the only one in the machine, so nothing is left and the connection below
  // is let through.
  EXPECT_TRUE(filters().empty());
  EXPECT_EQ(0u, machine->connect("192.0.2.7"));
}

TEST_F(BlockEventsTest, DropWithFilterIdZeroForAManagedAddressWithoutARuleDeletesNothing) {
  addEntry("192.0.2.7");
  enable(kNoInterface, kForwardV6);
  const uint64_t foreign = machine->addForeignBlockFilter("192.0.2.7/32");
  quiet();
  // The counter runs on from the setup, so only the difference across the drop shows that no
  // deletion was attempted.
  const uint32_t deletesBefore = machine->callCount("FwpmFilterDeleteById0");

  // The reported id 0 equals the entry's filterId, which is 0 because it has no rule. The match
  // must not pass for a drop by our own rule, nor may 0 be handed to the delete call.
  deliverIpv4Drop(0, k192_0_2_7);
  settle();

  EXPECT_EQ(Lines({"block event for an IPv4 address we manage (filter id 0), but which was not "
                   "created by us."}),
            lines(Level::kEvent));
  EXPECT_EQ(deletesBefore, machine->callCount("FwpmFilterDeleteById0"));
  ASSERT_EQ(1u, filters().size());
  EXPECT_EQ(foreign, filters()[0].id);
}

TEST_F(BlockEventsTest, FailedDeletionOfAForeignRuleIsTracedAndTheRuleStays) {
  addEntry("192.0.2.7");
  enable(kNoInterface, kForwardV6);
  const uint64_t foreign = machine->addForeignBlockFilter("192.0.2.7/32");
  quiet();
  // The 5 is the error code the delete call returns, and it turns up again in the traced line
  // below.
  machine->failCall("FwpmFilterDeleteById0", 5, 0, 1);

  deliverIpv4Drop(foreign, k192_0_2_7);
  settle();

  EXPECT_TRUE(traced(Level::kEvent, "error deleting block rule: 5"));
  // The failed deletion is traced at event level, so the error level stays empty.
  EXPECT_TRUE(lines(Level::kError).empty());
  ASSERT_EQ(1u, filters().size());
  EXPECT_EQ(foreign, filters()[0].id);
}

TEST_F(BlockEventsTest, IPv6DropsOfManagedAddresses) {
  // Rules in force without a pass, so the entry has no rule of its own; an id
  // filed into it for the length of one task stands for one.
  constexpr uint64_t kOurs = 4242;
  auto entry = addEntry("2001:db8::7");
  setEnabled();
  const Ipv6Bytes address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  auto handle = [&](uint64_t ownId, uint64_t reported) {
    quiet();
    onWorker([&] {
      BlockerInternals::setBlockRule(*entry, ownId);
      BlockerInternals::reactToDrop(*blocker, reported, droppedIpv6(address));
      BlockerInternals::setBlockRule(*entry, 0);
    });
    settle();
  };

  uint64_t foreign = machine->addForeignBlockFilter("2001:db8::7/128");
  std::string id = std::to_string(foreign);
  handle(0, foreign);
  EXPECT_EQ(Lines({"block event for an IPv6 address we manage (filter id " + id +
                       "), but whose block rule was not created by this process.",
                   "for now, remove the block rule that we don't own (filterId " + id +
                       "); this address should not have a block rule."}),
            lines(Level::kEvent));
  EXPECT_TRUE(filters().empty());

  foreign = machine->addForeignBlockFilter("2001:db8::/32");
  id = std::to_string(foreign);
  handle(kOurs, foreign);
  EXPECT_EQ(Lines({"block event for an IPv6 address we manage (filter id " + id +
                       "), but whose block rule was not created by this process.",
                   "for now, remove the block rule that we don't own (filterId " + id +
                       ") while keeping our block in place (filterId 4242)."}),
            lines(Level::kEvent));
  EXPECT_TRUE(filters().empty());
  EXPECT_TRUE(AddressCapture::instance().blocked().empty());

  handle(kOurs, kOurs);
  EXPECT_EQ(Lines({"IPv6 block event for 2001:db8::7/128 (filter id 4242)",
                   "added IPv6 route for 2001:db8::7/128 via interface 6",
                   "route was added by us, removing block for 2001:db8::7/128"}),
            lines(Level::kEvent));
  EXPECT_EQ(Lines({"2001:db8::7/128"}), AddressCapture::instance().blocked());
  EXPECT_EQ(kForwardV6, machine->routeInterface("2001:db8::7"));
}

TEST_F(BlockEventsTest, DropsForUnmanagedAddressesAreOnlyTraced) {
  addEntry("10.0.0.0/8");
  enable();
  quiet();
  // The full listing is compared afterwards, so a rule added, removed or altered by either drop
  // would show.
  const std::string filtersBefore = machine->listFilters();

  deliverIpv4Drop(77, 0xC6336409);  // 198.51.100.9
  deliverIpv6Drop(78, "2001:db8::9");
  settle();

  // The two families are written differently: the IPv4 address carries its /32, the IPv6 address
  // has no prefix length.
  EXPECT_EQ(Lines({"block event for mystery address: 198.51.100.9/32 (filter id 77)",
                   "block event for mystery address: 2001:db8::9 (filter id 78)"}),
            lines(Level::kEvent));
  EXPECT_TRUE(queuedTask("handle block IPv4"));
  EXPECT_TRUE(queuedTask("handle block IPv6"));
  EXPECT_TRUE(enteredScope("Blocker::handleBlockEvent"));
  EXPECT_TRUE(AddressCapture::instance().blocked().empty());
  EXPECT_EQ(filtersBefore, machine->listFilters());
}

TEST_F(BlockEventsTest, EventsOtherThanClassifyDropsAreIgnoredWithoutATrace) {
  addEntry("10.0.0.0/8");
  enable();
  quiet();

  NetEventClassifyDrop drop{1};
  NetEvent other;
  other.type = 1;
  other.classifyDrop = &drop;
  NetEvent unknownVersion;
  unknownVersion.type = kFwpmNetEventTypeClassifyDrop;
  unknownVersion.header.flags = kAddressSet;
  unknownVersion.header.ipVersion = 2;
  unknownVersion.classifyDrop = &drop;
  NetEvent withoutDetails;
  withoutDetails.type = kFwpmNetEventTypeClassifyDrop;
  PlatformCallbacks::onNetEvent(blocker.get(), nullptr);
  PlatformCallbacks::onNetEvent(blocker.get(), &other);
  PlatformCallbacks::onNetEvent(blocker.get(), &unknownVersion);
  PlatformCallbacks::onNetEvent(blocker.get(), &withoutDetails);
  settle();

  EXPECT_TRUE(blockerLines().empty());
  EXPECT_TRUE(linesStartingWith(Level::kDebug, "queued task 'handle block").empty());
}

TEST_F(BlockEventsTest, DropsThatDoNotSayTheirAddressIsSetAreIgnoredWithAnEventTrace) {
  auto entry = addEntry("10.0.0.0/8");
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;

  // The address members mean something only with both flags set; whatever
  // they hold otherwise (here: an address of the entry's) is not read.
  const uint32_t flagSets[] = {0, kFwpmNetEventFlagIpVersionSet, kFwpmNetEventFlagRemoteAddrSet};
  NetEventClassifyDrop drop{ours};
  for (const uint32_t flags : flagSets) {
    NetEvent event;
    event.type = kFwpmNetEventTypeClassifyDrop;
    event.header.flags = flags;
    event.header.ipVersion = kFwpIpVersionV4;
    event.header.remoteAddrV4 = 0x0A010203;
    event.classifyDrop = &drop;
    PlatformCallbacks::onNetEvent(blocker.get(), &event);
  }
  settle();

  const std::string ignored =
      "block event without a remote address (filter id " + std::to_string(ours) + "); ignored";
  EXPECT_EQ(Lines({ignored, ignored, ignored}), lines(Level::kEvent));
  EXPECT_FALSE(queuedTask("handle block IPv4"));
  EXPECT_TRUE(AddressCapture::instance().blocked().empty());
  EXPECT_EQ(ours, stateOf(entry).filterId);
}

TEST_F(BlockEventsTest, OverlappingRulesReportOneDropTwice) {
  auto wide = addEntry("10.0.0.0/8");
  auto narrow = addEntry("10.1.0.0/16");
  enable();
  quiet();
  const uint64_t wideId = stateOf(wide).filterId;
  ASSERT_LT(wideId, stateOf(narrow).filterId);

  EXPECT_EQ(wideId, machine->connect("10.1.2.3"));
  settle();

  EXPECT_EQ(2u, TraceCapture::instance().count(
                    Level::kEvent,
                    "IPv4 block event for 10.0.0.0/8 (filter id " + std::to_string(wideId) + ")"));
  // The host hears of the block twice, but the second report must not add the route again.
  EXPECT_EQ(Lines({"10.0.0.0/8", "10.0.0.0/8"}), AddressCapture::instance().blocked());
  EXPECT_EQ(Lines({"10.0.0.0/8"}), AddressCapture::instance().routed());
  // Both reports name the wide rule, so the narrow entry's own rule stays in place.
  EXPECT_EQ(1u, blockRulesFor("10.1.0.0/16"));
}

TEST_F(BlockEventsTest, DropsAreNotHandledOnceShutdownHasBegun) {
  auto entry = addEntry("10.0.0.0/8");
  enable();
  quiet();
  const uint64_t ours = stateOf(entry).filterId;

  onWorker([&] {
    BlockerInternals::setShuttingDown(*blocker, true);
    BlockerInternals::reactToDrop(*blocker, ours, droppedIpv4(0x0A010203));
    BlockerInternals::reactToDrop(*blocker, ours, droppedIpv6(Ipv6Bytes{}));
    BlockerInternals::setShuttingDown(*blocker, false);
  });
  EXPECT_TRUE(lines(Level::kEvent).empty());

  // Once the worker has stopped, the drop cannot even be queued.
  EXPECT_TRUE(blocker->uninitialize());
  TraceCapture::instance().clear();
  deliverIpv4Drop(ours, 0x0A010203);
  EXPECT_TRUE(lines(Level::kEvent).empty());
  EXPECT_TRUE(AddressCapture::instance().blocked().empty());
}

}  // namespace
}  // namespace ostra::testing
