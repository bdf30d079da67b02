#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addresses/IpAddressRecord.h"

namespace ostra {
namespace {

constexpr char kNotice[] = "still have to deal with ipv6 prefix...";

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int k = 0; k < times; ++k) result += text;
  return result;
}

// For a refused text the fields after ok are not looked at, so those rows hold zeros and a null
// pointer.
struct ParseCase {
  const char* text;
  bool ok;
  uint16_t family;
  uint32_t address;       // IPv4, host order
  uint32_t maskOrLength;  // IPv4 mask (parseAddress) or length (parseCidr); IPv6 length
  const char* canonical;  // formatAddress or formatCidr of the record
};

// Reads each case with `parse` (the IPv6 notice on standard output included)
// and writes the record back with `format`, over text already there.
void expectReadAndWritten(std::span<const ParseCase> cases,
                          bool (*parse)(std::string_view, IpAddressRecord&),
                          bool (*format)(const IpAddressRecord&, std::string&)) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddressRecord record;
    ::testing::internal::CaptureStdout();
    const bool ok = parse(c.text, record);
    // The capture ends before the first assertion, because a failing ASSERT returns at once and
    // would leave the capture open for the next test.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(c.ok, ok);
    // A refused text must print nothing, even if its address part is valid IPv6, as in
    // "2001:db8::/129".
    EXPECT_EQ(c.ok && c.family == kAfInet6 ? kNotice : "", out);
    if (!ok) continue;
    EXPECT_EQ(c.family, record.family);
    if (c.family == kAfInet) {
      EXPECT_EQ(c.address, record.v4.addr);
      EXPECT_EQ(c.maskOrLength, record.v4.mask);
    } else {
      // The IPv6 address bytes are not compared here; a wrong one shows up in the written text
      // below.
      EXPECT_EQ(c.maskOrLength, record.v6.prefixLength);
    }
    // Starting from a text that is not empty shows that the writer replaces it instead of
    // appending.
    std::string text = "left over";
    ASSERT_TRUE(format(record, text));
    EXPECT_EQ(c.canonical, text);
  }
}

TEST(IpAddressRecordTest, ParseAddressReadsTheMaskForm) {
  const ParseCase cases[] = {
      {"192.0.2.7", true, kAfInet, 0xC0000207, 0xFFFFFFFF, "192.0.2.7/32"},
      {"192.0.2.7/24", true, kAfInet, 0xC0000207, 0xFFFFFF00, "192.0.2.7/24"},
      {"10.1.2.3/8", true, kAfInet, 0x0A010203, 0xFF000000, "10.1.2.3/8"},
      {"192.0.2.0/", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/0", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/-4", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/x", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/40", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/99999999999999", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/-99999999999999", true, kAfInet, 0xC0000200, 0xFFFFFFFF, "192.0.2.0/32"},
      {"192.0.2.0/ 24", true, kAfInet, 0xC0000200, 0xFFFFFF00, "192.0.2.0/24"},
      {"192.0.2.0/\t\n+24", true, kAfInet, 0xC0000200, 0xFFFFFF00, "192.0.2.0/24"},
      {"192.0.2.0/24abc", true, kAfInet, 0xC0000200, 0xFFFFFF00, "192.0.2.0/24"},
      {"192.0.2.0/24/8", true, kAfInet, 0xC0000200, 0xFFFFFF00, "192.0.2.0/24"},
      {"192.0.2.0/1", true, kAfInet, 0xC0000200, 0x80000000, "192.0.2.0/1"},
      {"0.0.0.0/31", true, kAfInet, 0, 0xFFFFFFFE, "0.0.0.0/31"},
      {"255.255.255.255", true, kAfInet, 0xFFFFFFFF, 0xFFFFFFFF, "255.255.255.255/32"},
      {"2001:db8::1", true, kAfInet6, 0, 128, "2001:db8::1/128"},
      {"2001:DB8:0:0:0:0:0:1/64", true, kAfInet6, 0, 64, "2001:db8::1/64"},
      {"2001:db8::/300", true, kAfInet6, 0, 128, "2001:db8::/128"},
      // As for IPv4, no prefix widens an entry to the whole address space.
      {"2001:db8::/0", true, kAfInet6, 0, 128, "2001:db8::/128"},
      {"::/0", true, kAfInet6, 0, 128, "::/128"},
      {"2001:db8::/x", true, kAfInet6, 0, 128, "2001:db8::/128"},
      {"2001:db8::/-1", true, kAfInet6, 0, 128, "2001:db8::/128"},
      {"2001:db8::/", true, kAfInet6, 0, 128, "2001:db8::/128"},
      // An IPv4 address in its v4-mapped IPv6 form is that IPv4 address.
      {"::ffff:203.0.113.9", true, kAfInet, 0xCB007109, 0xFFFFFFFF, "203.0.113.9/32"},
      {"::FFFF:CB00:7109", true, kAfInet, 0xCB007109, 0xFFFFFFFF, "203.0.113.9/32"},
      {"0:0:0:0:0:ffff:192.0.2.1/120", true, kAfInet, 0xC0000201, 0xFFFFFF00, "192.0.2.1/24"},
      {"::ffff:192.0.2.1/128", true, kAfInet, 0xC0000201, 0xFFFFFFFF, "192.0.2.1/32"},
      {"::ffff:192.0.2.1/97", true, kAfInet, 0xC0000201, 0x80000000, "192.0.2.1/1"},
      {"::ffff:192.0.2.1/96", true, kAfInet, 0xC0000201, 0xFFFFFFFF, "192.0.2.1/32"},
      {"::ffff:192.0.2.1/0", true, kAfInet, 0xC0000201, 0xFFFFFFFF, "192.0.2.1/32"},
      {"::ffff:192.0.2.1/300", true, kAfInet, 0xC0000201, 0xFFFFFFFF, "192.0.2.1/32"},
      {"::ffff:192.0.2.1/x", true, kAfInet, 0xC0000201, 0xFFFFFFFF, "192.0.2.1/32"},
      // Under the mapped head's 96 bits it names more than IPv4 addresses.
      {"::ffff:192.0.2.1/95", true, kAfInet6, 0, 95, "::ffff:192.0.2.1/95"},
      // Other embeddings of IPv4 are IPv6 addresses of their own.
      {"::192.0.2.1", true, kAfInet6, 0, 128, "::192.0.2.1/128"},
      {"::ffff:0:192.0.2.1", true, kAfInet6, 0, 128, "::ffff:0:c000:201/128"},
      {"64:ff9b::192.0.2.1", true, kAfInet6, 0, 128, "64:ff9b::c000:201/128"},
      {"example.com", false, 0, 0, 0, nullptr},
      {"localhost/24", false, 0, 0, 0, nullptr},
      {"", false, 0, 0, 0, nullptr},
      {"/24", false, 0, 0, 0, nullptr},
      {"/", false, 0, 0, 0, nullptr},
      {"1.2/24", false, 0, 0, 0, nullptr},  // legacy form: resolver yes, inet_pton no
      {"127.1", false, 0, 0, 0, nullptr},
      {"fe80::1%1", false, 0, 0, 0, nullptr},   // a scope: resolver yes, inet_pton no
      {"192.0.2.7 ", false, 0, 0, 0, nullptr},  // nothing is trimmed
      {"192.0.2.7\r", false, 0, 0, 0, nullptr},
      {"192.0.2.07", false, 0, 0, 0, nullptr},
  };
  expectReadAndWritten(cases, parseAddress, formatAddress);
}

TEST(IpAddressRecordTest, ParseCidrReadsTheLengthForm) {
  const ParseCase cases[] = {
      {"198.51.100.0/24", true, kAfInet, 0xC6336400, 24, "198.51.100.0/24"},
      {"198.51.100.7", true, kAfInet, 0xC6336407, 32, "198.51.100.7/32"},
      {"198.51.100.7/", true, kAfInet, 0xC6336407, 32, "198.51.100.7/32"},
      {"198.51.100.0/0", true, kAfInet, 0xC6336400, 0, "198.51.100.0"},
      {"198.51.100.0/x", true, kAfInet, 0xC6336400, 0, "198.51.100.0"},
      {"198.51.100.0/ 8x", true, kAfInet, 0xC6336400, 8, "198.51.100.0/8"},
      {"198.51.100.0/32", true, kAfInet, 0xC6336400, 32, "198.51.100.0/32"},
      {"198.51.100.0/33", false, 0, 0, 0, nullptr},
      {"198.51.100.0/-1", false, 0, 0, 0, nullptr},
      {"2001:db8::/32", true, kAfInet6, 0, 32, "2001:db8::/32"},
      {"2001:db8::", true, kAfInet6, 0, 128, "2001:db8::/128"},
      {"2001:db8::/0", true, kAfInet6, 0, 0, "2001:db8::"},
      {"2001:db8::/129", false, 0, 0, 0, nullptr},
      {"2001:db8::/-1", false, 0, 0, 0, nullptr},
      {"::ffff:198.51.100.0/120", true, kAfInet, 0xC6336400, 24, "198.51.100.0/24"},
      {"::ffff:198.51.100.7", true, kAfInet, 0xC6336407, 32, "198.51.100.7/32"},
      {"::ffff:198.51.100.0/96", true, kAfInet, 0xC6336400, 0, "198.51.100.0"},
      {"::ffff:198.51.100.0/129", false, 0, 0, 0, nullptr},
      {"::ffff:198.51.100.0/-1", false, 0, 0, 0, nullptr},
      {"::ffff:198.51.100.0/80", true, kAfInet6, 0, 80, "::ffff:198.51.100.0/80"},
      {"host.example", false, 0, 0, 0, nullptr},
      {"", false, 0, 0, 0, nullptr},
  };
  expectReadAndWritten(cases, parseCidr, formatCidr);
}

TEST(IpAddressRecordTest, EachAcceptedIpv6AddressWritesTheNoticeOnce) {
  IpAddressRecord record;
  ::testing::internal::CaptureStdout();
  parseAddress("2001:db8::1", record);
  parseAddress("2001:db8::2/64", record);
  parseCidr("2001:db8::/32", record);
  parseCidr("2001:db8::/200", record);  // refused: no notice
  parseAddress("192.0.2.1", record);
  // Three of the five calls count: the two IPv6 addresses and the /32 prefix. The IPv4 address
  // prints nothing.
  EXPECT_EQ(repeated(kNotice, 3), ::testing::internal::GetCapturedStdout());
}

TEST(IpAddressRecordTest, FormatRefusesOtherFamiliesAndEmptiesTheText) {
  IpAddressRecord record;
  // Neither of the two known families. Both writers must then report failure and still clear the
  // text, so a caller that ignores the result does not go on with the old one.
  record.family = 17;
  std::string text = "old";
  EXPECT_FALSE(formatAddress(record, text));
  EXPECT_EQ("", text);
  text = "old";
  EXPECT_FALSE(formatCidr(record, text));
  EXPECT_EQ("", text);

  // A mask of 0 gets no suffix; the length of a mask is its number of doublings.
  record.family = kAfInet;
  record.v4.addr = 0x0A000000;
  record.v4.mask = 0;
  ASSERT_TRUE(formatAddress(record, text));
  EXPECT_EQ("10.0.0.0", text);
  EXPECT_EQ(0u, prefixLengthOfMask(0));
  EXPECT_EQ(8u, prefixLengthOfMask(0xFF000000));
  EXPECT_EQ(32u, prefixLengthOfMask(0xFFFFFFFF));
  // Doubling 0x80000000 once in 32 bits gives 0, hence length 1; 0xFF000000 takes eight doublings.
  EXPECT_EQ(1u, prefixLengthOfMask(0x80000000));
}

TEST(IpAddressRecordTest, CanonicalIpv6TextIsWhatInetNtopPrints) {
  const char* const texts[] = {"::",
                               "::1",
                               "1::",
                               "::ffff:1.2.3.4",
                               "::1.2.3.4",
                               "0:0:0:0:0:1:0:0",
                               "1:0:0:2:0:0:0:3",
                               "1:0:0:2:0:0:3:4",
                               "0:1:0:0:0:0:0:0",
                               "abcd:EF01::",
                               "::ffff:0:1.2.3.4",
                               "::0:1.2.3.4"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    uint8_t bytes[16];
    ASSERT_EQ(1, inet_pton(AF_INET6, text, bytes));
    char expected[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, expected, sizeof expected);
    // Made from the bytes: a v4-mapped text reads as IPv4, but a route of
    // the machine may still name such an IPv6 prefix.
    IpAddressRecord record;
    record.family = kAfInet6;
    std::memcpy(record.v6.addr, bytes, 16);
    record.v6.prefixLength = 128;
    std::string canonical;
    ASSERT_TRUE(formatAddress(record, canonical));
    EXPECT_EQ(std::string(expected) + "/128", canonical);
  }
}

// Reads with the mask form and hides the notice. A "/0" therefore comes out as a single host, and
// tests that need a zero mask or length must set it by hand.
IpAddressRecord parsed(const char* text) {
  IpAddressRecord record;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(parseAddress(text, record)) << text;
  ::testing::internal::GetCapturedStdout();
  return record;
}

TEST(IpAddressRecordTest, IsInAnyNetworkTestsOnlyTheAddress) {
  const std::vector<IpAddressRecord> excluded = {parsed("255.0.0.0/8")};
  const std::vector<IpAddressRecord> v6 = {parsed("2001:db8:8000::/33"), parsed("fe80::/10")};
  struct Case {
    const char* text;
    // Points to one of the two local vectors above, which outlive the table.
    const std::vector<IpAddressRecord>* networks;
    bool inside;
  } cases[] = {
      {"255.255.255.255", &excluded, true},
      {"255.0.0.0/1", &excluded, true},
      {"254.255.255.255", &excluded, false},
      {"ff00::", &excluded, false},
      {"2001:db8:8000::1", &v6, true},
      {"2001:db8:ffff::/16", &v6, true},
      {"2001:db8:7fff::1", &v6, false},
      {"fe80::1", &v6, true},
      {"febf::1", &v6, true},
      {"fec0::1", &v6, false},
      {"255.255.255.255", &v6, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, isInAnyNetwork(parsed(c.text), *c.networks)) << c.text;
  }
  // With no networks to test against, nothing is inside.
  EXPECT_FALSE(isInAnyNetwork(parsed("255.1.1.1"), {}));
  IpAddressRecord everything;
  everything.family = kAfInet6;
  // With length 0 no address bit is compared, so every IPv6 address is inside. Set by hand, since
  // reading "::/0" would give 128.
  everything.v6.prefixLength = 0;
  EXPECT_TRUE(isInAnyNetwork(parsed("2001:db8::1"), {everything}));
}

TEST(IpAddressRecordTest, ConvertsToAndFromRoutePrefixes) {
  IpAddressPrefix prefix;
  toIpAddressPrefix(parsed("10.0.0.0/8"), prefix);
  EXPECT_EQ(kAfInet, prefix.prefix.family);
  EXPECT_EQ(8, prefix.prefixLength);
  const uint8_t ten[4] = {10, 0, 0, 0};
  // The prefix holds its address as bytes in network order, while the record holds a number in
  // host order: 0x0A000000 becomes 10, 0, 0, 0.
  EXPECT_EQ(0, std::memcmp(ten, prefix.prefix.ipv4, 4));

  IpAddressRecord zeroMask = parsed("10.1.2.3");
  // A zero mask must become length 0 and not the 32 that the text form would give it.
  zeroMask.v4.mask = 0;
  IpAddressPrefix zero;
  toIpAddressPrefix(zeroMask, zero);
  EXPECT_EQ(0, zero.prefixLength);

  IpAddressPrefix v6;
  toIpAddressPrefix(parsed("2001:db8::/48"), v6);
  EXPECT_EQ(kAfInet6, v6.prefix.family);
  EXPECT_EQ(48, v6.prefixLength);
  EXPECT_EQ(0x20, v6.prefix.ipv6[0]);
  // The groups 2001:0db8 are the bytes 20 01 0d b8, so this is the fourth one.
  EXPECT_EQ(0xb8, v6.prefix.ipv6[3]);

  // The default destination reads with the all-ones mask, like a /0 line.
  IpAddressPrefix defaultRoute;
  defaultRoute.prefix.family = kAfInet;
  IpAddressRecord record;
  // The way back is not symmetric: a zero mask converts to length 0, but length 0 converts to the
  // all-ones mask.
  fromIpAddressPrefix(defaultRoute, record);
  EXPECT_EQ(0xFFFFFFFFu, record.v4.mask);
  std::string text;
  ASSERT_TRUE(formatAddress(record, text));
  EXPECT_EQ("0.0.0.0/32", text);

  // Each text is already canonical, so going from text to record, prefix, record and text again
  // must return it unchanged. The set includes both the shortest length of 1 and the full length
  // of each family.
  const char* const roundTrips[] = {"192.0.2.0/24",  "192.0.2.7/32", "128.0.0.0/1",
                                    "2001:db8::/32", "::/1",         "fe80::1/128"};
  for (const char* original : roundTrips) {
    IpAddressPrefix converted;
    toIpAddressPrefix(parsed(original), converted);
    IpAddressRecord back;
    fromIpAddressPrefix(converted, back);
    ASSERT_TRUE(formatAddress(back, text));
    EXPECT_EQ(original, text);
    // A route to exactly such a prefix is the entry's route.
    text = "left over";
    ASSERT_TRUE(entryTextOfRoute(converted, text));
    EXPECT_EQ(original, text);
  }

  // Default routes, and lengths beyond the family's, are no entry's route,
  // though the mask form would read them as a single host.
  IpAddressPrefix v6Default;
  v6Default.prefix.family = kAfInet6;
  IpAddressPrefix v4TooLong;
  toIpAddressPrefix(parsed("192.0.2.7"), v4TooLong);
  // The lengths are set after the conversion because the reader would turn /33 or /129 into a
  // single host.
  v4TooLong.prefixLength = 33;
  IpAddressPrefix v6TooLong;
  toIpAddressPrefix(parsed("2001:db8::1"), v6TooLong);
  v6TooLong.prefixLength = 129;
  for (const IpAddressPrefix& none : {defaultRoute, v6Default, v4TooLong, v6TooLong}) {
    EXPECT_FALSE(entryTextOfRoute(none, text)) << int{none.prefixLength};
  }

  IpAddressPrefix other;
  other.prefix.family = 17;
  other.prefixLength = 5;
  fromIpAddressPrefix(other, record);
  EXPECT_EQ(17u, record.family);
  EXPECT_EQ(0u, record.v4.addr);
  // The record was last filled with an all-ones mask, so the zero shows that an unknown family
  // clears old values. The family number itself is carried over.
  EXPECT_EQ(0u, record.v4.mask);
}

TEST(IpAddressRecordTest, SplitAddressListKeepsEveryLineAsWritten) {
  const ExcludedLines none;
  // Keys: canonical texts, and lines that do not read as they are.
  const ExcludedLines excluded = {"192.0.2.1/32", "2001:db8::/48", "", "A"};
  struct Case {
    const char* text;
    const ExcludedLines* excluded;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb", &none, {"a", "b"}},
      {"a\nb\n", &none, {"a", "b"}},
      {"a\n\nb", &none, {"a", "", "b"}},
      {"", &none, {}},
      {"\n", &none, {""}},
      {"\n\n", &none, {"", ""}},
      // A carriage return that ends a line is not part of it; others stay.
      {"a\r\nb\r\n", &none, {"a", "b"}},
      {"a\r\nb\r", &none, {"a", "b"}},
      {"\r\n\r\r\na\rb\r\n", &none, {"", "\r", "a\rb"}},
      {" a \n\tb", &none, {" a ", "\tb"}},
      // A byte-order mark that starts the text is not part of its first line,
      // nor of the key by which it is excluded; anywhere else it stays.
      {"\xEF\xBB\xBF" "a\r\nb", &none, {"a", "b"}},
      {"\xEF\xBB\xBF", &none, {}},
      {"\xEF\xBB\xBF" "\n", &none, {""}},
      {"a\n\xEF\xBB\xBF" "b", &none, {"a", "\xEF\xBB\xBF" "b"}},
      {"\xEF\xBB\xBF" "\xEF\xBB\xBF" "a", &none, {"\xEF\xBB\xBF" "a"}},
      {"\xEF\xBB" "a", &none, {"\xEF\xBB" "a"}},
      {"\xEF\xBB\xBF" "192.0.2.1\n192.0.2.2", &excluded, {"192.0.2.2"}},
      {"a\na\n", &none, {"a", "a"}},
      {"192.0.2.1\n192.0.2.2\n192.0.2.1/32\n192.0.2.1/0", &excluded, {"192.0.2.2"}},
      {"192.0.2.1 \n 192.0.2.1\n192.0.2.1\r\n192.0.2.1/31",
       &excluded,
       {"192.0.2.1 ", " 192.0.2.1", "192.0.2.1/31"}},
      {"2001:DB8:0::/48\n2001:db8::/47\r\n", &excluded, {"2001:db8::/47"}},
      {"A\na\n\nb\r\n\r\n", &excluded, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(splitAddressList(c.text, lines, *c.excluded));
    // Reading a line for its key writes no IPv6 notice.
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.lines, lines);
  }
}

TEST(IpAddressRecordTest, LineKeyIsTheCanonicalTextOrTheLineItself) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7/32"},   {"192.0.2.7/32", "192.0.2.7/32"},
      {"192.0.2.7/0", "192.0.2.7/32"}, {"192.0.2.0/24", "192.0.2.0/24"},
      {"2001:DB8::", "2001:db8::/128"}, {"2001:db8::/0", "2001:db8::/128"},
      {"::ffff:192.0.2.7", "192.0.2.7/32"},
      {"192.0.2.7 ", "192.0.2.7 "},    {"example.com", "example.com"},
      {"", ""},
  };
  for (const auto& [line, key] : cases) {
    std::string text = "left over";
    ::testing::internal::CaptureStdout();
    lineKeyOf(line, text);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout()) << line;
    EXPECT_EQ(key, text) << line;
  }
}

TEST(IpAddressRecordTest, SplitAddressListAppendsAndRefusesNull) {
  std::vector<std::string> lines = {"kept"};
  EXPECT_FALSE(splitAddressList(nullptr, lines, {}));
  EXPECT_EQ(std::vector<std::string>{"kept"}, lines);

  ASSERT_TRUE(splitAddressList("x\ny", lines, {}));
  EXPECT_EQ((std::vector<std::string>{"kept", "x", "y"}), lines);
}

}  // namespace
}  // namespace ostra
