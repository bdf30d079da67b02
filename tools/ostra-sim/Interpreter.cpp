#include "Interpreter.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "Help.h"
#include "MachineView.h"
#include "Suggest.h"
#include "Values.h"
#include "Wide.h"
#include "ostra/ostra.h"
#include "ostra/simulation.h"

namespace ostra::sim {

// One row of the command table. Handlers receive all the words with the command's name at index 0,
// which is how one handler can serve several names.
struct Interpreter::Command {
  const char* name;
  const char* arguments;  // as help shows them
  size_t fewest;          // arguments after the name
  size_t most;
  bool acts;          // calls the library or changes the machine, and so opens a step
  bool settlesFirst;  // speaks to the machine, after the library has caught up
  // Counted with the name as word 0, so 5 in the row of `dial` is PASSWORD. Word 0 is the name
  // itself, which leaves 0 free to mean none.
  int secret;         // the word that is never shown (a password), 0: none
  // Also serves as the command's identity: execute() compares it to recognize `start` and
  // `expect`.
  Status (Interpreter::*run)(const Words&);
};

namespace {

// As an upper limit it rejects nothing, since no word count can exceed it.
constexpr size_t kAny = std::numeric_limits<size_t>::max();

// The position of a name is used three ways: as the slot in lists_, as the row in commands(), and
// as the place in the SetAddressLists call. The three orders must stay the same.
const char* const kListNames[] = {"blacklist", "greylist", "exclusion", "forwarding"};

std::string usage(const std::string& name, const char* arguments) {
  return *arguments == 0 ? "usage: " + name : "usage: " + name + " " + arguments;
}

// The whole file; false with `error` set when it cannot be read.
bool readFile(const std::string& path, std::string& text, std::string& error) {
  // Binary mode keeps the bytes as they are, without newline translation.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // The error state and errno are taken before fclose, which may change errno.
  const bool failed = std::ferror(file) != 0;
  const int code = errno;
  std::fclose(file);
  if (failed) error = std::strerror(code);
  return !failed;
}

bool isAddress(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// Overwrites a secret before its memory is given back.
void wipe(WideText& text) {
  // Without volatile the compiler could drop these writes, because the string is not read again
  // before it is destroyed.
  volatile OstraWideChar* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

// Builds texts such as "enable: 'x' is not an interface index (a number or none)".
Status badValue(const std::string& command, const char* what, const std::string& text) {
  return Status::badInput(command + ": '" + text + "' is not " + what);
}

// A scenario's durations are the simulated clock's, which would wrap beyond
// the time that it has left.
Status beyondTheClock(const std::vector<std::string>& words, uint64_t advanced) {
  return Status::badInput(words[0] + ": '" + words[1] +
                          "' would run the simulated clock past its end; it has " +
                          std::to_string(kClockRunMilliseconds - advanced) + "ms left");
}

}  // namespace

const std::vector<Interpreter::Command>& Interpreter::commands() {
  static const std::vector<Command> kCommands = {
      {"blacklist", "file PATH | lines|crlf-lines [LINE...]", 1, kAny, false, false, 0, &Interpreter::setList},
      {"greylist", "file PATH | lines|crlf-lines [LINE...]", 1, kAny, false, false, 0, &Interpreter::setList},
      {"exclusion", "file PATH | lines|crlf-lines [LINE...]", 1, kAny, false, false, 0, &Interpreter::setList},
      {"forwarding", "file PATH | lines|crlf-lines [LINE...]", 1, kAny, false, false, 0,
       &Interpreter::setList},
      {"apply", "", 0, 0, true, false, 0, &Interpreter::apply},
      {"enable", "IPV4-INDEX IPV6-INDEX", 2, 2, true, false, 0, &Interpreter::enable},
      {"disable", "", 0, 0, true, false, 0, &Interpreter::disable},
      {"interface", "v4|v6|FAMILY INDEX", 2, 2, true, false, 0, &Interpreter::setInterface},
      {"validate", "", 0, 0, true, false, 0, &Interpreter::validate},
      {"wait", "", 0, 0, true, false, 0, &Interpreter::wait},
      {"dial", "PHONEBOOK ENTRY NUMBER USER PASSWORD", 5, 5, true, false, 5, &Interpreter::dial},
      {"hangup", "", 0, 0, true, false, 0, &Interpreter::hangUp},
      {"disconnect", "NAME", 1, 1, true, false, 0, &Interpreter::disconnect},
      {"dial-outcome", "CODE", 1, 1, true, true, 0, &Interpreter::setDialOutcome},
      {"hangup-delay", "DURATION", 1, 1, true, true, 0, &Interpreter::setHangUpDelay},
      {"hangup-on-error", "yes|no", 1, 1, false, false, 0, &Interpreter::setHangUpOnError},
      {"route", "add DESTINATION INDEX [via NEXT-HOP] | delete DESTINATION INDEX", 3, 5, true,
       true, 0, &Interpreter::route},
      {"foreign-filter", "NETWORK", 1, 1, true, true, 0, &Interpreter::foreignFilter},
      {"ended-process-rules", "NETWORK...", 1, kAny, true, true, 0,
       &Interpreter::endedProcessRules},
      {"foreign-connection", "NAME", 1, 1, true, true, 0, &Interpreter::foreignConnection},
      {"connect", "ADDRESS", 1, 1, true, true, 0, &Interpreter::connect},
      {"elevated", "yes|no", 1, 1, true, true, 0, &Interpreter::setElevated},
      {"end-process", "", 0, 0, true, true, 0, &Interpreter::endProcess},
      {"stop", "", 0, 0, true, false, 0, &Interpreter::stop},
      {"start", "", 0, 0, true, false, 0, &Interpreter::start},
      {"handle", "N", 1, 1, true, false, 0, &Interpreter::useHandle},
      {"uninitialize", "", 0, 0, true, false, 0, &Interpreter::uninitialize},
      {"advance", "DURATION", 1, 1, true, true, 0, &Interpreter::advance},
      {"fail", "CALL CODE [after N] [times N] | CALL off", 2, 6, true, true, 0, &Interpreter::fail},
      {"show", "[routes|filters|counts]", 0, 1, false, true, 0, &Interpreter::show},
      {"echo", "[TEXT...]", 0, kAny, false, false, 0, &Interpreter::echo},
      {"expect", "[no] WHAT ...  (help expect)", 1, kAny, false, true, 0, &Interpreter::expect},
      {"help", "[expect]", 0, 1, false, false, 0, &Interpreter::help},
      {"quit", "", 0, 0, false, false, 0, &Interpreter::quit},
  };
  return kCommands;
}

Interpreter::Interpreter(Host& host, Console& console, std::string folder)
    : host_(host), console_(console), folder_(std::move(folder)), promise_(host) {}

Status Interpreter::execute(const Words& words, int line) {
  const Command* command = nullptr;
  for (const Command& candidate : commands()) {
    if (words[0] == candidate.name) command = &candidate;
  }
  if (command == nullptr) {
    std::vector<std::string_view> names;
    for (const Command& candidate : commands()) names.push_back(candidate.name);
    return Status::badInput("unknown command '" + words[0] + "'" + didYouMean(words[0], names) +
                            "; 'help' lists the commands");
  }
  const size_t arguments = words.size() - 1;
  if (arguments < command->fewest || arguments > command->most) {
    return Status::badInput(
        words[0] +
        (arguments < command->fewest ? ": missing arguments; " : ": too many arguments; ") +
        usage(words[0], command->arguments));
  }
  // Between end-process (or stop) and start no handle is live to call; when
  // the handle in use is not (uninitialized, or refused by Initialize),
  // `handle` makes one, and stop still takes the others.
  if (command->acts && !command->settlesFirst && command->run != &Interpreter::start &&
      host_.handle() == nullptr &&
      (runEnded_ || (command->run != &Interpreter::useHandle && command->run != &Interpreter::stop))) {
    return Status::badInput(words[0] + ": no handle is live since '" + handleEndedBy_ + "'; '" +
                            (runEnded_ ? "start' begins the host's next run"
                                       : "handle N' makes one"));
  }
  if (command->settlesFirst) {
    Status settled = settle();
    if (!settled.isOk()) {
      if (command->run == &Interpreter::expect && words.size() == 2 && words[1] == "promise") {
        brokenPromise_ = Violation{invariant::kNoHang, settled.message()};
      }
      return settled;
    }
  }
  if (command->run == &Interpreter::expect) {
    inExpectations_ = true;
  } else if (command->acts && inExpectations_) {
    inExpectations_ = false;
    stepFirstMessage_ = host_.messageCount();
    stepLine_ = line;
  }
  // The promise's checker sees every command that acts, as it runs.
  commandResult_.reset();
  if (command->acts) promise_.beforeCommand(words);
  Status status = (this->*command->run)(words);
  if (status.isOk() && command->acts) promise_.executed({words, lists_, commandResult_});
  return status;
}

std::vector<std::string> Interpreter::printable(const Words& words) const {
  Words shown = words;
  for (const Command& command : commands()) {
    // The size check matters for a `dial` typed with too few words, which has no word 5 to mask.
    if (words[0] == command.name && command.secret != 0 &&
        static_cast<size_t>(command.secret) < shown.size()) {
      shown[command.secret] = "********";
    }
  }
  return shown;
}

Status Interpreter::setList(const Words& words) {
  size_t list = 0;
  while (words[0] != kListNames[list]) ++list;
  std::string text;
  if (words[1] == "file") {
    if (words.size() != 3) {
      return Status::badInput(words[0] + ": 'file' takes one path; " +
                              usage(words[0], commands()[list].arguments));
    }
    const std::string& name = words[2];
    const std::string path = folder_.empty() || name.starts_with('/') ? name : folder_ + "/" + name;
    std::string error;
    if (!readFile(path, text, error)) {
      return Status::badInput(words[0] + ": cannot read the list file " + path + ": " + error);
    }
  } else if (words[1] == "lines") {
    for (size_t i = 2; i < words.size(); ++i) {
      if (i > 2) text += '\n';
      text += words[i];
    }
  } else if (words[1] == "crlf-lines") {
    // As a list file saved on Windows: every line ends with CR and LF.
    for (size_t i = 2; i < words.size(); ++i) text += words[i] + "\r\n";
  } else {
    return Status::badInput(words[0] + ": say 'file', 'lines' or 'crlf-lines' before the list; " +
                            usage(words[0], commands()[list].arguments));
  }
  lists_[list] = std::move(text);
  return Status::ok();
}

Status Interpreter::apply(const Words&) {
  // All four lists go in one call, including those not changed since the last `apply`.
  SetAddressLists(host_.handle(), lists_[0].c_str(), lists_[1].c_str(), lists_[2].c_str(),
                  lists_[3].c_str());
  return Status::ok();
}

Status Interpreter::enable(const Words& words) {
  uint32_t v4;
  uint32_t v6;
  const char* what = "an interface index (a number or none)";
  // Both words are read before Enable is called, so a bad second index leaves the library
  // untouched.
  if (!readInterfaceIndex(words[1], v4)) return badValue(words[0], what, words[1]);
  if (!readInterfaceIndex(words[2], v6)) return badValue(words[0], what, words[2]);
  Enable(host_.handle(), v4, v6);
  return Status::ok();
}

Status Interpreter::disable(const Words&) {
  Disable(host_.handle());
  return Status::ok();
}

Status Interpreter::setInterface(const Words& words) {
  uint32_t family;
  uint32_t index;
  if (!readFamily(words[1], family)) {
    return badValue(words[0], "a family (v4, v6 or a number)", words[1]);
  }
  if (!readInterfaceIndex(words[2], index)) {
    return badValue(words[0], "an interface index (a number or none)", words[2]);
  }
  SetFowardingInterface(host_.handle(), family, index);
  return Status::ok();
}

Status Interpreter::validate(const Words&) {
  ValidateRoutes(host_.handle());
  return Status::ok();
}

// The row of `wait` does not settle first, so when it opens a step, the messages that arrive while
// it settles belong to that step.
Status Interpreter::wait(const Words&) { return settle(); }

Status Interpreter::dial(const Words& words) {
  WideText texts[5];
  for (size_t i = 0; i < 5; ++i) texts[i] = toUtf16(words[i + 1]);
  VPNDial(host_.handle(), texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
          texts[4].c_str(), host_.dialStatusCallback(),
          reinterpret_cast<uintptr_t>(host_.handle()));
  wipe(texts[4]);
  return Status::ok();
}

Status Interpreter::hangUp(const Words&) {
  VPNHangUp(host_.handle());
  return Status::ok();
}

Status Interpreter::disconnect(const Words& words) {
  const WideText name = toUtf16(words[1]);
  // A nonzero code is a result for the scenario to look at, not a failure of the command, so the
  // status is ok either way.
  result(VPNDisconnectByName(host_.handle(), name.c_str()));
  return Status::ok();
}

Status Interpreter::setDialOutcome(const Words& words) {
  uint32_t code;
  if (!readNumber(words[1], code)) return badValue(words[0], "a code", words[1]);
  OstraSim_SetDialOutcome(code);
  return Status::ok();
}

Status Interpreter::setHangUpDelay(const Words& words) {
  uint64_t milliseconds;
  if (!readDuration(words[1], milliseconds)) {
    return badValue(words[0], "a duration (such as 250ms, 3s, 1min)", words[1]);
  }
  // A connection hung up now ends that long after now.
  if (milliseconds > kClockRunMilliseconds - clockAdvanced_) return beyondTheClock(words, clockAdvanced_);
  OstraSim_SetHangUpDelay(milliseconds);
  return Status::ok();
}

Status Interpreter::route(const Words& words) {
  const char* arguments = "add DESTINATION INDEX [via NEXT-HOP] | delete DESTINATION INDEX";
  uint32_t index;
  if (words[1] != "add" && words[1] != "delete") {
    return Status::badInput(words[0] + ": say 'add' or 'delete', not '" + words[1] + "'; " +
                            usage(words[0], arguments));
  }
  const bool add = words[1] == "add";
  if (words.size() != 4 && (!add || words.size() != 6 || words[4] != "via")) {
    return Status::badInput(words[0] + (add ? ": say 'via NEXT-HOP' after the index; "
                                            : ": delete takes a destination and an index; ") +
                            usage(words[0], arguments));
  }
  if (!readNumber(words[3], index)) return badValue(words[0], "an interface index", words[3]);
  const std::string nextHop = words.size() == 6 ? words[5] : "";
  if (add && !nextHop.empty() && !isAddress(nextHop)) {
    return badValue(words[0], "a next hop (such as 10.0.0.1 or fe80::1)", nextHop);
  }
  const uint32_t code =
      add ? OstraSim_AddRouteVia(words[2].c_str(), index, nextHop.c_str())
          : OstraSim_DeleteRoute(words[2].c_str(), index);
  if (code == 87) {
    // The machine refuses a destination that does not read, then a next hop
    // of the other family (only IPv6 texts hold a colon), then an interface
    // that no route can have.
    if (!isNetwork(words[2])) {
      return badValue(words[0], "a destination (such as 192.0.2.0/24)", words[2]);
    }
    if (!nextHop.empty() &&
        (words[2].find(':') == std::string::npos) != (nextHop.find(':') == std::string::npos)) {
      return badValue(words[0], "a next hop of the destination's family", nextHop);
    }
    return badValue(words[0], "an interface index that a route can have", words[3]);
  }
  result(code);
  return Status::ok();
}

Status Interpreter::foreignFilter(const Words& words) {
  const uint64_t id = OstraSim_AddForeignBlockFilter(words[1].c_str());
  // An id of 0 stands for a network that was not accepted, so it is never reported as a filter.
  if (id == 0) return badValue(words[0], "a network (such as 192.0.2.0/24)", words[1]);
  console_.report("  foreign block filter " + std::to_string(id));
  return Status::ok();
}

Status Interpreter::endedProcessRules(const Words& words) {
  std::string networks;
  // The networks travel as one text separated by single spaces, and the same text is quoted if
  // they are refused.
  for (size_t i = 1; i < words.size(); ++i) networks += (i > 1 ? " " : "") + words[i];
  const uint32_t processId = OstraSim_AddEndedProcessRules(networks.c_str());
  if (processId == 0)
    return badValue(words[0], "a list of networks (such as 192.0.2.0/24 2001:db8::/32)", networks);
  console_.report("  ended process " + std::to_string(processId) + " left a sublayer with " +
                  std::to_string(words.size() - 1) + " block rules");
  return Status::ok();
}

Status Interpreter::foreignConnection(const Words& words) {
  const WideText name = toUtf16(words[1]);
  const uint32_t handle = OstraSim_AddRasConnection(name.c_str());
  console_.report("  connection handle " + std::to_string(handle));
  return Status::ok();
}

Status Interpreter::setHangUpOnError(const Words& words) {
  if (words[1] != "yes" && words[1] != "no") {
    return Status::badInput(words[0] + ": say 'yes' or 'no', not '" + words[1] + "'");
  }
  host_.setHangUpOnError(words[1] == "yes");
  return Status::ok();
}

Status Interpreter::setElevated(const Words& words) {
  if (words[1] != "yes" && words[1] != "no") {
    return Status::badInput(words[0] + ": say 'yes' or 'no', not '" + words[1] + "'");
  }
  OstraSim_SetElevated(words[1] == "yes" ? 1 : 0);
  return Status::ok();
}

Status Interpreter::endProcess(const Words& words) {
  // The process runs whatever became of its handles, until it ends.
  if (runEnded_ && !host_.live()) return Status::badInput(words[0] + ": no handle is live");
  host_.endProcess();
  runEnded_ = true;
  handleEndedBy_ = words[0];
  console_.report("  the host process ended without Uninitialize");
  return Status::ok();
}

Status Interpreter::stop(const Words& words) {
  runEnded_ = true;
  handleEndedBy_ = words[0];
  result(host_.uninitialize());
  console_.report("  the host uninitialized its handle");
  return Status::ok();
}

Status Interpreter::start(const Words& words) {
  if (host_.handle() != nullptr) {
    return Status::badInput(words[0] +
                            ": a handle is live; 'end-process' or 'stop' ends it first");
  }
  // A refused Initialize is the host's to handle: `expect result` checks it.
  runEnded_ = false;
  const uint32_t started = host_.startNextRun();
  result(started);
  console_.report(started == 0 ? "  the host's next run initialized a handle"
                               : "  Initialize answered " + std::to_string(started) +
                                     "; no handle is live");
  return Status::ok();
}

Status Interpreter::useHandle(const Words& words) {
  static const std::string kNumbers = "a handle's number (1 to " + std::to_string(Host::kHandles) + ")";
  uint32_t number;
  if (!readNumber(words[1], number) || number < 1 || number > Host::kHandles) {
    return badValue(words[0], kNumbers.c_str(), words[1]);
  }
  const bool live = host_.live(static_cast<int>(number));
  const uint32_t started = host_.use(static_cast<int>(number));
  if (live) return Status::ok();
  // A refused Initialize is the host's to handle, as for start.
  result(started);
  if (started != 0) handleEndedBy_ = words[0] + " " + words[1];
  console_.report(started == 0 ? "  handle " + std::to_string(number) + " initialized"
                               : "  Initialize answered " + std::to_string(started) +
                                     "; handle " + std::to_string(number) + " is not live");
  return Status::ok();
}

Status Interpreter::uninitialize(const Words& words) {
  handleEndedBy_ = words[0];
  result(host_.uninitializeInUse());
  console_.report("  the host uninitialized handle " + std::to_string(host_.inUse()));
  return Status::ok();
}

Status Interpreter::connect(const Words& words) {
  const std::string& address = words[1];
  if (!isAddress(address)) return badValue(words[0], "an IPv4 or IPv6 address", address);
  // Filters are asked before routes. A dropped connection keeps OSTRA_NO_INTERFACE and its filter
  // id; one that passes has filter id 0 and then gets the interface of its route, if there is one.
  ConnectOutcome outcome{OstraSim_Connect(address.c_str()), OSTRA_NO_INTERFACE};
  if (outcome.filterId != 0) {
    console_.report("  dropped by filter " + std::to_string(outcome.filterId));
  } else {
    outcome.interfaceIndex = OstraSim_RouteInterface(address.c_str());
    console_.report(outcome.interfaceIndex == OSTRA_NO_INTERFACE
                        ? std::string("  no route")
                        : "  leaves by interface " + std::to_string(outcome.interfaceIndex));
  }
  // Stored under the address as typed; connecting to the same text again replaces the former
  // outcome.
  connections_[address] = outcome;
  return Status::ok();
}

Status Interpreter::advance(const Words& words) {
  uint64_t milliseconds;
  if (!readDuration(words[1], milliseconds)) {
    return badValue(words[0], "a duration (such as 250ms, 21s, 1min)", words[1]);
  }
  if (milliseconds > kClockRunMilliseconds - clockAdvanced_) return beyondTheClock(words, clockAdvanced_);
  clockAdvanced_ += milliseconds;
  OstraSim_AdvanceClock(milliseconds);
  return Status::ok();
}

Status Interpreter::fail(const Words& words) {
  const char* arguments = "CALL CODE [after N] [times N] | CALL off";
  const std::string& call = words[1];
  // A misspelt call would never fail, and the scenario would pass regardless.
  if (!isPlatformCall(call, true)) {
    return Status::badInput("fail: '" + call + "' is not a platform call that can fail" +
                            didYouMean(call, platformCallList(true)) +
                            "; the calls that can are " + platformCallNames(true));
  }
  if (words[2] == "off") {
    if (words.size() != 3)
      return Status::badInput("fail: too many arguments; " + usage("fail", arguments));
    OstraSim_FailCall(call.c_str(), 0, 0, 0);
    return Status::ok();
  }
  uint32_t code;
  uint32_t skip = 0;
  uint32_t count = 1;
  if (!readNumber(words[2], code)) return badValue(words[0], "a code", words[2]);
  for (size_t i = 3; i < words.size(); i += 2) {
    if ((words[i] != "after" && words[i] != "times") || i + 1 == words.size()) {
      return Status::badInput("fail: '" + words[i] + "' where 'after N' or 'times N' belongs; " +
                              usage("fail", arguments));
    }
    uint32_t& value = words[i] == "after" ? skip : count;
    if (!readNumber(words[i + 1], value)) return badValue(words[0], "a number", words[i + 1]);
  }
  OstraSim_FailCall(call.c_str(), code, skip, count);
  return Status::ok();
}

Status Interpreter::show(const Words& words) {
  const std::string what = words.size() > 1 ? words[1] : "";
  if (!what.empty() && what != "routes" && what != "filters" && what != "counts") {
    return Status::badInput("show: '" + what + "' is not routes, filters or counts");
  }
  // Without an argument all three tables are printed, in this order.
  if (what.empty() || what == "routes") console_.report(routesTable(readRoutes()));
  if (what.empty() || what == "filters") console_.report(filtersTable(readFilters()));
  if (what.empty() || what == "counts") console_.report(countsTable(readCounts()));
  return Status::ok();
}

Status Interpreter::echo(const Words& words) {
  std::string text;
  for (size_t i = 1; i < words.size(); ++i) text += (i > 1 ? " " : "") + words[i];
  console_.report(text);
  return Status::ok();
}

Status Interpreter::help(const Words& words) {
  std::string text;
  if (words.size() > 1) {
    if (words[1] != "expect") return Status::badInput("help: there is help for 'expect' only");
    text = expectationsHelp();
  } else {
    // Each command with its arguments, then what it means, in two columns.
    constexpr size_t kColumn = 40;
    for (const Command& command : commands()) {
      std::string synopsis = "  " + std::string(command.name);
      if (*command.arguments != 0) synopsis += std::string(" ") + command.arguments;
      std::string_view meaning = commandMeaning(command.name);
      if (meaning.empty()) meaning = "(no meaning written)";
      // A synopsis too long for its column has the meaning on the next line.
      if (synopsis.size() + 2 > kColumn) {
        text += synopsis + "\n";
        synopsis.clear();
      }
      synopsis.resize(kColumn, ' ');
      text += synopsis + std::string(meaning) + "\n";
    }
  }
  text.pop_back();
  console_.report(text);
  return Status::ok();
}

Status Interpreter::quit(const Words&) {
  // Only raises a flag; ending the session is up to the caller of execute().
  quitRequested_ = true;
  return Status::ok();
}

Status Interpreter::settle() {
  if (host_.settle()) return Status::ok();
  return Status::failed(
      "the library and the machine kept reacting to each other and never settled");
}

void Interpreter::result(uint32_t code) {
  lastResult_ = code;
  commandResult_ = code;
  if (code != 0) console_.report("  result " + std::to_string(code));
}

}  // namespace ostra::sim
