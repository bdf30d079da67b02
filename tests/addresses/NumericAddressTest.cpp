// The address readers and writers against the C library's own: inet_pton,
// inet_ntop and getaddrinfo with AI_NUMERICHOST, on hand-picked texts and on
// many generated ones, valid and invalid.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "addresses/IpAddressRecord.h"
#include "addresses/NumericAddress.h"

namespace ostra {
namespace {

// The family that getaddrinfo(AI_NUMERICHOST) gives the text, or 0.
uint16_t resolverFamily(const std::string& text) {
  addrinfo hints;
  // Zeroed hints place no limit on the family, so one call can answer for both IPv4 and IPv6.
  std::memset(&hints, 0, sizeof hints);
  // With this flag the resolver does no name lookup, so host names such as "localhost" fail
  // without touching the network.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &result) != 0) return 0;
  // The family must be read before the result list is freed.
  const int family = result->ai_family;
  freeaddrinfo(result);
  if (family == AF_INET) return kAfInet;
  if (family == AF_INET6) return kAfInet6;
  return 0;
}

// A scope that names an interface of this machine is taken by the resolver
// and not by the project's reader, which knows no interfaces.
bool namesLocalInterface(const std::string& text) {
  const size_t percent = text.find('%');
  // if_nametoindex returns 0 for a name that belongs to no interface. Without this test the
  // outcome would depend on the machine: a scope like "%x" is valid wherever an interface has that
  // name.
  return percent != std::string::npos && if_nametoindex(text.c_str() + percent + 1) != 0;
}

struct Acceptance {
  int ipv4 = 0;
  int ipv6 = 0;
  int resolverOnly = 0;  // forms the resolver takes and inet_pton refuses
};

// Compares three decisions on one text: strict IPv4, strict IPv6, and the family under the
// resolver's looser rules. Refusals must agree as well as acceptances, and the address bytes are
// compared after an acceptance.
void expectSameAsLibrary(const std::string& text, Acceptance* acceptance = nullptr) {
  SCOPED_TRACE("text: \"" + text + "\"");
  uint8_t expected4[4] = {};
  uint8_t actual4[4] = {};
  // Tested against 1 because inet_pton returns 0 for a malformed text and -1 for an unsupported
  // family, and -1 would count as true.
  const bool library4 = inet_pton(AF_INET, text.c_str(), expected4) == 1;
  ASSERT_EQ(library4, readIpv4(text, actual4));
  if (library4) {
    EXPECT_EQ(0, std::memcmp(expected4, actual4, 4));
  }
  uint8_t expected6[16] = {};
  uint8_t actual6[16] = {};
  const bool library6 = inet_pton(AF_INET6, text.c_str(), expected6) == 1;
  ASSERT_EQ(library6, readIpv6(text, actual6));
  if (library6) {
    EXPECT_EQ(0, std::memcmp(expected6, actual6, 16));
  }
  if (!namesLocalInterface(text)) {
    const uint16_t family = resolverFamily(text);
    EXPECT_EQ(family, addressFamilyOf(text));
    if (acceptance != nullptr) {
      acceptance->ipv4 += library4;
      acceptance->ipv6 += library6;
      acceptance->resolverOnly += family != 0 && !library4 && !library6;
    }
  }
}

// The parameter is a reference to an array of 16 bytes, so a buffer of another size does not
// compile.
void expectSameText(const uint8_t (&bytes)[16]) {
  char expected[INET6_ADDRSTRLEN];
  ASSERT_NE(nullptr, inet_ntop(AF_INET6, bytes, expected, sizeof expected));
  char actual[kIpv6TextSize];
  const size_t length = writeIpv6(bytes, actual);
  EXPECT_STREQ(expected, actual);
  // The returned length leaves out the terminating null, which the string comparison above relies
  // on.
  EXPECT_EQ(std::strlen(expected), length);
}

TEST(NumericAddressTest, HandPickedTextsReadAsTheLibraryReadsThem) {
  // Many texts come in pairs on either side of a limit. In the resolver's short forms the last
  // part fills the remaining bytes, so 4294967295 fits alone, 16777215 fits after one part and
  // 65535 after two, while one more is too large in each case. The scope numbers are tried at the
  // 32-bit limit too.
  const char* const texts[] = {
      "",
      "0.0.0.0",
      "255.255.255.255",
      "256.0.0.0",
      "1.2.3.4",
      "01.2.3.4",
      "1.2.3.04",
      "1.2.3.0",
      "1.2.3",
      "1.2",
      "1",
      "0x7f.1",
      "0x7f.0.0.1",
      "0X7F.0.0.1",
      "017.0.0.1",
      "08.0.0.1",
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.4\t",
      "1.2.3.-4",
      "1.2.3.+4",
      "4294967295",
      "4294967296",
      "0xffffffff",
      "0x100000000",
      "1.16777215",
      "1.16777216",
      "1.2.65535",
      "1.2.65536",
      "0x",
      "0x.1.2.3",
      "00",
      "0",
      "1.2.3.4/24",
      "::",
      ":::",
      "::1",
      "1::",
      "1:",
      ":1",
      "1::2::3",
      "::ffff:1.2.3.4",
      "::1.2.3.4",
      "::ffff:1.2.3",
      "1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7::",
      "::2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8::",
      "1::2:3:4:5:6:7",
      "1:2:3:4:5:6:1.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4",
      "1:2:3:4:5::1.2.3.4",
      "1:2:3:4:5:6::1.2.3.4",
      "::1.2.3.4:5",
      "12345::",
      "01234::",
      "0000:0000:0000:0000:0000:0000:0000:0000",
      "FFFF::",
      "fffg::",
      "2001:db8::1",
      "2001:db8::/32",
      "fe80::1%1",
      "fe80::1%4294967295",
      "fe80::1%4294967296",
      "fe80::1%",
      "fe80::1%x",
      "2001:db8::1%7",
      "2001:db8::1%07",
      "2001:db8::1%+7",
      "::%1",
      "1.2.3.4%1",
      "::ffff:01.2.3.4",
      "::ffff:256.2.3.4",
      "::ffff:0x1.2.3.4",
      "::a.b.c.d",
      ":: ",
      " ::",
      "localhost",
      "example.com",
      "1.2.3.4x",
      "1.2.3.4:80",
      "[::1]",
      "::1]",
  };
  for (const char* text : texts) expectSameAsLibrary(text);
}

TEST(NumericAddressTest, GeneratedTextsReadAsTheLibraryReadsThem) {
  std::mt19937 random(4711);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string alphabet = "0123456789abcdefABCDEFxX:.%/ -+g";

  // The return type is spelled out because the branch that returns a bare literal would otherwise
  // deduce a different type from the others.
  auto ipv4Part = [&]() -> std::string {
    switch (pick(8)) {
      case 0:
        // Up to 299, so some parts exceed the 255 that a byte can hold.
        return std::to_string(pick(300));
      case 1:
        // A leading zero means octal to the resolver and is refused by inet_pton; digits 8 and 9
        // make it invalid for both.
        return "0" + std::to_string(pick(300));
      case 2:
        return "0x" + std::string(1, "0123456789abcdefF"[pick(17)]);
      case 3:
        // Reaches just past 65535, the limit for a last part that fills two bytes.
        return std::to_string(pick(70000));
      case 4:
        return std::to_string(random());
      case 5:
        return "";
      default:
        return std::to_string(pick(256));
    }
  };
  auto ipv4Text = [&]() {
    std::string text;
    // One to five parts: four is the full form, fewer are the resolver's short forms, and five is
    // too many.
    const int parts = 1 + pick(5);
    for (int k = 0; k < parts; ++k) {
      if (k > 0) text += '.';
      text += ipv4Part();
    }
    return text;
  };
  auto ipv6Text = [&]() {
    uint8_t bytes[16] = {};
    // About two thirds of the bytes are zero, so that runs of zero groups, and with them "::", are
    // common.
    for (auto& byte : bytes) byte = pick(3) == 0 ? static_cast<uint8_t>(random()) : 0;
    if (pick(4) == 0) bytes[10] = bytes[11] = 0xFF;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    std::string result = text;
    // Mutations: a changed character, a dropped or doubled one, upper case,
    // a dotted tail, a leading zero, a scope.
    const int mutations = pick(3);
    // An erasure can empty the text, and the pick of a position below would then divide by zero.
    for (int m = 0; m < mutations && !result.empty(); ++m) {
      const size_t at = static_cast<size_t>(pick(static_cast<int>(result.size())));
      switch (pick(7)) {
        case 0:
          result[at] = alphabet[pick(static_cast<int>(alphabet.size()))];
          break;
        case 1:
          result.erase(at, 1);
          break;
        case 2:
          result.insert(at, 1, result[at]);
          break;
        case 3:
          result[at] = static_cast<char>(std::toupper(result[at]));
          break;
        case 4:
          result += ":" + ipv4Text();
          break;
        case 5:
          result.insert(at, "0");
          break;
        default:
          result += "%" + std::to_string(pick(20));
          break;
      }
    }
    return result;
  };
  auto randomText = [&]() {
    std::string text;
    // Up to 45 characters, the longest text that INET6_ADDRSTRLEN leaves room for beside the
    // terminating null.
    const int length = pick(46);
    for (int k = 0; k < length; ++k) text += alphabet[pick(static_cast<int>(alphabet.size()))];
    return text;
  };
  for (int round = 0; round < 60000; ++round) {
    // The three kinds of text take turns, so each gets 20000 of the rounds.
    switch (round % 3) {
      case 0:
        expectSameAsLibrary(ipv4Text());
        break;
      case 1:
        expectSameAsLibrary(ipv6Text());
        break;
      default:
        expectSameAsLibrary(randomText());
        break;
    }
    // A failing ASSERT in the helper returns from the helper alone. Without this check the loop
    // would run on and could repeat the same failure thousands of times.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(NumericAddressTest, TextsPrintAsTheLibraryPrintsThem) {
  // Every pattern of zero groups, with and without the IPv4-mapped marker.
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    for (int mapped = 0; mapped < 2; ++mapped) {
      uint8_t bytes[16] = {};
      for (int group = 0; group < 8; ++group) {
        // Bit g of the pattern makes group g nonzero, with value g + 1. Pattern 5 has bits 0 and 2
        // set and gives the groups 1, 0, 3 and then five zeros.
        if (pattern & (1u << group)) bytes[2 * group + 1] = static_cast<uint8_t>(group + 1);
      }
      // These two bytes are group 5 and overwrite what the pattern put there. The address is
      // IPv4-mapped if groups 0 to 4 are zero as well; the other patterns check that ffff in this
      // place alone does not bring out the dotted form.
      if (mapped) bytes[10] = bytes[11] = 0xFF;
      expectSameText(bytes);
    }
  }
  std::mt19937 random(815);
  for (int round = 0; round < 20000; ++round) {
    uint8_t bytes[16];
    for (auto& byte : bytes) byte = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0;
    expectSameText(bytes);
    uint8_t v4[4];
    // Without the bias towards zero used above, since IPv4 text has no shortened runs.
    for (auto& byte : v4) byte = static_cast<uint8_t>(random());
    char expected[INET_ADDRSTRLEN];
    char actual[kIpv4TextSize];
    inet_ntop(AF_INET, v4, expected, sizeof expected);
    writeIpv4(v4, actual);
    EXPECT_STREQ(expected, actual);
  }
}

}  // namespace
}  // namespace ostra
