/*
 * Table-driven checks of utf8FromUtf16: valid text must come out as the expected bytes, each
 * surrogate half without its partner as U+FFFD, and a NUL in the middle as an ordinary character.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "trace/Utf8.h"

namespace ostra {
namespace {

TEST(Utf8Test, WritesEachLengthOfSequence) {
  const struct {
    std::u16string_view wide;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"route 10.0.0.1", "route 10.0.0.1"},
      {u"\u00FC", "\xC3\xBC"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"a\u00FC\U0001F600z", "a\xC3\xBC\xF0\x9F\x98\x80z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.wide), c.utf8);
  }
}

TEST(Utf8Test, UnpairedSurrogateBecomesReplacementCharacter) {
  const char16_t highAlone[] = {u'a', 0xD83D, u'b'};
  const char16_t lowAlone[] = {u'a', 0xDE00, u'b'};
  const char16_t highAtEnd[] = {u'a', 0xD83D};
  const char16_t reversed[] = {0xDE00, 0xD83D};
  // The literal is split because 'b' is a hex digit: in one piece, \xBD would run on into it and
  // form a different escape.
  EXPECT_EQ(utf8FromUtf16({highAlone, 3}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8FromUtf16({lowAlone, 3}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8FromUtf16({highAtEnd, 2}), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8FromUtf16({reversed, 2}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Test, KeepsEmbeddedNul) {
  // Both lengths are given explicitly, since construction from a bare literal would stop at the
  // NUL and compare just "a".
  EXPECT_EQ(utf8FromUtf16(std::u16string_view(u"a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace ostra
