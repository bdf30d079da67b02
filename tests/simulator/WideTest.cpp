#include <gtest/gtest.h>

#include <string>

#include "Wide.h"

namespace ostra::sim {
namespace {

// The conversion itself is the trace library's utf8FromUtf16 (Utf8Test);
// toUtf8 reads a terminated text, and null as empty.
TEST(WideTest, ToUtf8ReadsUpToTheTerminatorAndNullAsEmpty) {
  EXPECT_EQ(toUtf8(nullptr), "");
  EXPECT_EQ(toUtf8(u""), "");
  const char16_t text[] = {u'B', u'\u00fc', u'r', u'o', 0, u'x', 0};
  EXPECT_EQ(toUtf8(text), "B\xc3\xbcro");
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
