// splitAddressList against a plain reading of its rules: lines end at a line
// feed or at the end (or the NUL) of the text, nothing is trimmed, and lines
// equal to an excluded string are left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "addresses/IpAddressRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses how many of the first lines are also excluded.
  if (size == 0) return 0;
  const size_t excludedCount = data[0] % 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));

  std::vector<std::string> all;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    all.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ostra::ExcludedLines excluded;
  for (size_t k = 0; k < excludedCount && k < all.size(); ++k) excluded.insert(all[k]);
  std::vector<std::string> expected = {"kept"};
  for (const std::string& line : all) {
    if (excluded.count(line) == 0) expected.push_back(line);
  }

  std::vector<std::string> lines = {"kept"};
  if (!ostra::splitAddressList(text.c_str(), lines, excluded) || lines != expected ||
      lines.capacity() < 30000) {
    std::fprintf(stderr, "split differs for \"%s\"\n", text.c_str());
    std::abort();
  }
  return 0;
}
