// Reproducible address lists for the benchmarks: IPv4 addresses in runs of
// neighbours with a few holes, in shuffled order, so that the compression
// has siblings to merge at every length.
#ifndef OSTRA_BENCH_CLUSTEREDADDRESSES_H_
#define OSTRA_BENCH_CLUSTEREDADDRESSES_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ostra::bench {

inline std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

inline std::vector<std::string> clusteredAddresses(size_t count, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  lines.reserve(count);
  while (lines.size() < count) {
    // Clusters start on 1.0.0.0 .. 223.255.255.255, below 255.0.0.0/8.
    const uint32_t start = 0x01000000u + static_cast<uint32_t>(random() % 0xDF000000u);
    const uint32_t length = 1 + static_cast<uint32_t>(random() % 256);
    for (uint32_t k = 0; k < length && lines.size() < count; ++k) {
      if (random() % 10 != 0) lines.push_back(dotted(start + k));
    }
  }
  std::shuffle(lines.begin(), lines.end(), random);
  return lines;
}

}  // namespace ostra::bench

#endif  // OSTRA_BENCH_CLUSTEREDADDRESSES_H_
