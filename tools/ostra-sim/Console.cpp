/*
 * Writes text to standard streams for several threads, one locked and flushed write at a time.
 * Every public write but libraryLine first runs the hook, before the mutex is taken. The hook can
 * therefore call libraryLine, which locks that same non-recursive mutex, without a deadlock.
 */
#include "Console.h"

namespace ostra::sim {

Console::Console(std::FILE* results, bool resultsForJson)
    : results_(results), reportStream_(resultsForJson ? stderr : results) {}

void Console::report(std::string_view text) { writeInOrder(reportStream_, text, true); }

void Console::diagnostic(std::string_view text) { writeInOrder(stderr, text, true); }

void Console::json(std::string_view text) { writeInOrder(results_, text, true); }

void Console::prompt(std::string_view text) { writeInOrder(reportStream_, text, false); }

void Console::libraryLine(std::string_view text) { write(stderr, text, true); }

void Console::writeInOrder(std::FILE* stream, std::string_view text, bool lineFeed) {
  if (beforeEachWrite_) beforeEachWrite_();
  write(stream, text, lineFeed);
}

void Console::write(std::FILE* stream, std::string_view text, bool lineFeed) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stream);
  if (lineFeed) std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace ostra::sim
