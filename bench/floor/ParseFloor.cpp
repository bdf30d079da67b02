// The floor of compressing a list: reads the file and parses every line into
// its address and prefix length, nothing else, as `ostra-sim compress` reads
// and parses it (the same reader, parts and threads), and prints how many
// lines read as IPv4 blocks and a checksum of them, so that nothing is left
// out. bench/compare-compress times it beside the compression.
//
// Usage: ParseFloor FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "LineReader.h"
#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"

namespace {

// Parts are read side by side, each summed on its own cache line.
struct alignas(64) Sums {
  uint64_t blocks = 0;
  uint64_t checksum = 0;
  bool read = false;

  void add(const ostra::Ipv4Block& block) {
    ++blocks;
    checksum += uint64_t{block.address} << 6 | block.length;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ParseFloor FILE\n", stderr);
    return 2;
  }
  const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fprintf(stderr, "ParseFloor: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto parts = ostra::sim::FileParts::of(static_cast<size_t>(status.st_size),
                                               ostra::sim::readerThreads());
  std::vector<Sums> sums(parts.count);
  auto readPart = [&](size_t k) {
    ostra::sim::LineReader reader(file, parts.begin(k), parts.limit(k));
    ostra::IpAddressRecord record;
    sums[k].read = reader.forEachLine(
        [&](const ostra::Ipv4Block& block) {
          sums[k].add(block);
          return true;
        },
        [&](std::string_view line) {
          ostra::Ipv4Block block;
          if (ostra::readIpv4BlockQuickly(line, block)) {
            sums[k].add(block);
          } else if (ostra::parseCidr(line, record) && record.family == ostra::kAfInet) {
            sums[k].add(ostra::Ipv4Block{record.v4.addr, record.v4.mask});
          }
          return true;
        });
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < parts.count; ++k) threads.emplace_back(readPart, k);
  readPart(0);
  for (std::thread& thread : threads) thread.join();
  Sums total;
  for (const Sums& part : sums) {
    if (!part.read) {
      std::fprintf(stderr, "ParseFloor: cannot read %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    total.blocks += part.blocks;
    total.checksum += part.checksum;
  }
  std::printf("%llu blocks, checksum %llu\n", static_cast<unsigned long long>(total.blocks),
              static_cast<unsigned long long>(total.checksum));
  return 0;
}
