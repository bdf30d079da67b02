// The address-list update through the Blocker on a simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blocker/Blocker.h"
#include "support/AllocationFailure.h"
#include "support/BlockerFixture.h"
#include "support/EntryMarks.h"

namespace ostra::testing {
namespace {

using Flags = std::map<std::string, uint32_t>;

std::string greyNotice(uint32_t before, uint32_t after) {
  return "greylist before cidr compression: " + std::to_string(before) +
         " entries, after cidr compression: " + std::to_string(after) + " entries";
}

// Counted in the same way as the greylist. Its notice comes after the greylist's, although the
// call takes the blacklist first, so expected vectors have to name the grey notice first.
std::string blackNotice(uint32_t before, uint32_t after) {
  return "blacklist before cidr compression: " + std::to_string(before) +
         " entries, after cidr compression: " + std::to_string(after) + " entries";
}

// The helpers are built for one pattern: update() clears the capture, sends the lists and waits,
// then flags() and lines() read the outcome. The fixture starts with filtering disabled, so a test
// that wants block rules or routes calls enable() before its update.
class AddressListUpdateTest : public BlockerFixture {
 protected:
  // One update, run to its end; the capture holds only its lines.
  void update(const char* blacklist, const char* greylist, const char* exclusionList = "",
              const char* forwardingList = "") {
    TraceCapture::instance().clear();
    // The call hands the lists to the worker and does not wait for the outcome, so the table and
    // the capture are not ready to be read until settle() has returned.
    blocker->setAddressLists(blacklist, greylist, exclusionList, forwardingList);
    settle();
  }

  // Every entry's flags, by key.
  Flags flags() {
    Flags result;
    // The table belongs to the worker, so it is read there. The lambda fills a local by reference,
    // which needs onWorker() to have run it before returning.
    onWorker([&] {
      for (const auto& [text, entry] : BlockerInternals::entryTable(*blocker).entries())
        result[text] = marksOf(*entry);
    });
    return result;
  }

  // Switches the rules on directly on the worker. An index of kNoInterface leaves that address
  // family without a forwarding interface, as the tests here do for IPv6.
  void enable(uint32_t ipv4Index, uint32_t ipv6Index) {
    onWorker([&] { BlockerInternals::enableRules(*blocker, ipv4Index, ipv6Index); });
    settle();
  }
};

TEST_F(AddressListUpdateTest, FilesEachListedAddressUnderItsCanonicalText) {
  update("198.51.100.7\n2001:db8::/32", "192.0.2.0/25\n192.0.2.128/25\n203.0.113.9/24");
  EXPECT_EQ((Flags{{"192.0.2.0/24", 0},
                   {"198.51.100.7/32", kBlacklisted},
                   {"2001:db8::/32", kBlacklisted},
                   {"203.0.113.9/24", 0}}),
            flags());
  EXPECT_EQ((std::vector<std::string>{greyNotice(3, 2), blackNotice(2, 2)}), lines(Level::kNotice));
  EXPECT_TRUE(lines(Level::kError).empty());
  EXPECT_TRUE(traced(Level::kVerbose, "Blocker::scheduledSetAddressLists - leave (0 elapsed)"));

  // The this-> is needed: the new variable has the same name as the fixture's method and already
  // hides it inside its own initializer.
  auto entry = this->entry("203.0.113.9/24");
  ASSERT_TRUE(entry);
  EXPECT_EQ(kAfInet, entry->address.family);
  // The address is held as a number with the first octet highest: 0xCB is 203, 0x00 is 0, 0x71 is
  // 113 and 0x09 is 9. The /24 shows in the mask alone.
  EXPECT_EQ(0xCB007109u, entry->address.v4.addr);  // host bits kept
  EXPECT_EQ(0xFFFFFF00u, entry->address.v4.mask);
  // Nothing was enabled in this test, so the entry is filed with no filter, no subscription and no
  // route. Filing and applying are separate steps.
  EXPECT_EQ(0u, entry->blockRule.filterId());
  EXPECT_EQ(nullptr, entry->blockRule.subscription());
  EXPECT_EQ(kNoInterface, entry->route.interfaceIndex());

  auto v6 = this->entry("2001:db8::/32");
  ASSERT_TRUE(v6);
  EXPECT_EQ(32, v6->address.v6.prefixLength);
}

TEST_F(AddressListUpdateTest, EdgeCasesOfOneUpdate) {
  struct Case {
    const char* name;
    const char* blacklist;
    const char* greylist;
    const char* exclusionList;
    const char* forwardingList;
    // The whole table, not a selection: an entry too many fails the case just as a missing one
    // does.
    Flags flags;
    // Every notice of the update in order, so a case with unreadable lines also has to list the
    // notice that tells them.
    std::vector<std::string> notices;
  } cases[] = {
      {"null lists count as empty",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {},
       {greyNotice(0, 0), blackNotice(0, 0)}},
      {"an excluded line gives no entry and is not counted",
       "192.0.2.9",
       "192.0.2.1\n192.0.2.2",
       "192.0.2.1\n192.0.2.9",
       "",
       {{"192.0.2.2/32", 0}},
       {greyNotice(1, 1), blackNotice(0, 0)}},
      {"exclusion is by canonical text",
       "198.51.100.0/24",
       "192.0.2.1\n192.0.2.2/32\n192.0.2.3\n2001:db8::1",
       "192.0.2.1/32\n192.0.2.2\n198.51.100.0/24\n192.0.2.3 \n2001:DB8::1/128",
       "",
       {{"192.0.2.3/32", 0}},
       {greyNotice(1, 1), blackNotice(0, 0),
        "exclusion list: skipped 1 line that does not read as an address: '192.0.2.3 '"}},
      {"a forwarding line skips the compression and keeps its route",
       "",
       "192.0.2.6/32\n192.0.2.7/32",
       "",
       "192.0.2.7/32",
       {{"192.0.2.6/32", 0}, {"192.0.2.7/32", kRouteWanted | kForwarded}},
       {greyNotice(2, 2), blackNotice(0, 0)}},
      {"a forwarding line in any accepted form keeps its route",
       "",
       "192.0.2.6\n192.0.2.7\n192.0.2.8/32\n2001:db8::1",
       "",
       "192.0.2.7\n192.0.2.8\n2001:DB8::1/128",
       {{"192.0.2.6/32", 0},
        {"192.0.2.7/32", kRouteWanted | kForwarded},
        {"192.0.2.8/32", kRouteWanted | kForwarded},
        {"2001:db8::1/128", kRouteWanted | kForwarded}},
       {greyNotice(4, 4), blackNotice(0, 0)}},
      {"an excluded forwarding line is no forwarding line",
       "",
       "192.0.2.7/32\n192.0.2.6/32",
       "192.0.2.7",
       "192.0.2.7/32",
       {{"192.0.2.6/32", 0}},
       {greyNotice(1, 1), blackNotice(0, 0)}},
      {"lines ended by CRLF read as lines ended by LF, in every list",
       "198.51.100.1\r\n",
       "192.0.2.1\r\n192.0.2.2\r\n",
       "192.0.2.2\r\n",
       "192.0.2.1\r\n",
       {{"192.0.2.1/32", kRouteWanted | kForwarded}, {"198.51.100.1/32", kBlacklisted}},
       {greyNotice(1, 1), blackNotice(1, 1)}},
      {"a byte-order mark that starts a list is not part of its first line, in every list",
       "\xEF\xBB\xBF" "198.51.100.1\r\n",
       "\xEF\xBB\xBF" "192.0.2.1\r\n192.0.2.2\r\n192.0.2.3\r\n",
       "\xEF\xBB\xBF" "192.0.2.2\r\n",
       "\xEF\xBB\xBF" "192.0.2.1\r\n",
       {{"192.0.2.1/32", kRouteWanted | kForwarded},
        {"192.0.2.3/32", 0},
        {"198.51.100.1/32", kBlacklisted}},
       {greyNotice(2, 2), blackNotice(1, 1)}},
      {"an address on both lists ends blacklisted",
       "192.0.2.7/32",
       "192.0.2.7/32",
       "",
       "192.0.2.7/32",
       {{"192.0.2.7/32", kBlacklisted | kRouteWanted | kForwarded}},
       {greyNotice(1, 1), blackNotice(1, 1)}},
      {"255.0.0.0/8 gives no entry but counts",
       "255.1.2.3/16",
       "255.255.255.255\n254.0.0.1",
       "",
       "",
       {{"254.0.0.1/32", 0}},
       {greyNotice(2, 2), blackNotice(1, 1)}},
      {"unreadable lines give no entry but count",
       "",
       "host.example\n\n192.0.2.1 \n192.0.2.2",
       "",
       "",
       {{"192.0.2.2/32", 0}},
       {greyNotice(4, 4), blackNotice(0, 0),
        "greylist: skipped 2 lines that do not read as addresses: 'host.example', "
        "'192.0.2.1 '"}},
      {"lines that read alike end in one entry",
       "",
       "192.0.2.1\n192.0.2.1/32\n192.0.2.1/40",
       "",
       "",
       {{"192.0.2.1/32", 0}},
       {greyNotice(3, 2), blackNotice(0, 0)}},
      {"repeated lines never widen to a /31",
       "",
       "192.0.2.4\n192.0.2.4",
       "",
       "",
       {{"192.0.2.4/32", 0}},
       {greyNotice(2, 1), blackNotice(0, 0)}},
      {"IPv6 lines are filed too",
       "",
       "2001:db8::1\n2001:DB8::2/64",
       "",
       "",
       {{"2001:db8::1/128", 0}, {"2001:db8::2/64", 0}},
       {greyNotice(2, 2), blackNotice(0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the fixture by hand, since entries of the case before would otherwise stay in the
    // table as stale. The order keeps the calls paired: the framework has already run SetUp once
    // and runs TearDown once more after the body.
    TearDown();
    SetUp();
    update(c.blacklist, c.greylist, c.exclusionList, c.forwardingList);
    EXPECT_EQ(c.flags, flags());
    EXPECT_EQ(c.notices, lines(Level::kNotice));
    EXPECT_TRUE(lines(Level::kError).empty());
    // Odd input is told as a notice at most. It must not reach the host as an error or an event.
    EXPECT_TRUE(lines(Level::kEvent).empty());
  }
}

// A typo in a list is told: after the update, one notice per list that had
// lines that do not read, with their count and the first three of them as
// they stand in the list. Empty lines are not told.
TEST_F(AddressListUpdateTest, EachListTellsTheLinesThatDoNotRead) {
  struct Case {
    const char* name;
    const char* blacklist;
    const char* greylist;
    const char* exclusionList;
    const char* forwardingList;
    std::vector<std::string> told;  // the notices after the two compression notices
  } cases[] = {
      {"lines that read, and empty ones, are not told", "198.51.100.7\n\n", "\n192.0.2.1\r\n\r\n",
       "192.0.2.9\n", "\n", {}},
      {"one line of one list", "", "192.0.2.1\n192.0.2.300", "", "",
       {"greylist: skipped 1 line that does not read as an address: '192.0.2.300'"}},
      {"more than three: the count and the first three, in the list's order", "",
       "exmaple.com\n192.0.2.1\n10.0.0.1 \n2001:db8::g\n\n192.0.2.0/24\nfifth", "", "",
       {"greylist: skipped 4 lines that do not read as addresses, the first 3: 'exmaple.com', "
        "'10.0.0.1 ', '2001:db8::g'"}},
      {"every list its own notice, in the order of the call",
       "bad black\n198.51.100.7", "192.0.2.1\nbad grey", "bad exclusion", "bad forwarding",
       {"blacklist: skipped 1 line that does not read as an address: 'bad black'",
        "greylist: skipped 1 line that does not read as an address: 'bad grey'",
        "exclusion list: skipped 1 line that does not read as an address: 'bad exclusion'",
        "forwarding list: skipped 1 line that does not read as an address: 'bad forwarding'"}},
      {"an excluded line is not told, in the list it was taken out of", "", "typo\n192.0.2.1",
       "typo", "",
       {"exclusion list: skipped 1 line that does not read as an address: 'typo'"}},
      {"a greylist line that is also a forwarding line keeps its place among the others", "",
       "first\nsecond\n192.0.2.1\nthird\nfourth", "", "second",
       {"greylist: skipped 4 lines that do not read as addresses, the first 3: 'first', "
        "'second', 'third'",
        "forwarding list: skipped 1 line that does not read as an address: 'second'"}},
      {"bytes that are no printable ASCII show as \\xHH (a pasted no-break space, a tab), a long "
       "line is cut",
       "",
       "192.0.2.1\xC2\xA0\n192.0.2.2\tx\n"
       "1234567890123456789012345678901234567890123456789012345678901234567890",
       "", "",
       {"greylist: skipped 3 lines that do not read as addresses: "
        "'192.0.2.1\\xC2\\xA0', '192.0.2.2\\x09x', "
        "'123456789012345678901234567890123456789012345678901234567890...'"}},
  };
  // Unlike the edge cases above, these share one Blocker. Stale entries pile up from case to case,
  // which does no harm because the notices alone are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update(c.blacklist, c.greylist, c.exclusionList, c.forwardingList);
    std::vector<std::string> notices = lines(Level::kNotice);
    // Has to be an ASSERT: the range built below starts two elements in and would be invalid on a
    // shorter vector.
    ASSERT_LE(2u, notices.size());
    // Compares the first nine characters, "greylist " with its space. That fixes which notice
    // comes first without tying each case to its counts.
    EXPECT_EQ(greyNotice(0, 0).substr(0, 9), notices[0].substr(0, 9));
    EXPECT_EQ(std::vector<std::string>(notices.begin() + 2, notices.end()), c.told);
    EXPECT_TRUE(lines(Level::kError).empty());
  }

  // While enabled the notices follow the rule application.
  enable(7, kNoInterface);
  // The line "typo" counts in the compression notice, 2 entries, but not in the rule application,
  // 1 entry. Entries left by the cases above are not counted there either.
  update("", "192.0.2.1\ntypo");
  EXPECT_EQ((std::vector<std::string>{
                greyNotice(2, 2), blackNotice(0, 0), "applying filtering rules for 1 entries...",
                "finished applying filtering rules for 1 entries",
                "greylist: skipped 1 line that does not read as an address: 'typo'"}),
            lines(Level::kNotice));
}

TEST_F(AddressListUpdateTest, EachUpdateReplacesThePicture) {
  // The steps of this test build on each other: every expected table follows from the one before,
  // so a step cannot be moved or dropped alone.
  update("198.51.100.1", "192.0.2.1\n192.0.2.7", "", "");
  EXPECT_EQ((Flags{{"192.0.2.1/32", 0}, {"192.0.2.7/32", 0}, {"198.51.100.1/32", kBlacklisted}}),
            flags());

  update("198.51.100.1", "192.0.2.1\n192.0.2.7/32", "", "192.0.2.7/32");
  EXPECT_EQ(
      (Flags{{"192.0.2.1/32", 0},
             {"192.0.2.7/32", kRouteWanted | kForwarded},
             {"198.51.100.1/32", kBlacklisted}}),
      flags());

  // Off the forwarding list: the route stays wanted, forwarded goes. Blacklist to greylist:
  // blacklisted goes. An unlisted entry turns stale and, while disabled, stays.
  update("", "192.0.2.7/32\n198.51.100.1");
  EXPECT_EQ(
      (Flags{{"192.0.2.1/32", kStale}, {"192.0.2.7/32", kRouteWanted}, {"198.51.100.1/32", 0}}),
      flags());
  // No lines about applying rules: while disabled, an update changes the table and its marks and
  // goes no further.
  EXPECT_EQ((std::vector<std::string>{greyNotice(2, 2), blackNotice(0, 0)}), lines(Level::kNotice));

  // Listed again before it was erased: filed as found, the mark goes.
  update("192.0.2.1", "");
  EXPECT_EQ((Flags{{"192.0.2.1/32", kBlacklisted},
                   {"192.0.2.7/32", kRouteWanted | kStale},
                   {"198.51.100.1/32", kStale}}),
            flags());

  // All four empty: everything is stale.
  update("", "", "", "");
  EXPECT_EQ((Flags{{"192.0.2.1/32", kBlacklisted | kStale},
                   {"192.0.2.7/32", kRouteWanted | kStale},
                   {"198.51.100.1/32", kStale}}),
            flags());
}

TEST_F(AddressListUpdateTest, WhileEnabledTheRulesFollowTheLists) {
  enable(7, kNoInterface);
  update("198.51.100.1", "192.0.2.0/25\n192.0.2.128/25\n192.0.2.7/32", "", "192.0.2.7/32");
  EXPECT_EQ((std::vector<std::string>{greyNotice(3, 2), blackNotice(1, 1),
                                      "applying filtering rules for 3 entries...",
                                      "finished applying filtering rules for 3 entries"}),
            lines(Level::kNotice));
  // Both lists' entries are blocked while unrouted; the forwarding entry gets
  // its route, which lifts its block once the routing table reports it.
  EXPECT_NE(0u, entry("192.0.2.0/24")->blockRule.filterId());
  EXPECT_NE(0u, entry("198.51.100.1/32")->blockRule.filterId());
  // The route must exist on the simulated machine, and the entry must know that it is in place;
  // the two are checked separately.
  EXPECT_EQ(7u, machine->routeInterface("192.0.2.7"));
  EXPECT_TRUE(entry("192.0.2.7/32")->route.inPlace());

  // Unlisted entries lose their rules and routes and leave the table.
  update("", "192.0.2.0/24");
  // With the rules enabled an unlisted entry is erased within the same update, where a disabled
  // Blocker would keep it marked stale.
  EXPECT_EQ((Flags{{"192.0.2.0/24", 0}}), flags());
  EXPECT_EQ(1u, machine->count("filters"));
  EXPECT_EQ(kNoInterface, machine->routeInterface("192.0.2.7"));
  EXPECT_TRUE(lines(Level::kError).empty());
}

TEST_F(AddressListUpdateTest, TheHostMayFreeItsTextsAtOnce) {
  // The long first value gives the string a large buffer, which the short list assigned next
  // normally reuses.
  std::string grey(2000, 'x');
  std::string black = "198.51.100.0/25\n198.51.100.128/25";
  grey = "192.0.2.1\n192.0.2.2";
  TraceCapture::instance().clear();
  blocker->setAddressLists(black.c_str(), grey.c_str(), nullptr, nullptr);
  // Overwrites the texts at their old length before settle(), while the update may still be
  // waiting. Had the worker kept the host's pointers, it could read '#' characters in place of
  // addresses and the expected entries would be missing.
  black.assign(black.size(), '#');
  grey.assign(grey.size(), '#');
  black.shrink_to_fit();
  settle();
  EXPECT_EQ((Flags{{"192.0.2.1/32", 0}, {"192.0.2.2/32", 0}, {"198.51.100.0/24", kBlacklisted}}),
            flags());
}

TEST_F(AddressListUpdateTest, GuardsEndTheUpdateWithNothingChanged) {
  // Files one entry first, so that a refused update has something it could wrongly change.
  update("", "192.0.2.1");
  TraceCapture::instance().clear();
  // From the test's thread while the worker runs.
  BlockerInternals::updateAddressLists(*blocker, "", "", "", "");
  // The line names both threads, the worker's and the caller's. The ids come from the Blocker and
  // the simulated machine, since they are not fixed values.
  EXPECT_EQ((std::vector<std::string>{
                "Blocker::scheduledSetAddressLists is being called from the wrong thread; "
                "expected " +
                std::to_string(BlockerInternals::workerThreadId(*blocker)) + ", is " +
                std::to_string(machine->GetCurrentThreadId())}),
            lines(Level::kError));
  // Four empty lists would have marked this entry stale, so its flags of 0 show that the refused
  // call stopped before touching the table.
  EXPECT_EQ((Flags{{"192.0.2.1/32", 0}}), flags());
  // Nor did it count as an update: the next one marks what it leaves out.
  update("", "192.0.2.2");
  EXPECT_EQ((Flags{{"192.0.2.1/32", kStale}, {"192.0.2.2/32", 0}}), flags());

  // A Blocker that was never initialized has no worker, so only the
  // initialization guard speaks.
  Blocker fresh(nullptr, nullptr, 0, capturingCallbacks(), machine->platform());
  TraceCapture::instance().clear();
  BlockerInternals::updateAddressLists(fresh, "", "192.0.2.1", "", "");
  EXPECT_EQ((std::vector<std::string>{
                "Blocker::scheduledSetAddressLists is being called before initialization"}),
            lines(Level::kError));
  EXPECT_TRUE(BlockerInternals::entryTable(fresh).entries().empty());
}

TEST_F(AddressListUpdateTest, ARequestAfterTheWorkerStoppedIsDropped) {
  // Uninitializing stops the worker, so the request below has no thread left to run on.
  EXPECT_TRUE(blocker->uninitialize());
  TraceCapture::instance().clear();
  blocker->setAddressLists("192.0.2.1", "192.0.2.2", "", "");
  const std::vector<std::string> verbose = lines(Level::kVerbose);
  ASSERT_EQ(2u, verbose.size());
  // A search limited to position 0 is a test for a prefix. The thread id and the elapsed time that
  // follow it vary and are left out.
  EXPECT_EQ(0u, verbose[0].rfind("Blocker::setAddressLists - enter (tid: ", 0));
  EXPECT_EQ(0u, verbose[1].rfind("Blocker::setAddressLists - leave (", 0));
  // Verbose is missing here because its two lines were checked above. The dropped request is told
  // at no other level.
  for (Level level : {Level::kError, Level::kEvent, Level::kNotice, Level::kDebug}) {
    EXPECT_TRUE(lines(level).empty());
  }
  // Read straight from the test's thread: the worker is stopped, so flags(), which goes through
  // it, cannot be used here.
  EXPECT_TRUE(BlockerInternals::entryTable(*blocker).entries().empty());
}

// Puts a Blocker with other capture callbacks in place of the fixture's, since these tests read
// the trace of runs in which allocations fail.
class AddressListMemoryTest : public AddressListUpdateTest {
 protected:
  void SetUp() override {
    AddressListUpdateTest::SetUp();
    // The old Blocker is shut down first, because make_unique builds the new one before the
    // assignment destroys the old one, and both use the same simulated machine.
    EXPECT_TRUE(blocker->uninitialize());
    blocker = std::make_unique<Blocker>(nullptr, nullptr, 0, unfailingCapturingCallbacks(),
                                        machine->platform());
    // A fatal failure in SetUp keeps the framework from running the test body, so no test goes on
    // with a Blocker that has no worker.
    ASSERT_EQ(0u, blocker->initialize());
  }
};

TEST_F(AddressListMemoryTest, RunningOutWhileQueuingDropsTheRequest) {
  const std::string grey = "192.0.2.1\n192.0.2.2\n192.0.2.3\n192.0.2.4";
  const std::string black = "198.51.100.1/32\n198.51.100.2/32";
  bool reported = false;
  // The first function is the step under test, run repeatedly with a different allocation failing.
  // The second looks at the outcome of each run. The strings are built beforehand so that their
  // own allocations are not among those failed.
  failEachAllocationInTurn(
      [&] {
        TraceCapture::instance().clear();
        blocker->setAddressLists(black.c_str(), grey.c_str(), "", "");
      },
      [&](bool failed) {
        settle();
        // Without a failure the update went through.
        if (failed && traced(Level::kError, "Blocker::setAddressLists - memory allocation error")) {
          reported = true;
          // The runs share one Blocker, so the table is empty here just as long as no earlier run
          // got its request through. A reported failure after a successful update would break this
          // check.
          EXPECT_TRUE(flags().empty());
        }
      });
  // Without this the test would pass even if the error line never appeared, since the check above
  // is conditional.
  EXPECT_TRUE(reported);
  // The table as the last run left it: earlier failures must not keep a later request from being
  // filed whole.
  EXPECT_EQ((Flags{{"192.0.2.1/32", 0},
                   {"192.0.2.2/31", 0},
                   {"192.0.2.4/32", 0},
                   {"198.51.100.1/32", kBlacklisted},
                   {"198.51.100.2/32", kBlacklisted}}),
            flags());
}

TEST_F(AddressListMemoryTest, RunningOutAnywhereInTheUpdateIsSurvived) {
  const std::string grey = "192.0.2.0/25\n192.0.2.128/25\n192.0.2.7/32\n2001:db8::1";
  const std::string black = "198.51.100.1\n198.51.100.2\n198.51.100.3";
  const std::string exclusion = "203.0.113.1";
  const std::string forwarding = "192.0.2.7/32";
  const std::string outOfMemory = "memory allocation failure; disabling ip blocking...";
  int disables = 0;
  TraceCapture::instance().clear();
  // The update is called directly, not through the queue, so the failures fall inside the task
  // itself. The last argument runs it on the worker, as the thread guard would refuse it anywhere
  // else.
  failEachAllocationInTurn(
      [&] { BlockerInternals::updateAddressLists(*blocker, black, grey, exclusion, forwarding); },
      [&](bool) {
        // The disable that follows a reported failure is a task of its own, so its enter line is
        // not certain to be there until the worker has settled.
        settle();
        // Absorbed by the splitting or the compression, or reported and
        // followed by the disable; never an exception out of the task.
        if (traced(Level::kError, outOfMemory)) {
          ++disables;
          const std::vector<std::string> verbose = lines(Level::kVerbose);
          EXPECT_TRUE(std::any_of(verbose.begin(), verbose.end(), [](const std::string& line) {
            return line.rfind("Blocker::scheduledDisable - enter", 0) == 0;
          }));
        }
        // No other error line is accepted. A failure that is absorbed leaves none at all.
        for (const std::string& line : lines(Level::kError)) {
          EXPECT_TRUE(line == outOfMemory) << line;
        }
        // Each run is judged by its own lines; a report left in the capture would be counted again
        // for the next run.
        TraceCapture::instance().clear();
      },
      [&](const std::function<void()>& run) { onWorker(run); });
  // Most allocations are made while a list is read or compressed, which
  // absorb a failure; the steps before them still report one.
  EXPECT_GE(disables, 3);
  // With memory to spare again, the update comes out whole; entries filed
  // uncompressed by runs whose compression failed are stale now.
  update(black.c_str(), grey.c_str(), exclusion.c_str(), forwarding.c_str());
  Flags listed;
  for (const auto& [text, bits] : flags()) {
    if ((bits & kStale) == 0) listed[text] = bits;
  }
  EXPECT_EQ((Flags{{"192.0.2.0/24", 0},
                   {"192.0.2.7/32", kRouteWanted | kForwarded},
                   {"198.51.100.1/32", kBlacklisted},
                   {"198.51.100.2/31", kBlacklisted},
                   {"2001:db8::1/128", 0}}),
            listed);
}

}  // namespace
}  // namespace ostra::testing
