#include "Console.h"

namespace ostra::sim {

Console::Console(std::FILE* results, bool resultsForJson)
    : results_(results), reportStream_(resultsForJson ? stderr : results) {}

void Console::report(std::string_view text) { write(reportStream_, text, true); }

void Console::diagnostic(std::string_view text) { write(stderr, text, true); }

void Console::json(std::string_view text) { write(results_, text, true); }

void Console::prompt(std::string_view text) { write(reportStream_, text, false); }

void Console::write(std::FILE* stream, std::string_view text, bool lineFeed) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stream);
  if (lineFeed) std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace ostra::sim
