/*
 * Finds the closest of a set of names by measuring the edit distance from the typed word to each
 * of them. A name is a candidate only within the slips that its own length allows, and the
 * smallest distance among the candidates wins.
 */
#include "Suggest.h"

#include <algorithm>
#include <cctype>

namespace ostra::sim {

namespace {

// std::tolower is undefined for negative values other than EOF, which a plain char can hold, hence
// the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits that turn one text into the other, a swap of neighbours counting as
// one (the optimal string alignment distance), case ignored.
size_t editDistance(std::string_view a, std::string_view b) {
  // Cell (i, j) holds the distance between the first i characters of `a` and the first j of `b`;
  // row 0 and column 0 are pure insertions or deletions.
  const size_t columns = b.size() + 1;
  std::vector<size_t> table((a.size() + 1) * columns);
  auto at = [&](size_t i, size_t j) -> size_t& { return table[i * columns + j]; };
  for (size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
      // For "lsit" and "list", cell (3, 3) takes cell (1, 1) plus 1 here, so the swap costs 1 and
      // not 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

size_t slipsAllowed(std::string_view name) {
  return name.size() <= 5 ? 1 : name.size() <= 8 ? 2 : 3;
}

}  // namespace

std::string nearestName(std::string_view word, const std::vector<std::string_view>& names) {
  std::string_view nearest;
  size_t best = 0;
  for (const std::string_view name : names) {
    const size_t distance = editDistance(word, name);
    // Filtered before the comparison, so a short name beyond its allowance cannot push out a
    // longer one at the same distance.
    if (distance > slipsAllowed(name)) continue;
    if (nearest.empty() || distance < best) {
      nearest = name;
      best = distance;
    }
  }
  return std::string(nearest);
}

// The leading space lets the result be appended directly to a message, whether or not a name was
// found.
std::string didYouMean(std::string_view word, const std::vector<std::string_view>& names) {
  const std::string nearest = nearestName(word, names);
  return nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
}

}  // namespace ostra::sim
