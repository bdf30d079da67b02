// Address lists that no host should send: a million lines of garbage, a line
// of a megabyte, carriage returns, binary bytes, hundreds of thousands of
// repeats. The update must complete and the system stay responsive; every
// line that reads is filed and blocked, and every other one is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/Reliability.h"
#include "support/BlockerFixture.h"

namespace ostra::testing {
namespace {

constexpr uint32_t kForwardV4 = 7;
constexpr uint32_t kForwardV6 = 9;

// Valid lines that go between the bad ones, and their canonical texts. No
// two are siblings, so the compression keeps them apart.
struct ValidLine {
  const char* line;
  const char* canonical;
};
constexpr ValidLine kValidLines[] = {
    {"192.0.2.7", "192.0.2.7/32"},          {"198.51.100.0/24", "198.51.100.0/24"},
    {"203.0.113.9", "203.0.113.9/32"},      {"10.1.0.0/16", "10.1.0.0/16"},
    {"2001:db8::5", "2001:db8::5/128"},     {"172.16.4.1", "172.16.4.1/32"},
    {"2001:db8:7::/48", "2001:db8:7::/48"}, {"100.64.0.3", "100.64.0.3/32"},
};

struct BadList {
  const char* name;
  std::string greylist;
  std::set<std::string> entries;  // what must be filed, exactly
};

std::set<std::string> validEntries() {
  std::set<std::string> entries;
  for (const ValidLine& valid : kValidLines) entries.insert(valid.canonical);
  return entries;
}

// `bad` lines with the valid lines spread among them.
std::string mixed(size_t badCount, const std::function<std::string(size_t)>& bad) {
  std::string text;
  const size_t every = badCount / std::size(kValidLines) + 1;
  size_t next = 0;
  for (size_t i = 0; i < badCount; ++i) {
    if (i % every == 0 && next < std::size(kValidLines)) {
      text += kValidLines[next++].line;
      text += '\n';
    }
    text += bad(i);
    text += '\n';
  }
  for (; next < std::size(kValidLines); ++next) text += std::string(kValidLines[next].line) + "\n";
  return text;
}

std::vector<BadList> badLists() {
  std::vector<BadList> lists;
  // Texts that look like addresses but are none, and plain noise.
  const char* const kGarbage[] = {"999.1.2.3",
                                  "1.2.3.4.5",
                                  "::::",
                                  "/24",
                                  "",
                                  "host.example",
                                  "192.0.2",
                                  "12345678901234567890",
                                  "1:2:3",
                                  " 192.0.2.1",
                                  "0x7f.1",
                                  "fe80::1%eth0",
                                  "192.0.2.1 /24"};
  lists.push_back({"a million lines of garbage",
                   mixed(1000000,
                         [&](size_t i) {
                           return i % 3 == 0 ? std::string(kGarbage[i % 13])
                                             : "garbage-" + std::to_string(i);
                         }),
                   validEntries()});

  BadList megabyte{"lines of a megabyte", "", validEntries()};
  megabyte.greylist = mixed(4, [](size_t i) {
    switch (i) {
      case 0:
        return std::string(1 << 20, 'A');
      case 1:
        return "192.0.2.99" + std::string(1 << 20, '9');
      case 2:
        // Reads: the prefix number is read as atoi reads it, saturated.
        return "192.0.2.128/" + std::string(1 << 20, '9');
      default:
        return std::string(1 << 20, ':');
    }
  });
  megabyte.entries.insert("192.0.2.128/32");
  lists.push_back(megabyte);

  // A carriage return that ends a line is not part of it, as a list saved on
  // Windows ends each line. Any other stays part of its line: an address alone
  // does not read with it, while a prefix number ends before it.
  BadList returns{"carriage returns", "", validEntries()};
  returns.greylist = mixed(6, [](size_t i) {
    const char* const kLines[] = {"192.0.2.77\r",      "192.0.2.64/26\r", "\r",
                                  "2001:db8:9::/48\r", "\r\r\r",          "203.0.113.200\r\r"};
    return std::string(kLines[i]);
  });
  returns.entries.insert("192.0.2.77/32");
  returns.entries.insert("192.0.2.64/26");
  returns.entries.insert("2001:db8:9::/48");
  lists.push_back(returns);

  // Bytes 1 to 255, line feeds among them; none of these lines reads as an
  // address (each holds a byte that no address text has).
  BadList binary{"binary bytes", "", validEntries()};
  std::mt19937 random(7);
  binary.greylist = mixed(20000, [&](size_t) {
    std::string line(1 + random() % 200, '\0');
    for (char& c : line) {
      c = static_cast<char>(1 + random() % 255);
      if (c == '\n') c = '\r';
    }
    line[random() % line.size()] = static_cast<char>(0x80 + random() % 0x80);
    return line;
  });
  lists.push_back(binary);

  BadList repeats{"300,000 repeated lines", "", validEntries()};
  repeats.greylist = mixed(
      300000, [](size_t i) { return std::string(i % 2 == 0 ? "192.0.2.200" : "192.0.2.200/32"); });
  repeats.entries.insert("192.0.2.200/32");
  lists.push_back(repeats);
  return lists;
}

std::string withoutLength(const std::string& canonical) {
  return canonical.substr(0, canonical.find('/'));
}

class BadInputTest : public BlockerFixture {
 protected:
  std::set<std::string> entryKeys() {
    std::set<std::string> keys;
    onWorker([&] {
      for (const auto& [key, entry] : BlockerInternals::entryTable(*blocker).entries())
        keys.insert(key);
    });
    return keys;
  }

  // The conditions of our block rules, "a.b.c.d/len".
  std::set<std::string> blockRules() {
    std::set<std::string> rules;
    std::istringstream lines(machine->listFilters());
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string id, layer, action, condition;
      fields >> id >> layer >> action >> condition;
      rules.insert(condition);
    }
    return rules;
  }
};

TEST_F(BadInputTest, TheUpdateCompletesFilesWhatReadsAndStaysResponsive) {
  onWorker([&] { BlockerInternals::enableRules(*blocker, kForwardV4, kForwardV6); });
  for (const BadList& list : badLists()) {
    SCOPED_TRACE(list.name);
    // The lists before are taken back, so that every address starts afresh.
    blocker->setAddressLists("", "", "", "");
    waitForPendingTasks(*blocker);
    ASSERT_EQ(std::set<std::string>{}, entryKeys());
    TraceCapture::instance().clear();
    {
      Watchdog watchdog(list.name, std::chrono::seconds(300));
      blocker->setAddressLists("", list.greylist.c_str(), "", "");
      waitForPendingTasks(*blocker);
    }
    // Every line was counted, read or not.
    const std::string counted =
        "greylist before cidr compression: " +
        std::to_string(std::count(list.greylist.begin(), list.greylist.end(), '\n')) + " entries,";
    const std::vector<std::string> notices = lines(Level::kNotice);
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                            [&](const std::string& line) { return line.rfind(counted, 0) == 0; }))
        << counted << " in " << ::testing::PrintToString(notices);
    EXPECT_EQ(list.entries, entryKeys());
    // Both families have a forwarding interface: every entry is blocked until
    // its first attempt routes it.
    EXPECT_EQ(list.entries, blockRules());
    EXPECT_EQ(std::vector<std::string>{}, lines(Level::kError));

    // Still responsive: a drop by one of the new rules routes its address.
    Watchdog watchdog(list.name, std::chrono::seconds(60));
    const std::string address = withoutLength(kValidLines[0].canonical);
    EXPECT_NE(0u, machine->connect(address));
    settle();
    EXPECT_EQ(kForwardV4, machine->routeInterface(address));
    EXPECT_EQ(0u, machine->connect(address));
  }
}

}  // namespace
}  // namespace ostra::testing
