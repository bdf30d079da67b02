#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "addresses/CanonicalText.h"

namespace ostra {
namespace {

std::vector<std::string> sampleTexts() {
  std::vector<std::string> texts = {
      "",          "0.0.0.0/1",       "1.2.3.4/32",     "1.2.3.40/32",  "1.2.3.4/4",
      "1.2.3.4/3", "10.0.0.0/8",      "100.0.0.0/8",    "2.0.0.0/8",    "255.255.255.255/32",
      "9.9.9.9/9", "2001:db8::/32",   "2001:db8::1/128", "1::/16",      "::ffff:1.2.3.4/128",
      // Not canonical IPv4 texts: held as texts, ordered as texts.
      "1.2.3.4",   "1.2.3.4/0",       "1.2.3.4/33",     "01.2.3.4/32",  "1.2.3.4/032",
      "1.2.3/8",   "1.2.3.4/32 ",     "256.1.1.1/8",    "1.2.3.4/",     "x",
  };
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int k = 0; k < 400; ++k) {
    std::string text;
    for (int octet = 0; octet < 4; ++octet) {
      // Every third text draws its octets from 0 to 11, which makes shared beginnings such as 1,
      // 10 and 11 frequent.
      text += std::to_string(random() % (k % 3 == 0 ? 12 : 256));
      text += octet < 3 ? "." : "/";
    }
    // Gives 1 to 32, never 0, as the list above counts "/0" among the texts that are not
    // canonical.
    text += std::to_string(1 + random() % 32);
    texts.push_back(text);
  }
  return texts;
}

// Keys compare, and read back, exactly as their texts do, whichever way a
// key holds its text.
TEST(CanonicalTextTest, KeysOrderAsTheirTexts) {
  const std::vector<std::string> texts = sampleTexts();
  for (const std::string& a : texts) {
    const CanonicalText key(a);
    EXPECT_EQ(a, key.text());
    const CanonicalText copy = key;
    EXPECT_EQ(key, copy);
    for (const std::string& b : texts) {
      SCOPED_TRACE(a + " | " + b);
      const CanonicalText other(b);
      EXPECT_EQ(a < b, key < other);
      EXPECT_EQ(a == b, key == other);
      EXPECT_EQ(a < b, key < b);
      EXPECT_EQ(a == b, key == b);
    }
  }
  std::vector<CanonicalText> keys(texts.begin(), texts.end());
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end());
  // Compared by position; duplicates do no harm, since equal texts are interchangeable.
  for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(sorted[k], keys[k].text());
}

TEST(CanonicalTextTest, AssignmentKeepsItsOwnCopy) {
  CanonicalText v6("2001:db8::1/128");
  CanonicalText v4("192.0.2.0/24");
  {
    CanonicalText other("2001:db8::2/128");
    v6 = other;
    v4 = other;
  }
  EXPECT_EQ("2001:db8::2/128", v6.text());
  EXPECT_EQ("2001:db8::2/128", v4.text());
  v6 = CanonicalText("198.51.100.7/32");
  EXPECT_EQ("198.51.100.7/32", v6.text());
  // Through a reference: clang refuses to compile a plain self-assignment.
  const CanonicalText& itself = v6;
  v6 = itself;
  EXPECT_EQ("198.51.100.7/32", v6.text());
}

}  // namespace
}  // namespace ostra
