// "Did you mean": the name that a misspelt word most likely meant.
#ifndef OSTRA_TOOLS_OSTRASIM_SUGGEST_H_
#define OSTRA_TOOLS_OSTRASIM_SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace ostra::sim {

// The name nearest to `word`, ignoring case, when it is near enough to be a
// slip of the keys: a few letters left out, added, changed or swapped (one
// for a name of up to five letters, two up to eight, else three). The first
// of the nearest in `names` order; "" when none is that near.
std::string nearestName(std::string_view word, const std::vector<std::string_view>& names);

// " (did you mean 'NAME'?)", or "" when no name is near.
std::string didYouMean(std::string_view word, const std::vector<std::string_view>& names);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_SUGGEST_H_
