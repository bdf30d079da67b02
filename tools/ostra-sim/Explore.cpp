/*
 * Runs drawn steps, seed after seed, until a promise breaks or the limits on seeds or time are
 * reached. One StepRunner serves all seeds; a World made from the seed supplies the steps, and the
 * outcome that comes back decides whether to go on. The first violation is shrunk, written as a
 * scenario and replayed on that same runner. A hang or a crash cannot come back as an outcome, so
 * a watching thread and, outside Windows, signal handlers report those, using the seed and step
 * under way. The exit code is 0 when the promise held, 1 when it broke and 2 for wrong options or
 * an error of the tool.
 */
#include "Explore.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Console.h"
#include "Host.h"
#include "LibraryOutput.h"
#include "ScenarioWriter.h"
#include "Shrinker.h"
#include "StepRunner.h"
#include "Values.h"
#include "World.h"
#include "Words.h"

namespace ostra::sim {

namespace {

constexpr char kUsage[] =
    "usage: ostra-sim explore [--seed N] [--seeds N] [--steps N] [--handles N] [--time S]\n"
    "                         [--mix full|portable] [--out FOLDER] [--record]\n"
    "\n"
    "  --seed N      the first seed (default 1)\n"
    "  --seeds N     how many seeds, one after the other (default 1, or as many\n"
    "                as --time allows)\n"
    "  --steps N     steps per seed (default 1000)\n"
    "  --handles N   handles the host makes, at most (default 3)\n"
    "  --time S      starts no seed after S seconds\n"
    "  --mix M       full (the default natively): every kind of step; portable\n"
    "                (the only one under Wine): no clock moves, no process that\n"
    "                ends and starts again, faults of the stand-ins' calls only\n"
    "  --out FOLDER  where the scenario of a broken promise goes (default .)\n"
    "  --record      also writes each seed's whole run there, as the scenario\n"
    "                explore-S-run.osim, to replay on either machine\n";

// A step that takes longer than this in real time hangs.
constexpr std::chrono::seconds kLongestStep{60};

// `seeds` and `seconds` are optional because leaving them out has a meaning of its own: without
// both one seed runs, and with `seconds` alone the number of seeds has no limit.
struct Options {
  uint64_t seed = 1;
  std::optional<uint64_t> seeds;
  uint32_t steps = 1000;
  uint32_t handles = 3;
  std::optional<uint64_t> seconds;
  StepMix mix = StepMix::kFull;
  std::string out = ".";
  bool record = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "ostra-sim explore: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// The arguments start at the first option, without the program's or the command's name. On false
// `error` holds the message, and `options` may already hold the values read before it.
bool readOptions(int argc, char** argv, Options& options, std::string& error) {
#if defined(_WIN32)
  options.mix = StepMix::kPortable;
#endif
  for (int i = 0; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--record") {
      options.record = true;
      continue;
    }
    if (i + 1 == argc) {
      error = "'" + name + "' needs a value";
      return false;
    }
    const std::string value = argv[++i];
    uint64_t number = 0;
    // Read ahead for all options; each branch then adds its own range. A value out of range
    // matches no branch and falls through to the "--" case: "--steps 0" is numeric but not above
    // 0, and ends as "'0' is no value for --steps".
    const bool numeric = readNumber(value, number);
    if (name == "--seed" && numeric) {
      options.seed = number;
    } else if (name == "--seeds" && numeric && number > 0) {
      options.seeds = number;
    } else if (name == "--steps" && numeric && number > 0 && number <= 10000000) {
      options.steps = static_cast<uint32_t>(number);
    } else if (name == "--handles" && numeric && number > 0 && number <= Host::kHandles) {
      options.handles = static_cast<uint32_t>(number);
    } else if (name == "--time" && numeric && number > 0) {
      options.seconds = number;
    } else if (name == "--mix" && (value == "full" || value == "portable")) {
      options.mix = value == "full" ? StepMix::kFull : StepMix::kPortable;
#if defined(_WIN32)
      if (options.mix == StepMix::kFull) {
        error = "the full mix needs the simulated machine's clock and processes; "
                "under Wine only --mix portable runs";
        return false;
      }
#endif
    } else if (name == "--out") {
      options.out = value;
    } else if (name.starts_with("--")) {
      error = "'" + value + "' is no value for " + name;
      if (name != "--seed" && name != "--seeds" && name != "--steps" && name != "--handles" &&
          name != "--time" && name != "--mix") {
        error = "unexpected '" + name + "'";
      }
      return false;
    } else {
      error = "unexpected '" + name + "'";
      return false;
    }
  }
  return true;
}

// The command that repeats this one seed, so it leaves out the options on how many seeds to run
// and where files go. The mix is named when it is portable, since it changes which steps are
// drawn.
std::string commandLine(const Options& options, uint64_t seed) {
  std::string text = "ostra-sim explore --seed " + std::to_string(seed) + " --steps " +
                     std::to_string(options.steps) + " --handles " +
                     std::to_string(options.handles);
  if (options.mix == StepMix::kPortable) text += " --mix portable";
  return text;
}

// Ends the process when a step runs for too long: it hangs, and nothing on
// this thread will ever say so.
class Watchdog {
 public:
  explicit Watchdog(const StepRunner& runner) : runner_(runner), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      // The flag is set under the mutex so that the watching thread cannot test it, find it false
      // and then miss the wake-up before it starts to wait.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void setSeed(uint64_t seed) { seed_ = seed; }

 private:
  void watch() {
    int watched = 0;
    auto since = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for gives the flag's value: false after a second without a wake-up, which leads to
    // another look at the runner, and true once the destructor has set it, which ends the thread.
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
      const int step = runner_.stepUnderWay().load();
      const auto now = std::chrono::steady_clock::now();
      // A new step number restarts the clock, and so does 0, which is taken as no step under way.
      // A step is timed from the look that first sees it, so a hang is reported a little after the
      // 60 seconds.
      if (step != watched || step == 0) {
        watched = step;
        since = now;
      } else if (now - since > kLongestStep) {
        std::fprintf(stdout,
                     "seed %llu, step %d: the promise is broken: %s: the step has run for %lld s\n",
                     static_cast<unsigned long long>(seed_.load()), step, invariant::kNoHang,
                     static_cast<long long>(kLongestStep.count()));
        std::fflush(stdout);
        // Ends the process without running destructors or waiting for the thread that is stuck in
        // the step; an orderly exit could hang with it.
        std::_Exit(1);
      }
    }
  }

  const StepRunner& runner_;
  std::atomic<uint64_t> seed_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // Declared last on purpose: members are built in this order, and the thread starts at once and
  // uses the mutex, the condition variable and the flag. Placed higher, it could run before they
  // exist.
  std::thread thread_;
};

#if !defined(_WIN32)
// Says which seed and step crashed, then lets the crash go on as it would
// have (to a sanitizer's report, a core): a crash cannot be shrunk, but
// `--seed S --steps N` repeats it.
std::atomic<uint64_t> crashSeed{0};
// A signal handler is given just the signal's number, so what it needs waits in these globals.
const StepRunner* crashRunner = nullptr;
char crashPath[4096];  // where the transcript of a crashed run goes
// Indexed by the signal's number, not by its place in kCrashSignals, so a signal added there must
// have a number below 32.
struct sigaction previousActions[32];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// Fills the buffer from its end, as the digits come out lowest first: 305 puts '5' in the last
// place, then '0' and '3' before it, and writes the last three characters. The do loop makes 0
// print one digit, and 24 places hold the 20 digits of the largest value.
void writeNumber(uint64_t number) {
  char digits[24];
  size_t length = 0;
  do {
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  static_cast<void>(write(STDOUT_FILENO, digits + sizeof digits - length, length));
}

void writeText(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  static_cast<void>(write(STDOUT_FILENO, text, length));
}

// Keeps to plain system calls and buffers that exist already, because the crash may have struck
// inside the allocator or while a stdio lock was held.
void onCrash(int signal) {
  writeText("seed ");
  writeNumber(crashSeed.load());
  writeText(", step ");
  writeNumber(crashRunner != nullptr ? static_cast<uint64_t>(crashRunner->stepUnderWay().load()) : 0);
  writeText(": the promise is broken: no crash, no hang: signal ");
  writeNumber(static_cast<uint64_t>(signal));
  writeText("\n");
  // Unshrunk: the commands of the run up to the crash.
  const int file = crashRunner != nullptr ? open(crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  if (file >= 0) {
    const std::string& transcript = crashRunner->transcript();
    static_cast<void>(write(file, transcript.data(), transcript.size()));
    close(file);
    writeText("its commands up to the crash: ");
    writeText(crashPath);
    writeText("\n");
  }
  // The earlier action goes back first, so that the signal raised next reaches it and not this
  // handler again.
  sigaction(signal, &previousActions[signal], nullptr);
  raise(signal);
}

void sayWhereItCrashes(const StepRunner& runner) {
  // Set before the handlers are installed, so that a crash right after finds it. The address is
  // kept, so the runner has to outlive the run.
  crashRunner = &runner;
  for (int signal : kCrashSignals) {
    struct sigaction action = {};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    // The handler is dropped as it is entered, so the same fault inside it takes the default
    // action instead of entering it again.
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, &previousActions[signal]);
  }
}
#endif

// Shrinks the broken run, writes its scenario and replays it once more, as
// `ostra-sim run` will. The exit code of the explorer.
int reportBroken(const RunOutcome& broken, const Options& options, uint64_t seed,
                 StepRunner& runner, std::FILE* results) {
  // Each line is flushed at once: the replays that follow may hang or crash, and text still in the
  // buffer could then be lost.
  auto say = [results](const std::string& text) {
    std::fputs((text + "\n").c_str(), results);
    std::fflush(results);
  };
  say("seed " + std::to_string(seed) + ", step " + std::to_string(broken.brokenAt) +
      ": the promise is broken: " + broken.violation->invariant + ": " +
      broken.violation->detail);
  const ShrinkOutcome shrunk =
      shrink(broken, [&runner](const std::vector<Step>& steps) { return runner.replay(steps); },
             ShrinkBudget());
  const RunOutcome& run = shrunk.run;
  int failingLine = 0;
  const std::string text =
      scenarioText(run, {commandLine(options, seed), broken.brokenAt}, failingLine);
  const std::string path = options.out + "/explore-" + std::to_string(seed) + ".osim";
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Closed before the test, so that a failure to write out the last buffered text shows in the
  // stream's state as well as a failed open.
  file.close();
  if (!file) {
    say("cannot write " + path);
    return 1;
  }
  say("shrunk to " + std::to_string(run.steps.size()) + " steps in " +
      std::to_string(shrunk.replays) + " replays: " + path);
  say("  breaks at step " + std::to_string(run.brokenAt) + ": " + run.violation->invariant +
      ": " + run.violation->detail);
  // The written steps once more, as the scenario holds them.
  const RunOutcome again = runner.replay(run.steps);
  // The replay has to break the same invariant at the same step; the detail text may differ. The
  // exit code stays 1 either way, because the promise did break.
  if (!again.violation || again.violation->invariant != run.violation->invariant ||
      again.brokenAt != run.brokenAt) {
    say("  but a replay of it " +
        (again.violation ? "broke " + again.violation->invariant + " at step " +
                               std::to_string(again.brokenAt)
                         : std::string("kept the promise")) +
        ": the run does not repeat itself");
  } else {
    say("  ostra-sim run " + path + " fails at line " + std::to_string(failingLine));
  }
  return 1;
}

}  // namespace

int runExplore(int argc, char** argv) {
  Options options;
  std::string error;
  if (argc == 1 && (std::string(argv[0]) == "--help" || std::string(argv[0]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!readOptions(argc, argv, options, error)) return usageError(error);

  // What the library prints on standard output has no place among the results.
  LibraryOutput libraryOutput([](std::string_view) {});
  std::FILE* results = libraryOutput.results();
  Console console{Console::Quiet()};
  StepRunner runner(Host::instance(), console);
  // Declared after the runner and so destroyed before it: the thread has been joined by the time
  // the runner it reads goes away.
  Watchdog watchdog(runner);
#if !defined(_WIN32)
  sayWhereItCrashes(runner);
#endif

  const auto started = std::chrono::steady_clock::now();
  uint64_t explored = 0;
  uint64_t steps = 0;
  for (uint64_t seed = options.seed;; ++seed) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The first seed runs before a limit is looked at. From then on "--seed 5 --seeds 3" stops
    // after 5, 6 and 7, and a time limit is tested between seeds, so a seed under way is finished.
    // With both, the one reached first ends the loop.
    if (explored > 0) {
      if (options.seeds && explored == *options.seeds) break;
      if (options.seconds && elapsed >= std::chrono::seconds(*options.seconds)) break;
      if (!options.seeds && !options.seconds) break;
    }
    // The seed, and below it the crash path, are set before the first step, so that a report from
    // the watchdog or a handler names the run under way.
    watchdog.setSeed(seed);
#if !defined(_WIN32)
    crashSeed = seed;
    std::snprintf(crashPath, sizeof crashPath, "%s/explore-%llu-crash.osim", options.out.c_str(),
                  static_cast<unsigned long long>(seed));
#endif
    World world(seed, static_cast<int>(options.handles), options.mix);
    const RunOutcome outcome = runner.explore(world, options.steps);
    ++explored;
    steps += outcome.steps.size();
    if (!outcome.badStep.empty()) {
      std::fprintf(stderr, "ostra-sim explore: seed %llu drew a wrong %s\n",
                   static_cast<unsigned long long>(seed), outcome.badStep.c_str());
      return 2;
    }
    // Comes before the violation is looked at, so that a broken run is recorded too, and before
    // the replays use the same runner.
    if (options.record) {
      const std::string path = options.out + "/explore-" + std::to_string(seed) + "-run.osim";
      std::ofstream file(path, std::ios::binary);
      file << "# The whole run of " << commandLine(options, seed) << "\n" << runner.transcript();
      if (!file) {
        std::fprintf(stderr, "ostra-sim explore: cannot write %s\n", path.c_str());
        return 2;
      }
    }
    if (outcome.violation) return reportBroken(outcome, options, seed, runner, results);
    std::fprintf(results, "seed %llu: %u steps, end state %s, after uninitialize %s\n",
                 static_cast<unsigned long long>(seed), options.steps, outcome.endState.c_str(),
                 outcome.afterUninitialize.c_str());
    std::fflush(results);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Goes to standard error, which leaves one line per seed among the results.
  std::fprintf(stderr, "explored %llu seeds, %llu steps in %.1f s: %.0f steps per second\n",
               static_cast<unsigned long long>(explored), static_cast<unsigned long long>(steps),
               seconds, seconds > 0 ? static_cast<double>(steps) / seconds : 0.0);
  return 0;
}

}  // namespace ostra::sim
