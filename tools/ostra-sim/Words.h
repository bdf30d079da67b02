// The words of one scenario line. Blanks separate words. A word in double
// quotes may hold blanks and '#', and may be empty; inside the quotes \" and
// \\ stand for a quote and a backslash (elsewhere a backslash is itself). A
// '#' outside quotes starts a comment that runs to the end of the line.
#ifndef OSTRA_TOOLS_OSTRASIM_WORDS_H_
#define OSTRA_TOOLS_OSTRASIM_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace ostra::sim {

// False, with `error` set and `words` unspecified, for an unclosed quote or a
// quote that runs into the next word.
bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& error);

// The words as one line that splitWords reads back into the same words:
// quoted where a word is empty or holds a blank, a quote or '#'.
std::string joinWords(const std::vector<std::string>& words);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_WORDS_H_
