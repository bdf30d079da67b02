// Reads the lines of a list piece by piece, so that the text is never held
// whole, and cuts a regular file into parts that are read side by side.
#ifndef OSTRA_TOOLS_OSTRASIM_LINEREADER_H_
#define OSTRA_TOOLS_OSTRASIM_LINEREADER_H_

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"

namespace ostra::sim {

// The lines of the list as splitAddressList reads them, read piece by piece
// so that the text is never held whole: a line ends at a line feed or at the
// end of the text, which a NUL ends too; a final line feed gives no empty
// line after it, a carriage return that ends a line is not part of it, and
// neither is a byte-order mark that starts the text.
// A reader takes the whole input with read(), or those lines of a regular
// file that begin in a range of it, with pread(), so that parts of one file
// can be read side by side.
class LineReader {
 public:
  explicit LineReader(int file) : file_(file), buffer_(kPieceSize + kPadding) {}
  LineReader(int file, uint64_t begin, uint64_t limit)
      : file_(file), ranged_(true), begin_(begin), limit_(limit), buffer_(kPieceSize + kPadding) {}

  // Calls block(block) for every line that readIpv4BlockLine reads and
  // line(text) for every other one, in the order of the lines, until one of
  // them returns false or the lines end. False, with errno set, when the
  // input cannot be read.
  template <typename Block, typename Line>
  bool forEachLine(Block block, Line line) {
    std::string carried;  // the start of a line that goes on in the next piece
    // A range that does not begin the file begins after the line feed that
    // ends the line before it, which may be the byte before the range.
    uint64_t offset = ranged_ && begin_ > 0 ? begin_ - 1 : 0;
    bool skipping = ranged_ && begin_ > 0;
    lineStart_ = offset;
    for (;;) {
      ssize_t got;
      if (ranged_) {
        got = ::pread(file_, buffer_.data(), kPieceSize, static_cast<off_t>(offset));
      } else {
        got = ::read(file_, buffer_.data(), kPieceSize);
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      const uint64_t pieceOffset = offset;
      offset += static_cast<uint64_t>(got);
      // The piece ends at a NUL, which readIpv4BlockLine stops at.
      buffer_[static_cast<size_t>(got)] = '\0';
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
        lineStart_ = pieceOffset + consumed;
      }
      for (;;) {
        // The next line begins past the range: a NUL still to come, which
        // the piece was cut at, lies in a later range.
        if (ranged_ && lineStart_ >= limit_) {
          endedAtNul_ = false;
          return true;
        }
        if (carried.empty()) {
          Ipv4Block read;
          if (const char* next = readIpv4BlockLine(piece.data() + consumed, read)) {
            if (!block(read)) return true;
            consumed = static_cast<size_t>(next - piece.data());
            lineStart_ = pieceOffset + consumed;
            continue;
          }
        }
        const size_t end = piece.find('\n', consumed);
        if (end == std::string_view::npos) break;
        std::string_view text = piece.substr(consumed, end - consumed);
        if (!carried.empty()) {
          carried.append(text);
          text = carried;
        }
        if (lineStart_ == 0) text = withoutByteOrderMark(text);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!line(text)) return true;
        carried.clear();
        consumed = end + 1;
        lineStart_ = pieceOffset + consumed;
      }
      carried.append(piece.substr(consumed));
      if (last) {
        // A file of the byte-order mark alone is an empty one.
        std::string_view text = lineStart_ == 0 ? withoutByteOrderMark(carried) : carried;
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
  // The NUL after a piece and the bytes that readIpv4BlockLine may read
  // past it.
  static constexpr size_t kPadding = 1 + kIpv4BlockLinePadding;

  int file_;
  bool ranged_ = false;
  uint64_t begin_ = 0;
  uint64_t limit_ = 0;
  bool endedAtNul_ = false;
  uint64_t lineStart_ = 0;  // where the next line begins
  std::vector<char> buffer_;
};

// The threads that the process may run on, at most eight.
size_t readerThreads() {
  cpu_set_t allowed;
  size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    cpus = static_cast<size_t>(std::max(1, CPU_COUNT(&allowed)));
  }
  return std::min<size_t>(8, cpus);
}

// Below this size a file is read by one thread.
constexpr size_t kSizePerReader = size_t{2} << 20;

// Where each of `count` parts of a regular file begins; a part holds the
// lines that begin in it.
struct FileParts {
  // As many parts as the file has readers' shares of kSizePerReader, at
  // most one per thread.
  static FileParts of(size_t size, size_t threads) {
    return FileParts{std::clamp<size_t>(size / kSizePerReader, 1, threads), size};
  }

  size_t count;
  size_t size;
  uint64_t begin(size_t k) const { return size * k / count; }
  uint64_t limit(size_t k) const { return k + 1 == count ? UINT64_MAX : size * (k + 1) / count; }
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_LINEREADER_H_
