#include <gtest/gtest.h>

#include <string>

#include "Wide.h"

namespace ostra::sim {
namespace {

TEST(WideTest, ConvertsUtf16ToUtf8) {
  EXPECT_EQ(toUtf8(nullptr), "");
  EXPECT_EQ(toUtf8(u""), "");
  EXPECT_EQ(toUtf8(u"route for 192.0.2.7/32"), "route for 192.0.2.7/32");
  EXPECT_EQ(toUtf8(u"B\u00fcro \u20ac"), "B\xc3\xbcro \xe2\x82\xac");
  EXPECT_EQ(toUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  // A surrogate without its partner cannot be written as UTF-8.
  const char16_t lonely[] = {u'a', 0xD83D, u'b', 0xDE00, 0};
  EXPECT_EQ(toUtf8(lonely),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
}

TEST(WideTest, ConvertsUtf8ToUtf16) {
  EXPECT_EQ(toUtf16(""), u"");
  EXPECT_EQ(toUtf16("Office"), u"Office");
  EXPECT_EQ(toUtf16("B\xc3\xbcro \xe2\x82\xac"), u"B\u00fcro \u20ac");
  EXPECT_EQ(toUtf16("\xf0\x9f\x98\x80"), u"\U0001F600");
  struct Case {
    const char* text;
    const char16_t* wide;
  };
  const Case bad[] = {
      {"\xc3", u"\ufffd"},  // cut short
      {"\xc3"
       "a",
       u"\ufffda"},                     // continuation missing
      {"\xc0\xaf", u"\ufffd"},          // overlong
      {"\xed\xa0\x80", u"\ufffd"},      // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd"},  // beyond U+10FFFF
      {"\x80"
       "x",
       u"\ufffdx"},  // a stray continuation byte
  };
  for (const Case& c : bad) EXPECT_EQ(toUtf16(c.text), c.wide) << c.text;
}

}  // namespace
}  // namespace ostra::sim
