#include "Compress.h"

#include <fcntl.h>
#include <malloc.h>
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
#include <thread>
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

// The lines of the list as splitAddressList reads them, read piece by piece
// so that the text is never held whole: a line ends at a line feed or at the
// end of the text, which a NUL ends too; a final line feed gives no empty
// line after it, and a carriage return that ends a line is not part of it.
// A reader takes the whole input with read(), or those lines of a regular
// file that begin in a range of it, with pread(), so that parts of one file
// can be read side by side.
class LineReader {
 public:
  explicit LineReader(int file) : file_(file), buffer_(kPieceSize) {}
  LineReader(int file, uint64_t begin, uint64_t limit)
      : file_(file), ranged_(true), begin_(begin), limit_(limit), buffer_(kPieceSize) {}

  // Calls line(text) for every line; false, with errno set, when the input
  // cannot be read.
  template <typename Line>
  bool forEachLine(Line line) {
    std::string carried;  // the start of a line that goes on in the next piece
    // A range that does not begin the file begins after the line feed that
    // ends the line before it, which may be the byte before the range.
    uint64_t offset = ranged_ && begin_ > 0 ? begin_ - 1 : 0;
    bool skipping = ranged_ && begin_ > 0;
    uint64_t lineStart = offset;
    for (;;) {
      ssize_t got;
      if (ranged_) {
        got = ::pread(file_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset));
      } else {
        got = ::read(file_, buffer_.data(), buffer_.size());
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      const uint64_t pieceOffset = offset;
      offset += static_cast<uint64_t>(got);
      std::string_view piece(buffer_.data(), static_cast<size_t>(got));
      const size_t nul = piece.find('\0');
      endedAtNul_ = nul != std::string_view::npos;
      bool last = got == 0 || endedAtNul_;
      piece = piece.substr(0, nul);
      size_t consumed = 0;
      if (skipping) {
        const size_t end = piece.find('\n');
        if (end == std::string_view::npos) {
          if (last) return true;
          continue;
        }
        skipping = false;
        consumed = end + 1;
        lineStart = pieceOffset + consumed;
      }
      for (;;) {
        // The next line begins past the range: a NUL still to come, which
        // the piece was cut at, lies in a later range.
        if (ranged_ && lineStart >= limit_) {
          endedAtNul_ = false;
          return true;
        }
        const size_t end = piece.find('\n', consumed);
        if (end == std::string_view::npos) break;
        std::string_view text = piece.substr(consumed, end - consumed);
        if (!carried.empty()) {
          carried.append(text);
          text = carried;
        }
        if (lineStart == 0) text = withoutByteOrderMark(text);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text);
        carried.clear();
        consumed = end + 1;
        lineStart = pieceOffset + consumed;
      }
      carried.append(piece.substr(consumed));
      if (last) {
        // A file of the byte-order mark alone is an empty one.
        std::string_view text = lineStart == 0 ? withoutByteOrderMark(carried) : carried;
        if (!text.empty()) {
          if (text.back() == '\r') text.remove_suffix(1);
          line(text);
        }
        return true;
      }
    }
  }

  // Whether the text ended at a NUL in what this reader read: a reader of a
  // later range then read lines that are not part of the text.
  bool endedAtNul() const { return endedAtNul_; }

 private:
  static constexpr size_t kPieceSize = 1 << 18;

  int file_;
  bool ranged_ = false;
  uint64_t begin_ = 0;
  uint64_t limit_ = 0;
  bool endedAtNul_ = false;
  std::vector<char> buffer_;
};

// Sorts IPv4 keys (address above, prefix length 1..32 below) with four
// stable counting passes, by prefix length and then by the address in three
// digits of at most 11 bits, whose counts stay in the cache: for the
// hundreds of thousands of blocks of a large list this takes a fraction of a
// comparison sort's time.
void sortIpv4Keys(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> sorted(keys.size());
  std::vector<size_t> starts;
  for (const auto& [shift, bits] :
       {std::pair{0, 6}, std::pair{32, 11}, std::pair{43, 11}, std::pair{54, 10}}) {
    const uint64_t digitMask = (uint64_t{1} << bits) - 1;
    starts.assign(digitMask + 2, 0);
    for (const uint64_t key : keys) ++starts[((key >> shift) & digitMask) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    for (const uint64_t key : keys) sorted[starts[(key >> shift) & digitMask]++] = key;
    keys.swap(sorted);
  }
}

// Writes text to a file through a buffer of its own.
class Output {
 public:
  explicit Output(int file) : file_(file), buffer_(kSize) {}

  // Room for at least `size` characters at end(); flushes to make it.
  char* room(size_t size) {
    if (buffer_.size() - used_ < size) flush();
    return buffer_.data() + used_;
  }
  void wrote(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }

  // False, with errno set, once a write has failed.
  bool flush() {
    const char* next = buffer_.data();
    while (ok_ && next != buffer_.data() + used_) {
      const ssize_t written =
          ::write(file_, next, static_cast<size_t>(buffer_.data() + used_ - next));
      if (written < 0 && errno == EINTR) continue;
      ok_ = written > 0;
      if (ok_) next += written;
    }
    used_ = 0;
    return ok_;
  }

 private:
  static constexpr size_t kSize = 1 << 16;

  int file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Filed entries in the order of the output: IPv4 before IPv6, each by
// address and then prefix length. A key holds the whole record, and records
// and canonical texts map one to one, so equal keys are equal texts.
class FiledEntries {
 public:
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

  void reserveIpv4(size_t count) { ipv4_.reserve(ipv4_.size() + count); }

  // Takes the entries of `other`, which is left empty.
  void append(FiledEntries& other) {
    ipv4_.insert(ipv4_.end(), other.ipv4_.begin(), other.ipv4_.end());
    ipv6_.insert(ipv6_.end(), other.ipv6_.begin(), other.ipv6_.end());
    std::vector<uint64_t>().swap(other.ipv4_);
    std::vector<Ipv6Key>().swap(other.ipv6_);
  }

  // One canonical text per line.
  void write(Output& output) {
    sortIpv4Keys(ipv4_);
    ipv4_.erase(std::unique(ipv4_.begin(), ipv4_.end()), ipv4_.end());
    for (const uint64_t key : ipv4_) output.wrote(appendIpv4(key, output.room(kMaxIpv4Line)));
    std::vector<uint64_t>().swap(ipv4_);
    std::sort(ipv6_.begin(), ipv6_.end());
    ipv6_.erase(std::unique(ipv6_.begin(), ipv6_.end()), ipv6_.end());
    IpAddressRecord record;
    record.family = kAfInet6;
    std::string canonical;
    for (const Ipv6Key& key : ipv6_) {
      std::memcpy(record.v6.addr, key.address.data(), 16);
      record.v6.prefixLength = key.length;
      formatAddress(record, canonical);
      char* end = output.room(canonical.size() + 1);
      std::memcpy(end, canonical.data(), canonical.size());
      end += canonical.size();
      *end++ = '\n';
      output.wrote(end);
    }
  }

 private:
  struct Ipv6Key {
    std::array<uint8_t, 16> address;
    uint8_t length;
    auto operator<=>(const Ipv6Key&) const = default;
  };

  // "255.255.255.255/32\n".
  static constexpr size_t kMaxIpv4Line = 19;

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

// Writes the list as the address-list update would file it, as a greylist
// without forwarding lines: compressed, then each line read, unreadable
// lines and 255.0.0.0/8 left out, one canonical text per entry. Each line is
// read as it arrives: an IPv4 block is kept as 8 bytes for the compression,
// and any other line is filed at once, as the compression would pass it
// through to the filing. False, with errno set, when the input cannot be
// read.
// What one reader made of its lines: the IPv4 blocks for the compression,
// and every other line that files filed at once, as the compression would
// pass it through to the filing.
struct ReadLines {
  Ipv4BlockList blocks;
  FiledEntries entries;
  bool read = false;
  int error = 0;
  bool endedAtNul = false;
};

void readLines(LineReader& reader, ReadLines& into) {
  std::vector<IpAddressRecord> excludedNetworks(1);
  parseAddress("255.0.0.0/8", excludedNetworks[0]);
  IpAddressRecord record;
  into.read = reader.forEachLine([&](std::string_view line) {
    Ipv4Block block;
    if (readIpv4BlockQuickly(line, block)) {
      into.blocks.add(block);
    } else if (parseCidr(line, record) && record.family == kAfInet) {
      into.blocks.add(Ipv4Block{record.v4.addr, record.v4.mask});
    } else if (parseAddress(line, record) && !isInAnyNetwork(record, excludedNetworks)) {
      into.entries.add(record);
    }
  });
  into.error = errno;
  into.endedAtNul = reader.endedAtNul();
}

// Below this size a file is read by one thread.
constexpr size_t kSizePerReader = size_t{4} << 20;

// Writes the list as the address-list update would file it, as a greylist
// without forwarding lines: compressed, then each line read, unreadable
// lines and 255.0.0.0/8 left out, one canonical text per entry. Each line is
// read as it arrives: an IPv4 block is kept as 8 bytes for the compression,
// and any other line is filed at once. A large regular file is read in parts
// side by side, whose blocks join in the order of the parts, so that the
// first of equal blocks is still the one of the first line. False, with
// errno set, when the input cannot be read.
bool writeFiledEntries(int file, size_t regularSize, Output& output) {
  const size_t readers =
      std::clamp<size_t>(regularSize / kSizePerReader, 1,
                         std::max<size_t>(1, std::min(4u, std::thread::hardware_concurrency())));
  std::vector<ReadLines> parts(readers);
  if (readers == 1) {
    LineReader reader(file);
    // Shorter lines than 8 characters are rare; room that is not used costs
    // no memory until it is written.
    parts[0].blocks.reserve(regularSize / 8);
    readLines(reader, parts[0]);
  } else {
    std::vector<std::thread> threads;
    for (size_t k = 0; k < readers; ++k) {
      const uint64_t begin = regularSize * k / readers;
      const uint64_t limit = regularSize * (k + 1) / readers;
      parts[k].blocks.reserve((limit - begin) / 8);
      threads.emplace_back([file, begin, limit, &part = parts[k]] {
        LineReader reader(file, begin, limit);
        readLines(reader, part);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // The text ends at the first NUL: the parts after the one that met it
  // hold no lines of it.
  size_t used = 0;
  while (used < readers) {
    if (!parts[used].read) {
      errno = parts[used].error;
      return false;
    }
    if (parts[used++].endedAtNul) break;
  }
  ReadLines first;
  size_t blocks = 0;
  for (size_t k = 0; k < used; ++k) blocks += parts[k].blocks.size();
  first.blocks.reserve(blocks);
  for (size_t k = 0; k < used; ++k) {
    first.blocks.append(parts[k].blocks);
    first.entries.append(parts[k].entries);
  }
  parts.clear();

  std::vector<Ipv4Block> left;
  first.blocks.compress(left);
  first.entries.reserveIpv4(left.size());
  // Read back, a block keeps its address, so it lies in 255.0.0.0/8 when its
  // first byte is 255.
  for (const Ipv4Block& block : left) {
    if (block.address >> 24 != 255) first.entries.add(block);
  }
  std::vector<Ipv4Block>().swap(left);
  first.entries.write(output);
  return true;
}

}  // namespace

int runCompress(const char* path) {
  // Each stage frees large buffers shortly before the next one makes its
  // own. Kept in the heap rather than unmapped, their pages are reused
  // instead of being faulted in afresh; the peak stays what it was.
  mallopt(M_MMAP_THRESHOLD, kMaxMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kMaxMmapThreshold);
  const bool standardInput = std::strcmp(path, "-") == 0;
  const int file = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::fprintf(stderr, "ostra-sim compress: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  struct stat status;
  const size_t regularSize =
      fstat(file, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) : 0;
  // The results go straight to the process's standard output, apart from
  // the library's prints.
  Output output(STDOUT_FILENO);
  bool read;
  bool written = false;
  int error;
  {
    // The library's notice for each IPv6 line goes to standard error, a line
    // each; buffered there, a list of many IPv6 lines costs no write each.
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    LibraryOutput libraryOutput([](std::string_view text) {
      const std::string line = libraryOutputLine(text) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    });
    read = writeFiledEntries(file, regularSize, output);
    error = errno;
    if (read) {
      written = output.flush();
      error = errno;
    }
  }
  std::fflush(stderr);
  if (!standardInput) close(file);
  if (!read) {
    std::fprintf(stderr, "ostra-sim compress: cannot read %s: %s\n", path, std::strerror(error));
    return 1;
  }
  if (!written) {
    std::fprintf(stderr, "ostra-sim compress: cannot write the result: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace ostra::sim
