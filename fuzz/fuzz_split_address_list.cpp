// splitAddressList against a plain reading of its rules: lines end at a line
// feed or at the end (or the NUL) of the text, a byte-order mark that starts
// the text and a carriage return that ends a line are not part of a line,
// nothing else is trimmed, and lines whose key (the
// canonical text of an address, else the line itself) is excluded are left
// out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "addresses/IpAddressRecord.h"

namespace {

std::string keyOf(const std::string& line) {
  ostra::IpAddressRecord record;
  std::string canonical;
  if (ostra::parseAddress(line, record) && ostra::formatAddress(record, canonical)) {
    return canonical;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The notice for each IPv6 address read would flood the output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses how many of the first lines are also excluded.
  if (size == 0) return 0;
  const size_t excludedCount = data[0] % 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));

  std::vector<std::string> all;
  // A byte-order mark that starts the text is not part of its first line.
  for (size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    all.push_back(line);
    start = end + 1;
  }
  ostra::ExcludedLines excluded;
  for (size_t k = 0; k < excludedCount && k < all.size(); ++k) excluded.insert(keyOf(all[k]));
  std::vector<std::string> expected = {"kept"};
  for (const std::string& line : all) {
    if (excluded.count(keyOf(line)) == 0) expected.push_back(line);
  }

  std::vector<std::string> lines = {"kept"};
  if (!ostra::splitAddressList(text.c_str(), lines, excluded) || lines != expected ||
      lines.capacity() < 30000) {
    std::fprintf(stderr, "split differs for \"%s\"\n", text.c_str());
    std::abort();
  }
  return 0;
}
