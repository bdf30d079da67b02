#include "Compress.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"
#include "LibraryOutput.h"
#include "addresses/NumericAddress.h"

namespace ostra::sim {

namespace {

// glibc's largest mmap threshold on a 64-bit machine: 32 MiB.
constexpr int kMaxMmapThreshold = 32 << 20;

// The whole input. A regular file is mapped rather than copied; standard
// input and other files are read.
class InputText {
 public:
  InputText() = default;
  ~InputText() {
    if (mapped_ != nullptr) munmap(mapped_, mappedSize_);
  }
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  // False, with errno set, when the input cannot be read.
  bool load(const char* path) {
    if (std::strcmp(path, "-") == 0) return readAll(STDIN_FILENO);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    struct stat status;
    bool ok;
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      mappedSize_ = static_cast<size_t>(status.st_size);
      void* memory = mmap(nullptr, mappedSize_, PROT_READ, MAP_PRIVATE, file, 0);
      ok = memory != MAP_FAILED;
      if (ok) mapped_ = memory;
    } else {
      ok = readAll(file);
    }
    const int error = errno;
    close(file);
    errno = error;
    return ok;
  }

  std::string_view view() const {
    if (mapped_ != nullptr) return std::string_view(static_cast<const char*>(mapped_), mappedSize_);
    return read_;
  }

 private:
  bool readAll(int file) {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(file, buffer, sizeof buffer);
      if (got == 0) return true;
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      read_.append(buffer, static_cast<size_t>(got));
    }
  }

  void* mapped_ = nullptr;
  size_t mappedSize_ = 0;
  std::string read_;
};

// The lines of the list as splitAddressList reads them, as views into the
// text: a line ends at a line feed or at the end of the text, which a NUL
// ends too; a final line feed gives no empty line after it, and a carriage
// return that ends a line is not part of it.
std::vector<std::string_view> splitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t count = 1;
  for (const char c : text) count += c == '\n';
  std::vector<std::string_view> lines;
  lines.reserve(count);
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Sorts IPv4 keys (address above, prefix length 1..32 below) with three
// stable counting passes, by prefix length and then by the address's low and
// high halves: for the hundreds of thousands of blocks of a large list this
// takes a fraction of a comparison sort's time.
void sortIpv4Keys(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> sorted(keys.size());
  std::vector<size_t> starts;
  for (const auto& [shift, bits] : {std::pair{0, 6}, std::pair{32, 16}, std::pair{48, 16}}) {
    const uint64_t digitMask = (uint64_t{1} << bits) - 1;
    starts.assign(digitMask + 2, 0);
    for (const uint64_t key : keys) ++starts[((key >> shift) & digitMask) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    for (const uint64_t key : keys) sorted[starts[(key >> shift) & digitMask]++] = key;
    keys.swap(sorted);
  }
}

// Filed entries in the order of the output: IPv4 before IPv6, each by
// address and then prefix length. A key holds the whole record, and records
// and canonical texts map one to one, so equal keys are equal texts.
class FiledEntries {
 public:
  explicit FiledEntries(size_t expected) { ipv4_.reserve(expected); }

  void add(const IpAddressRecord& record) {
    if (record.family == kAfInet) {
      addIpv4(record.v4.addr, prefixLengthOfMask(record.v4.mask));
      return;
    }
    Ipv6Key key{};
    std::memcpy(key.address.data(), record.v6.addr, 16);
    key.length = record.v6.prefixLength;
    ipv6_.push_back(key);
  }

  // What reading the block's formatCidr text back gives: the text of a /0
  // block has no suffix, so it reads as its single address.
  void add(const Ipv4Block& block) {
    addIpv4(block.address, block.length == 0 ? 32 : block.length);
  }

  // One canonical text per line.
  std::string lines() {
    sortIpv4Keys(ipv4_);
    ipv4_.erase(std::unique(ipv4_.begin(), ipv4_.end()), ipv4_.end());
    std::sort(ipv6_.begin(), ipv6_.end());
    ipv6_.erase(std::unique(ipv6_.begin(), ipv6_.end()), ipv6_.end());
    std::string output;
    output.resize(ipv4_.size() * kMaxIpv4Line + ipv6_.size() * kMaxIpv6Line);
    char* end = output.data();
    for (const uint64_t key : ipv4_) end = appendIpv4(key, end);
    IpAddressRecord record;
    record.family = kAfInet6;
    std::string canonical;
    for (const Ipv6Key& key : ipv6_) {
      std::memcpy(record.v6.addr, key.address.data(), 16);
      record.v6.prefixLength = key.length;
      formatAddress(record, canonical);
      std::memcpy(end, canonical.data(), canonical.size());
      end += canonical.size();
      *end++ = '\n';
    }
    output.resize(static_cast<size_t>(end - output.data()));
    return output;
  }

 private:
  struct Ipv6Key {
    std::array<uint8_t, 16> address;
    uint8_t length;
    auto operator<=>(const Ipv6Key&) const = default;
  };

  // "255.255.255.255/32\n" and
  // "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255/128\n".
  static constexpr size_t kMaxIpv4Line = 19;
  static constexpr size_t kMaxIpv6Line = 50;

  // The length is 1..32, as every mask-form record has.
  void addIpv4(uint32_t address, uint32_t length) {
    ipv4_.push_back(uint64_t{address} << 32 | length);
  }

  // The canonical text of the key's record, as formatAddress writes it.
  static char* appendIpv4(uint64_t key, char* end) {
    const uint32_t address = static_cast<uint32_t>(key >> 32);
    const uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24),
                              static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    end += writeIpv4(bytes, end);
    *end++ = '/';
    end = std::to_chars(end, end + 2, static_cast<uint32_t>(key)).ptr;
    *end++ = '\n';
    return end;
  }

  std::vector<uint64_t> ipv4_;  // address above, prefix length below
  std::vector<Ipv6Key> ipv6_;
};

// The list as the address-list update would file it, as a greylist without
// forwarding lines: compressed, then each line read, unreadable lines and
// 255.0.0.0/8 left out, one canonical text per entry.
std::string filedEntries(std::string_view text) {
  const std::vector<std::string_view> lines = splitLines(text);
  std::vector<std::string> passed;
  std::vector<Ipv4Block> blocks;
  if (!compressCidrList(lines, passed, blocks)) {
    passed.assign(lines.begin(), lines.end());
    blocks.clear();
  }

  std::vector<IpAddressRecord> excludedNetworks(1);
  parseAddress("255.0.0.0/8", excludedNetworks[0]);
  FiledEntries entries(passed.size() + blocks.size());
  IpAddressRecord record;
  for (const std::string& line : passed) {
    if (parseAddress(line, record) && !isInAnyNetwork(record, excludedNetworks)) {
      entries.add(record);
    }
  }
  // Read back, a block keeps its address, so it lies in 255.0.0.0/8 when its
  // first byte is 255.
  for (const Ipv4Block& block : blocks) {
    if (block.address >> 24 != 255) entries.add(block);
  }
  return entries.lines();
}

}  // namespace

int runCompress(const char* path) {
  // Each stage frees large buffers shortly before the next one makes its
  // own. Kept in the heap rather than unmapped, their pages are reused
  // instead of being faulted in afresh.
  mallopt(M_MMAP_THRESHOLD, kMaxMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kMaxMmapThreshold);
  InputText input;
  if (!input.load(path)) {
    std::fprintf(stderr, "ostra-sim compress: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::FILE* const results = stdout;
  std::string output;
  {
    // The library's notice for each IPv6 line goes to standard error, a line
    // each; buffered there, a list of many IPv6 lines costs no write each.
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    LibraryOutput libraryOutput([](std::string_view text) {
      const std::string line = libraryOutputLine(text) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    });
    output = filedEntries(input.view());
  }
  std::fflush(stderr);
  if (std::fwrite(output.data(), 1, output.size(), results) != output.size() ||
      std::fflush(results) != 0) {
    std::fprintf(stderr, "ostra-sim compress: cannot write the result: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace ostra::sim
