// compressCidrList: the lines that are not IPv4 come first, unchanged and in
// order; the blocks after them cover exactly the IPv4 addresses of the input,
// never one more, each block once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "addresses/CidrCompression.h"

namespace {

using Intervals = std::vector<std::pair<uint64_t, uint64_t>>;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool readIpv4(const std::string& line, ostra::IpAddressRecord& record) {
  return ostra::parseCidr(line, record) && record.family == ostra::kAfInet;
}

// Sorted disjoint closed intervals. A /0 block prints as its address alone
// and is read back as that address, so it stands for that address.
Intervals covered(const std::vector<std::string>& lines) {
  Intervals raw;
  ostra::IpAddressRecord record;
  for (const std::string& line : lines) {
    if (!readIpv4(line, record)) continue;
    const uint32_t length = record.v4.mask == 0 ? 32 : record.v4.mask;
    const uint64_t size = uint64_t{1} << (32 - length);
    const uint64_t start = record.v4.addr & ~(size - 1);
    raw.emplace_back(start, start + size - 1);
  }
  std::sort(raw.begin(), raw.end());
  Intervals merged;
  for (const auto& interval : raw) {
    if (!merged.empty() && interval.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, interval.second);
    } else {
      merged.push_back(interval);
    }
  }
  return merged;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The notice for each IPv6 address read would flood the output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> input;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    input.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> output;
  check(ostra::compressCidrList(input, output), "compression failed");
  check(output.size() <= input.size(), "output longer than input");

  std::vector<std::string> passThrough;
  ostra::IpAddressRecord record;
  for (const std::string& line : input) {
    if (!readIpv4(line, record)) passThrough.push_back(line);
  }
  check(output.size() >= passThrough.size() &&
            std::equal(passThrough.begin(), passThrough.end(), output.begin()),
        "pass-through lines not first and unchanged");
  std::vector<std::string> blocks(output.begin() + static_cast<long>(passThrough.size()),
                                  output.end());
  for (const std::string& block : blocks) check(readIpv4(block, record), "block is no IPv4");
  check(covered(input) == covered(blocks), "blocks cover other addresses than the input");
  std::sort(blocks.begin(), blocks.end());
  check(std::adjacent_find(blocks.begin(), blocks.end()) == blocks.end(), "block twice");
  return 0;
}
