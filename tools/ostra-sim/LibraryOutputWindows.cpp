#include <fcntl.h>
#include <io.h>

#include <string>
#include <utility>

#include "LibraryOutput.h"

namespace ostra::sim {

namespace {

constexpr unsigned kPipeBytes = 1 << 16;

}  // namespace

LibraryOutput::LibraryOutput(std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), standardOutput_(stdout) {
  std::fflush(stdout);
  int ends[2];
  if (_pipe(ends, kPipeBytes, _O_BINARY | _O_NOINHERIT) != 0) return;
  savedOutput_ = _dup(_fileno(stdout));
  std::FILE* results = savedOutput_ >= 0 ? _fdopen(savedOutput_, "wb") : nullptr;
  if (results == nullptr || _dup2(ends[1], _fileno(stdout)) != 0) {
    // The prints then stay where they were.
    if (results != nullptr) std::fclose(results);
    _close(ends[0]);
    _close(ends[1]);
    savedOutput_ = -1;
    return;
  }
  _close(ends[1]);
  pipeRead_ = ends[0];
  standardOutput_ = results;
  // Unbuffered, each print reaches the pipe whole, as one write.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  reader_ = std::thread([this] { read(); });
}

LibraryOutput::~LibraryOutput() {
  if (pipeRead_ < 0) return;
  // Standard output is the process's again, which closes the pipe's writing
  // end and lets the reader see the end of what was printed.
  std::fflush(stdout);
  std::fflush(standardOutput_);
  _dup2(_fileno(standardOutput_), _fileno(stdout));
  reader_.join();
  _close(pipeRead_);
  std::fclose(standardOutput_);
}

void LibraryOutput::read() {
  char buffer[4096];
  for (;;) {
    const int got = _read(pipeRead_, buffer, sizeof buffer);
    if (got <= 0) return;
    sink_(std::string_view(buffer, static_cast<size_t>(got)));
  }
}

std::string libraryOutputLine(std::string_view text) {
  return "[stdout] " + std::string(text);
}

}  // namespace ostra::sim
