#include "Console.h"

namespace ostra::sim {

Console::Console(std::FILE* results, bool resultsForJson)
    : results_(results), reportStream_(resultsForJson ? stderr : results) {}

Console::Console(Quiet) : results_(nullptr), reportStream_(nullptr), quiet_(true) {}

void Console::report(std::string_view text) { writeInOrder(reportStream_, text, true); }

void Console::diagnostic(std::string_view text) { writeInOrder(stderr, text, true); }

void Console::json(std::string_view text) { writeInOrder(results_, text, true); }

void Console::prompt(std::string_view text, bool redrawn) {
  if (quiet_) return;
  writeInOrder(reportStream_, text, false);
  if (!redrawn) return;
  std::lock_guard<std::mutex> lock(mutex_);
  waitingPrompt_ = text;
}

void Console::promptAnswered() {
  std::lock_guard<std::mutex> lock(mutex_);
  waitingPrompt_.clear();
}

void Console::libraryLine(std::string_view text) { write(stderr, text, true); }

void Console::writeInOrder(std::FILE* stream, std::string_view text, bool lineFeed) {
  if (quiet_) return;
  if (beforeEachWrite_) beforeEachWrite_();
  write(stream, text, lineFeed);
}

void Console::write(std::FILE* stream, std::string_view text, bool lineFeed) {
  if (quiet_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waitingPrompt_.empty()) {
    // Back to the start of the prompt's line, which the text then overwrites.
#if defined(_WIN32)
    const std::string blank(waitingPrompt_.size(), ' ');
    std::fprintf(reportStream_, "\r%s\r", blank.c_str());
#else
    std::fputs("\r\x1b[K", reportStream_);
#endif
    std::fflush(reportStream_);
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  if (lineFeed) std::fputc('\n', stream);
  std::fflush(stream);
  if (!waitingPrompt_.empty()) {
    std::fwrite(waitingPrompt_.data(), 1, waitingPrompt_.size(), reportStream_);
    std::fflush(reportStream_);
  }
}

}  // namespace ostra::sim
