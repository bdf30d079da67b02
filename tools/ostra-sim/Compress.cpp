#include "Compress.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"
#include "LibraryOutput.h"
#include "LineReader.h"
#include "addresses/NumericAddress.h"
#include "SweptParts.h"

namespace ostra::sim {

namespace {

// Buffers from this size up are mapped apart: the readers' threads allocate
// in heaps of their own, whose freed pages no other thread reuses, while a
// buffer mapped apart gives its pages back when it is freed.
constexpr int kMappedBufferSize = 1 << 20;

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

// The IPv4 text of the filed entries: each octet's digits and a dot, from a
// table, and the prefix length.
class Ipv4Text {
 public:
  Ipv4Text() {
    for (unsigned value = 0; value < 256; ++value) {
      char* const text = octets_[value].data();
      const int size = std::snprintf(text, 5, "%u.", value);
      sizes_[value] = static_cast<uint8_t>(size);
    }
  }

  // "255.255.255.255/32\n".
  static constexpr size_t kMaxLine = 19;

  // The canonical text, as formatAddress writes it, and a line feed.
  char* write(uint32_t address, uint32_t length, char* end) const {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const uint32_t octet = (address >> shift) & 0xFF;
      std::memcpy(end, octets_[octet].data(), 4);
      end += sizes_[octet];
    }
    end[-1] = '/';
    if (length >= 10) {
      *end++ = static_cast<char>('0' + length / 10);
    }
    *end++ = static_cast<char>('0' + length % 10);
    *end++ = '\n';
    return end;
  }

 private:
  std::array<std::array<char, 5>, 256> octets_{};
  std::array<uint8_t, 256> sizes_{};
};

// IPv4 entries as (address above, prefix length 1..32 below): keys in the
// order of the output, equal keys equal texts.
uint64_t ipv4Key(uint32_t address, uint32_t length) { return uint64_t{address} << 32 | length; }

// What reading a leaving block's formatCidr text back files: the text of a
// /0 block has no suffix, so it reads as its single address, and a block in
// 255.0.0.0/8 files nothing.
bool filedKey(const Ipv4Block& block, uint64_t& key) {
  if (block.address >> 24 == 255) return false;
  key = ipv4Key(block.address, block.length == 0 ? 32 : block.length);
  return true;
}

// The entries that lines other than IPv4 blocks file: IPv6 entries, and the
// few IPv4 ones of lines that the compression passes through but that read as
// addresses (a prefix beyond 32, say).
class OtherEntries {
 public:
  OtherEntries() : excludedNetworks_(1) { parseAddress("255.0.0.0/8", excludedNetworks_[0]); }

  // A line that is no IPv4 block: filed at once, as the compression passes
  // it through to the filing.
  void file(std::string_view line) {
    if (!parseAddress(line, record_) || isInAnyNetwork(record_, excludedNetworks_)) return;
    if (record_.family == kAfInet) {
      ipv4_.push_back(ipv4Key(record_.v4.addr, prefixLengthOfMask(record_.v4.mask)));
      return;
    }
    Ipv6Key key{};
    std::memcpy(key.address.data(), record_.v6.addr, 16);
    key.length = record_.v6.prefixLength;
    ipv6_.push_back(key);
  }

  // A line that may be an IPv6 address, whose reading prints the library's
  // notices: kept until the parts are joined, so that only lines of the text
  // print them, as many times as the compression and the filing read them.
  void defer(std::string_view line) {
    deferredEnds_.push_back(deferred_.size() + line.size());
    deferred_.append(line);
  }
  void fileDeferred() {
    size_t begin = 0;
    IpAddressRecord record;
    for (const size_t end : deferredEnds_) {
      const std::string_view line(deferred_.data() + begin, end - begin);
      static_cast<void>(parseCidr(line, record));  // the compression's reading
      file(line);
      begin = end;
    }
    std::string().swap(deferred_);
    std::vector<size_t>().swap(deferredEnds_);
  }

  // Takes the entries of `other`, which is left empty.
  void append(OtherEntries& other) {
    ipv4_.insert(ipv4_.end(), other.ipv4_.begin(), other.ipv4_.end());
    ipv6_.insert(ipv6_.end(), other.ipv6_.begin(), other.ipv6_.end());
    std::vector<uint64_t>().swap(other.ipv4_);
    std::vector<Ipv6Key>().swap(other.ipv6_);
  }

  // The IPv4 keys in order, each once.
  std::vector<uint64_t>& sortedIpv4() {
    std::sort(ipv4_.begin(), ipv4_.end());
    ipv4_.erase(std::unique(ipv4_.begin(), ipv4_.end()), ipv4_.end());
    return ipv4_;
  }

  // One canonical text per line.
  void writeIpv6(Output& output) {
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

  std::vector<IpAddressRecord> excludedNetworks_;
  IpAddressRecord record_;
  std::vector<uint64_t> ipv4_;
  std::vector<Ipv6Key> ipv6_;
  std::string deferred_;  // the deferred lines, one after the other
  std::vector<size_t> deferredEnds_;
};

// Whether the line's address part holds a colon: only then can it read as
// IPv6.
bool mayBeIpv6(std::string_view line) {
  return line.substr(0, line.find('/')).find(':') != std::string_view::npos;
}

// An IPv4 line that the quick reading leaves to parseCidr.
bool readIpv4Block(std::string_view line, Ipv4Block& block) {
  if (readIpv4BlockQuickly(line, block)) return true;
  IpAddressRecord record;
  if (!parseCidr(line, record) || record.family != kAfInet) return false;
  block = Ipv4Block{record.v4.addr, record.v4.mask};
  return true;
}

// Writes the IPv4 entries in order, each once: the blocks that left the
// sweep, which forEachLeft hands over in its order, and the other entries'
// keys, in order. The sweep puts its blocks of length 1..32 in the output's
// order unless some kept host bits; then they join the other keys to be
// sorted. Its /0 blocks, last, always do.
template <typename ForEachLeft>
void writeIpv4(ForEachLeft forEachLeft, std::vector<uint64_t>& others, Output& output) {
  bool inOrder = true;
  uint64_t last = 0;
  const size_t othersBefore = others.size();
  forEachLeft([&](const Ipv4Block& block) {
    uint64_t key;
    if (block.length == 0) {
      if (filedKey(block, key)) others.push_back(key);
      return;
    }
    if (!filedKey(block, key)) return;
    inOrder = inOrder && key > last;
    last = key;
  });
  if (!inOrder) {
    forEachLeft([&](const Ipv4Block& block) {
      uint64_t key;
      if (block.length != 0 && filedKey(block, key)) others.push_back(key);
    });
  }
  if (others.size() != othersBefore) {
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
  }
  const Ipv4Text text;
  auto put = [&](uint64_t key) {
    output.wrote(text.write(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key),
                            output.room(Ipv4Text::kMaxLine)));
  };
  auto other = others.begin();
  if (inOrder) {
    forEachLeft([&](const Ipv4Block& block) {
      uint64_t key;
      if (block.length == 0 || !filedKey(block, key)) return;
      for (; other != others.end() && *other < key; ++other) put(*other);
      if (other != others.end() && *other == key) ++other;
      put(key);
    });
  }
  for (; other != others.end(); ++other) put(*other);
}

// The sweep's order of a block of length 1..32.
uint64_t sweepKey(const Ipv4Block& block) {
  return uint64_t{block.address & (0xFFFFFFFFu << (32 - block.length))} << 6 | block.length;
}

// Runs work(k) for k = 0 .. count - 1, each on a thread of its own but the
// last, which runs on the caller's.
template <typename Work>
void sideBySide(size_t count, Work work) {
  std::vector<std::thread> threads;
  for (size_t k = 0; k + 1 < count; ++k) threads.emplace_back([&work, k] { work(k); });
  if (count > 0) work(count - 1);
  for (std::thread& thread : threads) thread.join();
}

// What one reader did: whether it read its lines, the error if not, whether
// the text ended at a NUL in it, and whether it stopped at a block out of the
// sweep's order.
struct ReadResult {
  bool read = false;
  int error = 0;
  bool endedAtNul = false;
  bool stopped = false;
};

// The parts that hold lines of the text, which ends at the first NUL; false,
// with errno set, when one of them could not be read.
bool partsOfTheText(const std::vector<ReadResult>& results, size_t& used) {
  used = 0;
  while (used < results.size()) {
    if (!results[used].read) {
      errno = results[used].error;
      return false;
    }
    if (results[used++].endedAtNul) break;
  }
  return true;
}

// Reads the parts of a regular file side by side, each sweeping its blocks
// as they come, so that what is held grows with what leaves, not with the
// list. False when a part's blocks, or the parts, are not in the sweep's
// order.
bool sweepInOrder(int file, const FileParts& ranges, std::deque<SweptPart>& parts,
                  std::vector<OtherEntries>& others, std::vector<ReadResult>& results,
                  size_t& used) {
  for (size_t k = 0; k < ranges.count; ++k) parts.emplace_back(k == 0);
  sideBySide(ranges.count, [&](size_t k) {
    parts[k].reserve((std::min<uint64_t>(ranges.limit(k), ranges.size) - ranges.begin(k)) / 8);
    LineReader reader(file, ranges.begin(k), ranges.limit(k));
    ReadResult& result = results[k];
    auto add = [&](const Ipv4Block& block) {
      if (parts[k].add(block)) return true;
      result.stopped = true;
      return false;
    };
    result.read = reader.forEachLine(add, [&](std::string_view line) {
      Ipv4Block block;
      if (mayBeIpv6(line)) {
        others[k].defer(line);
      } else if (readIpv4Block(line, block)) {
        return add(block);
      } else {
        others[k].file(line);
      }
      return true;
    });
    result.error = errno;
    result.endedAtNul = reader.endedAtNul();
  });
  for (const ReadResult& result : results) {
    if (result.stopped) return false;
  }
  if (!partsOfTheText(results, used)) return true;  // the caller reports the error
  const SweptPart* before = nullptr;
  for (size_t k = 0; k < used; ++k) {
    if (!parts[k].keyed()) continue;
    if (before != nullptr && parts[k].firstKey() < before->lastKey()) return false;
    before = &parts[k];
  }
  return true;
}

// A part's blocks, as read, for sorting; parts are read side by side, each
// on its own cache lines.
struct alignas(64) ReadBlocks {
  std::vector<uint64_t> blocks;  // address above, length in the low byte
  bool inOrder = true;
  uint64_t lastKey = 0;

  void add(const Ipv4Block& block) {
    if (block.length != 0) {
      const uint64_t key = sweepKey(block);
      inOrder = inOrder && key >= lastKey;
      lastKey = key;
    }
    blocks.push_back(uint64_t{block.address} << 8 | block.length);
  }
};

// Reads lines into `blocks` and `others`.
void readBlocks(LineReader& reader, ReadBlocks& blocks, OtherEntries& others,
                ReadResult& result) {
  result.read = reader.forEachLine(
      [&](const Ipv4Block& block) {
        blocks.add(block);
        return true;
      },
      [&](std::string_view line) {
        Ipv4Block block;
        if (mayBeIpv6(line)) {
          others.defer(line);
        } else if (readIpv4Block(line, block)) {
          blocks.add(block);
        } else {
          others.file(line);
        }
        return true;
      });
  result.error = errno;
  result.endedAtNul = reader.endedAtNul();
}

// From this size up an array is mapped apart and spans huge pages.
constexpr size_t kHugeArraySize = size_t{4} << 20;

// The start of the page that holds `address`.
void* pageStart(void* address) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) / page * page);
}

// The parts' blocks in the sweep's order, in one array; each part's are
// given up once they are distributed. Equal blocks keep the order of the
// parts, and within a part that of their lines.
struct SortedBlocks {
  std::vector<uint64_t> inOrder;       // one part's, which came in that order
  std::unique_ptr<uint64_t[]> sorted;  // else the parts' sorted, written once
  const uint64_t* data = nullptr;
  size_t size = 0;
};

SortedBlocks sortSideBySide(std::vector<ReadBlocks>& parts, size_t threads) {
  SortedBlocks result;
  if (parts.size() == 1 && parts[0].inOrder) {
    result.inOrder = std::move(parts[0].blocks);
    result.data = result.inOrder.data();
    result.size = result.inOrder.size();
    return result;
  }
  std::vector<std::vector<size_t>> starts(parts.size(), std::vector<size_t>(kSweepShares, 0));
  sideBySide(parts.size(), [&](size_t k) {
    for (const uint64_t block : parts[k].blocks) ++starts[k][sweepShareOf(block)];
  });
  std::vector<size_t> shareBegin(kSweepShares + 1, 0);
  size_t total = 0;
  for (size_t share = 0; share < kSweepShares; ++share) {
    shareBegin[share] = total;
    for (auto& counts : starts) total += std::exchange(counts[share], total);
  }
  shareBegin[kSweepShares] = total;
  // Not set to zero first: every place is written once below.
  result.sorted.reset(new uint64_t[total]);
  uint64_t* const sorted = result.sorted.get();
  result.data = sorted;
  result.size = total;
  // Written all over at once by every thread: in huge pages a large one
  // takes a few faults instead of one a page, which the threads would wait
  // for in turn.
  if (total * sizeof(uint64_t) >= kHugeArraySize) {
    madvise(pageStart(sorted), total * sizeof(uint64_t), MADV_HUGEPAGE);
  }
  sideBySide(parts.size(), [&](size_t k) {
    size_t* const next = starts[k].data();
    for (const uint64_t block : parts[k].blocks) sorted[next[sweepShareOf(block)]++] = block;
    std::vector<uint64_t>().swap(parts[k].blocks);
  });
  // The shares in runs of about the same number of blocks, a run a thread.
  sideBySide(threads, [&](size_t k) {
    std::vector<uint64_t> scratch;
    for (size_t share = 0; share < kSweepShares; ++share) {
      const size_t begin = shareBegin[share];
      const size_t count = shareBegin[share + 1] - begin;
      const size_t middle = begin + count / 2;
      if (middle * threads / std::max<size_t>(total, 1) != k) continue;
      if (count > 48 && scratch.size() < count) scratch.resize(count);
      sortSweepShare(sorted + begin, count, scratch);
    }
  });
  return result;
}

// Sweeps blocks in the sweep's order in slices side by side.
void sweepSorted(const uint64_t* blocks, size_t count, size_t threads,
                 std::deque<SweptPart>& parts) {
  const size_t slices = count < (size_t{1} << 16) ? 1 : threads;
  for (size_t k = 0; k < slices; ++k) parts.emplace_back(k == 0);
  sideBySide(slices, [&](size_t k) {
    const size_t begin = count * k / slices;
    const size_t end = count * (k + 1) / slices;
    parts[k].reserve(end - begin);
    for (size_t at = begin; at < end; ++at) {
      const uint64_t block = blocks[at];
      static_cast<void>(parts[k].add(
          Ipv4Block{static_cast<uint32_t>(block >> 8), static_cast<uint32_t>(block & 0xFF)}));
    }
  });
}

void writeEntries(std::deque<SweptPart>& parts, std::vector<OtherEntries>& others,
                  Output& output) {
  for (OtherEntries& part : others) part.fileDeferred();
  for (size_t k = 1; k < others.size(); ++k) others[0].append(others[k]);
  const JoinedParts joined(parts);
  writeIpv4([&](auto leave) { joined.forEach(leave); }, others[0].sortedIpv4(), output);
  others[0].writeIpv6(output);
}

// Writes the list as the address-list update would file it, as a greylist
// without forwarding lines: compressed, then each line read, unreadable
// lines and 255.0.0.0/8 left out, one canonical text per entry. Each line is
// read as it arrives: an IPv4 block is kept as 8 bytes for the compression,
// or swept at once, and any other line is filed at once. A large regular
// file is read in parts side by side; its blocks, when they come in the
// sweep's order, are swept as they are read. Other lists are sorted into
// that order first, their parts' blocks joining in the order of the parts,
// so that the first of equal blocks is still the one of the first line.
// False, with errno set, when the input cannot be read.
bool writeFiledEntries(int file, size_t regularSize, bool regular, Output& output) {
  const size_t threads = readerThreads();
  const FileParts ranges = regular ? FileParts::of(regularSize, threads) : FileParts{1, 0};
  std::vector<OtherEntries> others(ranges.count);
  std::vector<ReadResult> results(ranges.count);
  size_t used = 0;
  if (regular) {
    std::deque<SweptPart> parts;
    if (sweepInOrder(file, ranges, parts, others, results, used)) {
      if (!partsOfTheText(results, used)) return false;
      while (parts.size() > used) parts.pop_back();
      others.resize(used);
      writeEntries(parts, others, output);
      return true;
    }
  }
  // Read again, each part from its start.
  std::vector<ReadBlocks> blocks(ranges.count);
  sideBySide(ranges.count, [&](size_t k) {
    results[k] = ReadResult{};
    others[k] = OtherEntries();
    if (!regular) {
      LineReader reader(file);
      readBlocks(reader, blocks[k], others[k], results[k]);
      return;
    }
    // Shorter lines than 8 characters are rare; room that is not used
    // costs no memory until it is written.
    blocks[k].blocks.reserve((std::min<uint64_t>(ranges.limit(k), regularSize) -
                              ranges.begin(k)) / 8);
    LineReader reader(file, ranges.begin(k), ranges.limit(k));
    readBlocks(reader, blocks[k], others[k], results[k]);
  });
  if (!partsOfTheText(results, used)) return false;
  blocks.resize(used);
  others.resize(used);
  SortedBlocks sorted = sortSideBySide(blocks, threads);
  std::deque<SweptPart> parts;
  sweepSorted(sorted.data, sorted.size, threads, parts);
  sorted = SortedBlocks();
  writeEntries(parts, others, output);
  return true;
}

}  // namespace

int runCompress(const char* path) {
  mallopt(M_MMAP_THRESHOLD, kMappedBufferSize);
  const bool standardInput = std::strcmp(path, "-") == 0;
  const int file = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::fprintf(stderr, "ostra-sim compress: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  struct stat status;
  const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                       lseek(file, 0, SEEK_CUR) == 0;
  const size_t regularSize = regular ? static_cast<size_t>(status.st_size) : 0;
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
    read = writeFiledEntries(file, regularSize, regular, output);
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
