// Where the tool writes. Command output goes to the results stream (standard
// output), or to standard error while the results stream is kept for the
// JSON state. What the library tells the host, what it prints on standard
// output, and the tool's own messages go to standard error.
// Each call writes whole lines at once and flushes them, so that lines
// written by several threads never mix.
#ifndef OSTRA_TOOLS_OSTRASIM_CONSOLE_H_
#define OSTRA_TOOLS_OSTRASIM_CONSOLE_H_

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace ostra::sim {

class Console {
 public:
  Console(std::FILE* results, bool resultsForJson);
  // A console that writes nothing, for runs that only their checks judge.
  struct Quiet {};
  explicit Console(Quiet);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Each appends a line feed.
  void report(std::string_view text);
  void diagnostic(std::string_view text);
  void json(std::string_view text);

  // Written as it is, before the line is read. With `redrawn` (at a
  // terminal) the prompt stays the last thing shown until the line has been
  // read: a line written meanwhile, such as a trace line that arrives late,
  // takes the prompt's place and the prompt is drawn again below it.
  void prompt(std::string_view text, bool redrawn);
  // The line was read: what follows is written after it.
  void promptAnswered();

  // Called before each of the writes above, outside the console's lock: it
  // hands over the library's prints made so far (see LibraryOutput), so
  // that they keep their place among the lines.
  void setBeforeEachWrite(std::function<void()> hook) { beforeEachWrite_ = std::move(hook); }
  // A print of the library, as that hook hands it over: a line of standard
  // error, written without calling the hook.
  void libraryLine(std::string_view text);

 private:
  void write(std::FILE* stream, std::string_view text, bool lineFeed);
  void writeInOrder(std::FILE* stream, std::string_view text, bool lineFeed);

  std::function<void()> beforeEachWrite_;

  std::mutex mutex_;
  std::FILE* const results_;
  std::FILE* const reportStream_;
  // The prompt waiting for its line, to be drawn again after each write.
  std::string waitingPrompt_;
  const bool quiet_ = false;
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_CONSOLE_H_
