/*
 * Checks the splitting of a scenario line into words and the joining of words into a line.
 * Splitting either fills the word list or fails with a message that names the column at fault.
 * Joining is tested as its inverse: what it writes must split into the same words again, so a
 * change to the quoting rules has to be made on both sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Words.h"

namespace ostra::sim {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(WordsTest, SplitsLines) {
  // Outside quotes a # starts a comment even in the middle of a word; inside them it is plain
  // text. A backslash escapes only a quote or another backslash within quotes, so \n stays two
  // characters and Windows paths need no doubling.
  const SplitCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"# a comment", {}},
      {"  # an indented comment", {}},
      {"connect 192.0.2.7", {"connect", "192.0.2.7"}},
      {"  enable\t7   none  \r", {"enable", "7", "none"}},
      {"connect 192.0.2.7 # why", {"connect", "192.0.2.7"}},
      {"echo a#b", {"echo", "a"}},
      {R"(expect trace event "two  words")", {"expect", "trace", "event", "two  words"}},
      {R"(disconnect "")", {"disconnect", ""}},
      {R"(echo "a # inside")", {"echo", "a # inside"}},
      {R"(echo "say \"hi\" \\ done")", {"echo", R"(say "hi" \ done)"}},
      {R"(echo "a\nb")", {"echo", R"(a\nb)"}},
      {R"(dial C:\pb\rasphone.pbk)", {"dial", R"(C:\pb\rasphone.pbk)"}},
      {R"(echo "x"# comment)", {"echo", "x"}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(splitWords(c.line, words, error)) << c.line << ": " << error;
    EXPECT_EQ(words, c.words) << c.line;
  }
}

struct BadCase {
  const char* line;
  const char* error;
};

TEST(WordsTest, RefusesBadQuotes) {
  // Columns count from 1: echo and the blank take five, so the opening quote is in column 6. In
  // the second case the backslash escapes the last quote, which leaves the word open.
  const BadCase cases[] = {
      {R"(echo "open)", "the quote in column 6 is not closed"},
      {R"(echo "ends in a backslash\")", "the quote in column 6 is not closed"},
      {R"(echo "a"b)", "a blank must follow the closing quote in column 8"},
      {R"(echo a"b")", "a quote in the middle of a word, column 7"},
  };
  for (const BadCase& c : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(splitWords(c.line, words, error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

TEST(WordsTest, JoinedWordsSplitBackIntoTheSameWords) {
  // These words would be lost or changed if written bare, such as the empty one, or a#b, which
  // would end at the #.
  const std::vector<std::vector<std::string>> cases = {
      {"connect", "192.0.2.7"},
      {"disconnect", ""},
      {"echo", "two words", "a#b", R"(say "hi")", R"(back\slash)", R"(\)", "tab\there"},
  };
  for (const auto& words : cases) {
    const std::string line = joinWords(words);
    std::vector<std::string> again;
    std::string error;
    ASSERT_TRUE(splitWords(line, again, error)) << line << ": " << error;
    EXPECT_EQ(again, words) << line;
  }
  EXPECT_EQ(joinWords({"connect", "192.0.2.7"}), "connect 192.0.2.7");
  // Quotes appear only where needed: the path stays bare despite its backslash.
  EXPECT_EQ(joinWords({"dial", R"(C:\pb)", ""}), R"(dial C:\pb "")");
}

}  // namespace
}  // namespace ostra::sim
