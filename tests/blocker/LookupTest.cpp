// Lookups on the Blocker's table: the four ways of finding an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/BlockerTest.h"

namespace ostra::testing {
namespace {

// Fills a Blocker's tables with a few entries and checks what its lookups and decisions return for
// exact hits, near misses and boundary values. The bodies hand their queries to onWorker, since
// these lookups refuse other threads while a worker runs. Hits are compared by pointer, so an
// equal copy of an entry would not pass. Block rules and removal records are planted through
// BlockerInternals, without a filter in the engine.
IpAddressPrefix prefixOf(uint16_t family, const std::vector<uint8_t>& bytes, uint8_t length) {
  IpAddressPrefix prefix{};
  prefix.prefix.family = family;
  // The vector's length decides how much is copied, so it must hold 16 bytes for IPv6 and 4
  // otherwise. kAfUnspec takes the IPv4 branch.
  if (family == kAfInet6) {
    std::copy(bytes.begin(), bytes.end(), prefix.prefix.ipv6);
  } else {
    std::copy(bytes.begin(), bytes.end(), prefix.prefix.ipv4);
  }
  prefix.prefixLength = length;
  return prefix;
}

// Lets recordOf parse the text and takes the address bytes alone, so a prefix length plays no
// part. The text must be IPv6, because only the v6 part of the record is read.
Ipv6Bytes ipv6BytesOf(const std::string& text) {
  IpAddressRecord record = recordOf(text);
  Ipv6Bytes bytes;
  std::memcpy(bytes.data(), record.v6.addr, bytes.size());
  return bytes;
}

class LookupTest : public BlockerTest {
 protected:
  void SetUp() override {
    BlockerTest::SetUp();
    wide = addEntry("10.0.0.0/8");
    narrow = addEntry("10.0.0.0/16");
    host = addEntry("192.0.2.7");
    v6 = addEntry("2001:db8::/32");
    v6Host = addEntry("2001:db8::1");
  }

  std::shared_ptr<ManagedAddress> wide, narrow, host, v6, v6Host;
};

TEST_F(LookupTest, ByPrefixFindsOnlyTheExactCanonicalText) {
  onWorker([&] {
    std::shared_ptr<ManagedAddress> found;
    EXPECT_TRUE(blocker->findFilterEntry(prefixOf(kAfInet, {10, 0, 0, 0}, 8), found));
    EXPECT_EQ(wide, found);
    EXPECT_TRUE(blocker->findFilterEntry(prefixOf(kAfInet, {10, 0, 0, 0}, 16), found));
    EXPECT_EQ(narrow, found);
    EXPECT_TRUE(blocker->findFilterEntry(prefixOf(kAfInet, {192, 0, 2, 7}, 32), found));
    EXPECT_EQ(host, found);

    IpAddressPrefix v6Prefix{};
    toIpAddressPrefix(v6->address, v6Prefix);
    EXPECT_TRUE(blocker->findFilterEntry(v6Prefix, found));
    EXPECT_EQ(v6, found);

    // Wider, narrower and unknown prefixes find nothing and leave `found`
    // alone; so does a length of 0 (a default route) or one beyond the
    // family's, though the mask form reads both as a single host.
    for (const IpAddressPrefix& miss :
         {prefixOf(kAfInet, {10, 0, 0, 0}, 12), prefixOf(kAfInet, {10, 0, 0, 0}, 24),
          prefixOf(kAfInet, {192, 0, 2, 8}, 32), prefixOf(kAfUnspec, {0, 0, 0, 0}, 0),
          prefixOf(kAfInet, {192, 0, 2, 7}, 0), prefixOf(kAfInet, {192, 0, 2, 7}, 33),
          prefixOf(kAfInet6,
                   std::vector<uint8_t>(v6Host->address.v6.addr, v6Host->address.v6.addr + 16), 0),
          prefixOf(kAfInet6,
                   std::vector<uint8_t>(v6Host->address.v6.addr, v6Host->address.v6.addr + 16),
                   129)}) {
      found = wide;
      EXPECT_FALSE(blocker->findFilterEntry(miss, found));
      EXPECT_EQ(wide, found);
    }
  });
}

TEST_F(LookupTest, ByFilterIdFindsTheFirstEntryInKeyOrderAndNeverForZero) {
  onWorker([&] {
    std::shared_ptr<ManagedAddress> found;
    // Every entry has filterId 0, yet 0 names no block rule.
    EXPECT_FALSE(blocker->findFilterEntry(uint64_t{0}, found));
    EXPECT_EQ(nullptr, found);

    BlockerInternals::setBlockRule(*host, 77);
    BlockerInternals::setBlockRule(*narrow, 77);  // "10.0.0.0/16" sorts before "192.0.2.7/32"
    BlockerInternals::setBlockRule(*v6, 78);
    EXPECT_TRUE(blocker->findFilterEntry(uint64_t{77}, found));
    EXPECT_EQ(narrow, found);
    EXPECT_TRUE(blocker->findFilterEntry(uint64_t{78}, found));
    EXPECT_EQ(v6, found);
    EXPECT_FALSE(blocker->findFilterEntry(uint64_t{79}, found));
    for (auto* rule : {&host, &narrow, &v6}) BlockerInternals::setBlockRule(**rule, 0);
  });
}

TEST_F(LookupTest, ByIpv4AddressComparesTheAddressNotTheMask) {
  onWorker([&] {
    std::shared_ptr<ManagedAddress> found;
    // "10.0.0.0/16" sorts before "10.0.0.0/8"; both hold 10.0.0.0.
    EXPECT_TRUE(blocker->findFilterEntry(uint32_t{0x0A000000}, found));
    EXPECT_EQ(narrow, found);
    EXPECT_TRUE(blocker->findFilterEntry(uint32_t{0xC0000207}, found));
    EXPECT_EQ(host, found);
    found = nullptr;
    EXPECT_FALSE(blocker->findFilterEntry(uint32_t{0x0A000001}, found));
    EXPECT_EQ(nullptr, found);
  });
}

TEST_F(LookupTest, ByIpv6AddressComparesTheBytesNotThePrefixLength) {
  onWorker([&] {
    std::shared_ptr<ManagedAddress> found;
    EXPECT_TRUE(blocker->findFilterEntry(ipv6BytesOf("2001:db8::"), found));
    EXPECT_EQ(v6, found);
    EXPECT_TRUE(blocker->findFilterEntry(ipv6BytesOf("2001:db8::1"), found));
    EXPECT_EQ(v6Host, found);
    found = nullptr;
    EXPECT_FALSE(blocker->findFilterEntry(ipv6BytesOf("2001:db8::2"), found));
    // IPv4 entries are not IPv6 addresses, whatever their bytes.
    EXPECT_FALSE(blocker->findFilterEntry(Ipv6Bytes{10}, found));
    EXPECT_EQ(nullptr, found);
  });
}

}  // namespace
}  // namespace ostra::testing
