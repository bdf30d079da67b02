/*
 * Pins down how the words of a scenario become values, and which near misses are refused. The
 * readers return whether the entire text was acceptable and hand the value back through a
 * reference, so the tests check the two separately. Names must match in case, and numbers that
 * don't fit are refused instead of wrapping. The network checks work on text alone: isNetwork
 * judges it, and withPrefixLength completes it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Values.h"
#include "ostra/ostra.h"

namespace ostra::sim {
namespace {

TEST(ValuesTest, ReadsNumbers) {
  uint32_t value = 0;
  EXPECT_TRUE(readNumber("0", value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(readNumber("4294967295", value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // Hexadecimal needs the 0x prefix: 2*256 + 11*16 + 3 = 691.
  EXPECT_TRUE(readNumber("0x2b3", value));
  EXPECT_EQ(value, 691u);
  // 4294967296 is one more than 32 bits hold and must not come back as 0. Signs, spaces, trailing
  // letters and a bare 0x are refused as well.
  for (const char* bad : {"", "-1", "+1", "4294967296", "7a", " 7", "0x", "0xg", "seven"}) {
    EXPECT_FALSE(readNumber(bad, value)) << bad;
  }
  // The 64-bit form has its own limit, again tested at the last value that fits and the one after
  // it.
  uint64_t wide = 0;
  EXPECT_TRUE(readNumber("18446744073709551615", wide));
  EXPECT_EQ(wide, UINT64_MAX);
  EXPECT_FALSE(readNumber("18446744073709551616", wide));
}

TEST(ValuesTest, ReadsInterfaceIndexesAndFamilies) {
  uint32_t value = 0;
  EXPECT_TRUE(readInterfaceIndex("none", value));
  EXPECT_EQ(value, OSTRA_NO_INTERFACE);
  EXPECT_TRUE(readInterfaceIndex("7", value));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(readInterfaceIndex("None", value));
  EXPECT_TRUE(readFamily("v4", value));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(readFamily("v6", value));
  EXPECT_EQ(value, 23u);
  // Any other family is passed on, so that a scenario can try what the
  // library does with it.
  EXPECT_TRUE(readFamily("24", value));
  EXPECT_EQ(value, 24u);
  EXPECT_FALSE(readFamily("ipv4", value));
}

TEST(ValuesTest, ReadsDurationsWithTheirUnit) {
  struct Case {
    const char* text;
    uint64_t milliseconds;
  };
  // Results are in milliseconds: 21s is 21 * 1000 and 2min is 2 * 60 * 1000.
  const Case good[] = {{"0ms", 0}, {"250ms", 250}, {"21s", 21000}, {"2min", 120000}};
  for (const Case& c : good) {
    // Starts at 1 so that the "0ms" case proves a zero was really written.
    uint64_t milliseconds = 1;
    EXPECT_TRUE(readDuration(c.text, milliseconds)) << c.text;
    EXPECT_EQ(milliseconds, c.milliseconds) << c.text;
  }
  uint64_t milliseconds;
  // The unit is required, even for plain numbers. The last text fits in 64 bits as a number and
  // overflows only when multiplied by 1000 for its unit.
  for (const char* bad :
       {"20", "s", "ms", "-1s", "1.5s", "0x10s", "20 s", "20h", "20sec", "18446744073709551615s"}) {
    EXPECT_FALSE(readDuration(bad, milliseconds)) << bad;
  }
}

TEST(ValuesTest, ReadsTraceLevelsAndDialStates) {
  Channel level;
  EXPECT_TRUE(readTraceLevel("verbose", level));
  EXPECT_EQ(level, Channel::kVerbose);
  EXPECT_TRUE(readTraceLevel("error", level));
  EXPECT_EQ(level, Channel::kError);
  EXPECT_FALSE(readTraceLevel("blocked", level));
  EXPECT_FALSE(readTraceLevel("Event", level));

  uint32_t state = 0;
  EXPECT_TRUE(readDialState("Connected", state));
  EXPECT_EQ(state, 0x2000u);
  EXPECT_TRUE(readDialState("Disconnected", state));
  EXPECT_EQ(state, 0x2001u);
  // A state may also be given by number, and dialStateName turns it back into a name. An unknown
  // number such as 999 yields an empty text, not null.
  EXPECT_TRUE(readDialState("14", state));
  EXPECT_STREQ(dialStateName(state), "Authenticated");
  EXPECT_STREQ(dialStateName(0), "OpenPort");
  EXPECT_STREQ(dialStateName(999), "");
  EXPECT_FALSE(readDialState("connected", state));
}

// What the machine reads as a destination or a network: an expectation of
// anything else is the scenario's error.
TEST(ValuesTest, TellsNetworksAsTheMachineReadsThem) {
  for (const char* network : {"192.0.2.7", "192.0.2.0/24", "0.0.0.0/0", "10.0.0.0/032",
                              "192.0.2.7/32", "2001:db8::1", "2001:db8::/32", "::/0",
                              "2001:db8::/128", "::ffff:192.0.2.1"}) {
    EXPECT_TRUE(isNetwork(network)) << network;
  }
  // The longest prefix depends on the family: /33 is too long for IPv4 and /129 for IPv6. A slash
  // must be followed by digits alone, and a length too big for 32 bits is refused too.
  for (const char* text : {"", "/24", "1.2.3.4/99", "1.2.3.4/33", "2001:db8::/129", "1.2.3.4/",
                           "1.2.3.4/-1", "1.2.3.4/+8", "1.2.3.4/8x", "1.2.3.4/ 8", "1.2.3", "1.2.3.04",
                           "example.com", "192.0.2.7 ", "fe80::1%1", "1.2.3.4/8/8",
                           "1.2.3.4/99999999999"}) {
    EXPECT_FALSE(isNetwork(text)) << text;
  }
}

// A bare address stands for a single host, so it gets its family's full length, 32 or 128; a text
// that already has a length comes back unchanged.
TEST(ValuesTest, AddsTheHostPrefixLength) {
  EXPECT_EQ(withPrefixLength("192.0.2.7"), "192.0.2.7/32");
  EXPECT_EQ(withPrefixLength("192.0.2.0/24"), "192.0.2.0/24");
  EXPECT_EQ(withPrefixLength("2001:db8::1"), "2001:db8::1/128");
  EXPECT_EQ(withPrefixLength("2001:db8::/32"), "2001:db8::/32");
}

}  // namespace
}  // namespace ostra::sim
