#include "Session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "Console.h"
#include "Host.h"
#include "Interpreter.h"
#include "LibraryOutput.h"
#include "MachineView.h"
#include "Words.h"
#include "ostra/ostra.h"

namespace ostra::sim {

namespace {

constexpr char kPrompt[] = "ostra> ";
constexpr char kBanner[] = "ostra-sim " OSTRA_VERSION
                           ": a host of the library on a simulated machine, its handle open. "
                           "'help' lists the commands, 'quit' ends.";

int exitCode(Status::Kind kind) {
  switch (kind) {
    case Status::Kind::kOk:
      return kRunPassed;
    case Status::Kind::kFailed:
      return kRunFailed;
    case Status::Kind::kBadInput:
      return kRunBadInput;
  }
  return kRunBadInput;
}

// The folder of a scenario file, where its list files are found.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Uninitializes the handle when the run ends, whichever way it ends.
class HandleGuard {
 public:
  explicit HandleGuard(Host& host) : host_(host) {}
  ~HandleGuard() { host_.stop(); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

 private:
  Host& host_;
};

}  // namespace

int runSession(const std::string& path, const SessionOptions& options) {
  // From here on, the library's prints are lines of standard error, written
  // by the console (which outlives the keeping apart, and exists before the
  // library can print) beside the results.
  std::optional<Console> console;
  LibraryOutput libraryOutput(
      [&console](std::string_view text) { console->libraryLine(libraryOutputLine(text)); });
  console.emplace(libraryOutput.results(), options.json);
  console->setBeforeEachWrite([&libraryOutput] { libraryOutput.deliverPending(); });
  std::ifstream file;
  if (!path.empty()) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      console->diagnostic("ostra-sim: " + path + " is a folder, not a scenario file");
      return kRunBadInput;
    }
    file.open(path);
    if (!file) {
      console->diagnostic("ostra-sim: cannot read " + path + ": " + std::strerror(errno));
      return kRunBadInput;
    }
  }
  std::istream& input = path.empty() ? std::cin : file;
  const bool interactive = path.empty() && isatty(STDIN_FILENO) == 1;
  const std::string name = path.empty() ? "<stdin>" : path;

  Host& host = Host::instance();
  HandleGuard guard(host);
  const uint32_t started = host.start(*console, options.traceLevel);
  if (started != 0) {
    console->diagnostic("ostra-sim: Initialize answered " + std::to_string(started));
    return kRunFailed;
  }

  Interpreter interpreter(host, *console, path.empty() ? "" : folderOf(path));
  int worst = kRunPassed;
  std::string line;
  std::vector<std::string> words;
  if (interactive) console->report(kBanner);
  for (int number = 1;; ++number) {
    if (interactive) console->prompt(kPrompt, true);
    const bool read = static_cast<bool>(std::getline(input, line));
    if (interactive) console->promptAnswered();
    if (!read) break;
    // An editor on Windows may have saved the scenario with a byte-order mark.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    std::string error;
    Status status = Status::ok();
    if (!splitWords(line, words, error)) {
      status = Status::badInput(error);
    } else if (!words.empty()) {
      // The text of `echo` is shown by the command itself.
      if (!interactive && words[0] != "echo") {
        console->report("> " + joinWords(interpreter.printable(words)));
      }
      status = interpreter.execute(words, number);
    }
    if (!status.isOk()) {
      // At a terminal a mistake is only told, where it was typed, and the
      // session goes on; a scenario stops at it.
      if (interactive) {
        console->diagnostic(status.message());
        if (status.kind() == Status::Kind::kFailed) worst = std::max(worst, kRunFailed);
        continue;
      }
      console->diagnostic(name + ":" + std::to_string(number) + ": " + status.message());
      worst = std::max(worst, exitCode(status.kind()));
      break;
    }
    if (interpreter.quitRequested()) break;
  }
  if (interactive) console->prompt("\n", false);

  if (!host.settle() && worst == kRunPassed) {
    console->diagnostic(name + ": the library and the machine never settled at the end");
    worst = kRunFailed;
  }
  const MachineState atTheEnd = readMachineState();
  const uint32_t stopped = host.stop();
  if (stopped != 0) {
    console->diagnostic("ostra-sim: Uninitialize answered " + std::to_string(stopped));
    worst = std::max(worst, kRunFailed);
  }
  // What Uninitialize left behind shows beside the state it found.
  if (options.json) console->json(stateJson(atTheEnd, readMachineState()));
  return worst;
}

}  // namespace ostra::sim
