// The `expect` command: checks of the machine's state, of the latest
// connection attempts and results, and of what the host was told in the
// current step.
#include <algorithm>
#include <string>

#include "Interpreter.h"
#include "MachineView.h"
#include "Suggest.h"
#include "Values.h"
#include "Wide.h"
#include "ostra/simulation.h"

namespace ostra::sim {

// One row of the table that expect() searches. The two bounds are tested before `check` is called,
// so a check may read the words up to `fewest` without testing the size. The bool given to `check`
// says whether "no" was written; the checks of rows that are not negatable ignore it, so expect()
// has to refuse the word for them.
struct Interpreter::Expectation {
  const char* name;
  const char* arguments;
  size_t fewest;  // arguments after the name
  size_t most;
  bool negatable;  // may follow "expect no"
  Status (Interpreter::*check)(const Words&, bool);
};

namespace {

// The most lines of one kind that a failed expectation quotes.
constexpr size_t kQuotedLines = 12;

std::string quote(const std::string& text) { return "\"" + text + "\""; }

// The texts, one per indented line; at most the last kQuotedLines of them.
std::string quotedLines(const std::vector<std::string>& texts) {
  // Each text starts with a line feed, so the result can be appended to a message that ends in a
  // colon. With 15 texts and a limit of 12, `first` is 3: the note counts 3 earlier lines and
  // texts 3 to 14 are quoted. No texts give an empty string.
  std::string text;
  const size_t first = texts.size() > kQuotedLines ? texts.size() - kQuotedLines : 0;
  if (first > 0) text += "\n    (" + std::to_string(first) + " earlier lines left out)";
  for (size_t i = first; i < texts.size(); ++i) text += "\n    " + quote(texts[i]);
  return text;
}

}  // namespace

// The table is built at the first call and lives until the process ends, which lets expect() keep
// a pointer to a row. Dispatch, help, usage messages and name suggestions read these rows, so a
// new expectation needs one row here and its check.
const std::vector<Interpreter::Expectation>& Interpreter::expectations() {
  static const std::vector<Expectation> kExpectations = {
      {"route", "DESTINATION [via INDEX]", 1, 3, true, &Interpreter::expectRoute},
      {"filter", "CONDITION", 1, 1, true, &Interpreter::expectFilter},
      {"connect", "ADDRESS dropped [FILTER-ID] | ADDRESS leaves INDEX | ADDRESS unrouted", 2, 3,
       false, &Interpreter::expectConnect},
      {"trace", "LEVEL|any [contains] TEXT", 2, 3, true, &Interpreter::expectTrace},
      {"blocked", "ADDRESS", 1, 1, true, &Interpreter::expectBlocked},
      {"routed", "ADDRESS", 1, 1, true, &Interpreter::expectRouted},
      {"dial", "STATE [error CODE]", 1, 3, true, &Interpreter::expectDial},
      {"count", "NAME N", 2, 2, false, &Interpreter::expectCount},
      {"calls", "CALL N", 2, 2, false, &Interpreter::expectCalls},
      {"connections", "NAME N", 2, 2, false, &Interpreter::expectConnections},
      {"result", "CODE", 1, 1, false, &Interpreter::expectResult},
      {"promise", "", 0, 0, false, &Interpreter::expectPromise},
  };
  return kExpectations;
}

// For the row "blocked" this gives "expect [no] blocked ADDRESS"; a row that is not negatable
// lacks the "[no]".
std::string Interpreter::synopsis(const Expectation& expectation) {
  return std::string("expect ") + (expectation.negatable ? "[no] " : "") + expectation.name + " " +
         expectation.arguments;
}

std::string Interpreter::expectationsHelp() {
  std::string text;
  for (const Expectation& expectation : expectations()) text += "  " + synopsis(expectation) + "\n";
  return text;
}

// Needs at least one word after the command, as words[1] is read straight away. Bad input means
// that the expectation could not be judged, while a failed status means that it was judged and did
// not hold; the checks below keep the two apart in the same way.
Status Interpreter::expect(const Words& words) {
  size_t first = 1;
  const bool negated = words[first] == "no";
  if (negated) ++first;
  // With "expect no" alone, `first` is now 2 and equals the size, so there is no name left to look
  // up.
  if (first == words.size()) {
    return Status::badInput("expect: missing what to expect; 'help expect' lists the forms");
  }
  const Expectation* expectation = nullptr;
  for (const Expectation& candidate : expectations()) {
    if (words[first] == candidate.name) expectation = &candidate;
  }
  if (expectation == nullptr) {
    std::vector<std::string_view> names;
    for (const Expectation& candidate : expectations()) names.push_back(candidate.name);
    return Status::badInput("expect: unknown expectation '" + words[first] + "'" +
                            didYouMean(words[first], names) + "; 'help expect' lists the forms");
  }
  // Without this test "expect no count NAME 3" would be judged as if "no" had not been written,
  // because that check ignores the flag.
  if (negated && !expectation->negatable) {
    return Status::badInput("expect: 'no' does not go with '" + words[first] + "'");
  }
  const Words checked(words.begin() + static_cast<ptrdiff_t>(first), words.end());
  const size_t arguments = checked.size() - 1;
  if (arguments < expectation->fewest || arguments > expectation->most) {
    return Status::badInput(
        std::string("expect ") + expectation->name +
        (arguments < expectation->fewest ? ": missing arguments; " : ": too many arguments; ") +
        "usage: " + synopsis(*expectation));
  }
  return (this->*expectation->check)(checked, negated);
}

// Looks for a row with the destination and, if "via" is given, with that interface too. One
// matching row is enough when several share the destination. "expect no route D via 7" therefore
// holds while D is routed by interface 3 alone, but "expect no route D" then fails.
Status Interpreter::expectRoute(const Words& words, bool negated) {
  // A destination that no route can have would make any such expectation
  // fail, or hold, whatever the library did.
  if (!isNetwork(words[1])) {
    return Status::badInput("expect route: '" + words[1] +
                            "' is not a destination (such as 192.0.2.0/24)");
  }
  // Rows are compared by their exact text, so a destination written without a prefix length needs
  // one before the search.
  const std::string destination = withPrefixLength(words[1]);
  std::optional<uint32_t> via;
  if (words.size() > 2) {
    uint32_t index;
    // The table allows one to three arguments, so "route D via" without an index gets this far and
    // is turned down here.
    if (words.size() != 4 || words[2] != "via") {
      return Status::badInput("expect route: say 'via INDEX' after the destination");
    }
    if (!readNumber(words[3], index)) {
      return Status::badInput("expect route: '" + words[3] + "' is not an interface index");
    }
    via = index;
  }
  std::vector<uint32_t> interfaces;
  bool matched = false;
  for (const RouteRow& route : readRoutes()) {
    if (route.destination != destination) continue;
    // Rows for the destination are gathered even when their interface is the wrong one, so that a
    // failure can show where the destination is routed instead.
    interfaces.push_back(route.interfaceIndex);
    if (!via || route.interfaceIndex == *via) matched = true;
  }
  // The expectation holds when exactly one of the two is true: a match without "no", or no match
  // with it. The other negatable checks end in the same test.
  if (matched != negated) return Status::ok();
  std::string wanted = destination + (via ? " via " + interfaceIndexText(*via) : "");
  std::string found;
  for (uint32_t index : interfaces) {
    found += (found.empty() ? "" : ", ") + destination + " via " + interfaceIndexText(index);
  }
  if (found.empty()) found = "no route to " + destination;
  return Status::failed((negated ? "expected no route " : "expected a route ") + wanted +
                        "; the routing table has " + found);
}

Status Interpreter::expectFilter(const Words& words, bool negated) {
  if (!isNetwork(words[1])) {
    return Status::badInput("expect filter: '" + words[1] +
                            "' is not a condition (such as 192.0.2.0/24)");
  }
  const std::string condition = withPrefixLength(words[1]);
  const std::vector<FilterRow> filters = readFilters();
  // The condition is compared as text, in the form that has a prefix length. The first filter with
  // it is the one a failed "expect no filter" names.
  const auto found = std::find_if(filters.begin(), filters.end(), [&](const FilterRow& filter) {
    return filter.condition == condition;
  });
  if ((found != filters.end()) != negated) return Status::ok();
  // Getting here with `negated` set means that a filter was found, so `found` can be dereferenced;
  // in the other case it is the end iterator and must not be.
  if (negated) {
    return Status::failed("expected no filter for " + condition + "; filter " +
                          std::to_string(found->id) + " (" + found->action + ", " + found->name +
                          ") has that condition");
  }
  return Status::failed("expected a filter for " + condition + "; none of the " +
                        std::to_string(filters.size()) + " filters has that condition");
}

// Judges the stored outcome of the latest attempt and makes no connection itself. The address is
// looked up just as it is written, without adding a prefix length. An address with no attempt is
// bad input rather than a failure, as there is nothing to judge.
Status Interpreter::expectConnect(const Words& words, bool) {
  const std::string& address = words[1];
  const auto latest = connections_.find(address);
  if (latest == connections_.end()) {
    return Status::badInput("expect connect: no connection to " + address +
                            " was attempted; 'connect " + address + "' first");
  }
  const ConnectOutcome& outcome = latest->second;
  const std::string& kind = words[2];
  bool holds;
  std::string wanted;
  if (kind == "dropped") {
    uint64_t filterId = 0;
    if (words.size() == 4 && !readNumber(words[3], filterId)) {
      return Status::badInput("expect connect: '" + words[3] + "' is not a filter id");
    }
    // A filter id of 0 stands for no filter in the outcome and for any filter in the expectation.
    // If filter 5 dropped the connection, "dropped" and "dropped 5" hold and "dropped 7" fails.
    holds = outcome.filterId != 0 && (filterId == 0 || outcome.filterId == filterId);
    wanted = filterId == 0 ? "be dropped" : "be dropped by filter " + std::to_string(filterId);
  } else if (kind == "leaves" && words.size() == 4) {
    uint32_t index;
    if (!readNumber(words[3], index)) {
      return Status::badInput("expect connect: '" + words[3] + "' is not an interface index");
    }
    // The filter is tested along with the interface, so an outcome that names a filter counts as
    // dropped whatever interface it holds. "leaves" without an index does not enter this branch
    // and ends in the usage message below.
    holds = outcome.filterId == 0 && outcome.interfaceIndex == index;
    wanted = "leave by interface " + interfaceIndexText(index);
  } else if (kind == "unrouted" && words.size() == 3) {
    holds = outcome.filterId == 0 && outcome.interfaceIndex == OSTRA_NO_INTERFACE;
    wanted = "find no route";
  } else {
    return Status::badInput(
        "expect connect: say 'dropped [FILTER-ID]', 'leaves INDEX' or 'unrouted' after the "
        "address");
  }
  if (holds) return Status::ok();
  // Takes the fields in the order the branches above give them: first the filter, then the missing
  // interface, then the interface. Otherwise the message could contradict the verdict.
  const std::string seen = outcome.filterId != 0
                               ? "it was dropped by filter " + std::to_string(outcome.filterId)
                           : outcome.interfaceIndex == OSTRA_NO_INTERFACE
                               ? std::string("it found no route")
                               : "it left by interface " + std::to_string(outcome.interfaceIndex);
  return Status::failed("expected the latest connection to " + address + " to " + wanted + "; " +
                        seen);
}

Status Interpreter::expectTrace(const Words& words, bool negated) {
  // "any" stands for every level.
  Channel level = Channel::kError;
  const bool anyLevel = words[1] == "any";
  if (!anyLevel && !readTraceLevel(words[1], level)) {
    return Status::badInput("expect trace: '" + words[1] +
                            "' is not a level (error, event, notice, debug, verbose, any)");
  }
  const std::string levelName = anyLevel ? "trace" : channelName(level);
  // Four words are the name, the level, "contains" and the text. With three words the last one is
  // the whole line to match, even if that word is "contains".
  const bool substring = words.size() == 4;
  if (substring && words[2] != "contains") {
    return Status::badInput("expect trace: say 'contains' before the text, or give the text alone");
  }
  const std::string& text = words.back();
  std::vector<std::string> lines;
  const std::string* match = nullptr;
  // Kept in a variable because `match` points into it and is still read after the loop, when the
  // message is built.
  const std::vector<Message> messages = stepMessages();
  for (const Message& message : messages) {
    // With "any", a message counts if its channel is not above kVerbose. This rests on the order
    // of the Channel values: a trace level placed after kVerbose would be left out.
    if (anyLevel ? message.channel > Channel::kVerbose : message.channel != level) continue;
    lines.push_back(message.text);
    const bool matches =
        substring ? message.text.find(text) != std::string::npos : message.text == text;
    if (matches && match == nullptr) match = &message.text;
  }
  if ((match != nullptr) != negated) return Status::ok();
  const std::string what = levelName + " line " + (substring ? "containing " : "") + quote(text) +
                           " since " + stepStart();
  // A failed "no" implies a match, so the pointer is not null here. It is the first matching line,
  // since later ones do not replace it.
  if (negated) return Status::failed("expected no " + what + "; got " + quote(*match));
  if (lines.empty()) {
    return Status::failed("expected the " + what + "; there was no " + levelName +
                          " line since then");
  }
  return Status::failed("expected the " + what + "; the " + levelName +
                        " lines since then:" + quotedLines(lines));
}

Status Interpreter::expectBlocked(const Words& words, bool negated) {
  return expectCallback(Channel::kBlocked, words, negated);
}

Status Interpreter::expectRouted(const Words& words, bool negated) {
  return expectCallback(Channel::kRouted, words, negated);
}

// Judges both "blocked" and "routed", which differ in the channel alone. words[0] still holds the
// expectation's name and serves the error message.
Status Interpreter::expectCallback(Channel channel, const Words& words, bool negated) {
  // The library tells an address in its canonical text, which gives a host
  // its prefix length; the address may be written either way.
  const std::string& address = words[1];
  if (!isNetwork(address)) {
    return Status::badInput("expect " + words[0] + ": '" + address +
                            "' is not an address (such as 192.0.2.7 or 192.0.2.0/24)");
  }
  const std::string withLength = withPrefixLength(address);
  std::vector<std::string> told;
  bool matched = false;
  for (const Message& message : stepMessages()) {
    if (message.channel != channel) continue;
    told.push_back(message.text);
    if (message.text == address || message.text == withLength) matched = true;
  }
  if (matched != negated) return Status::ok();
  const std::string what =
      std::string(channelName(channel)) + " callback told " + address + " since " + stepStart();
  if (negated) return Status::failed("expected no " + what + "; it was");
  if (told.empty()) {
    return Status::failed("expected the " + what + "; it was told no address since then");
  }
  return Status::failed("expected the " + what + "; it was told:" + quotedLines(told));
}

Status Interpreter::expectDial(const Words& words, bool negated) {
  uint32_t state;
  if (!readDialState(words[1], state)) {
    return Status::badInput("expect dial: '" + words[1] +
                            "' is not a dial state (a number or a name such as Connected)");
  }
  // Left empty when no code is given, which accepts the state with any error; an explicit 0 asks
  // for a report whose error is 0.
  std::optional<uint32_t> error;
  if (words.size() > 2) {
    uint32_t code;
    if (words.size() != 4 || words[2] != "error") {
      return Status::badInput("expect dial: say 'error CODE' after the state");
    }
    if (!readNumber(words[3], code)) {
      return Status::badInput("expect dial: '" + words[3] + "' is not a code");
    }
    error = code;
  }
  std::vector<std::string> reports;
  bool matched = false;
  for (const Message& message : stepMessages()) {
    if (message.channel != Channel::kDial) continue;
    reports.push_back(message.text);
    // State and error have to come from the same report. Reports of state 5 with error 0 and of
    // state 6 with error 7 do not satisfy "5 error 7".
    if (message.dialState == state && (!error || message.dialError == *error)) matched = true;
  }
  if (matched != negated) return Status::ok();
  const std::string what = "dial report " + words[1] +
                           (error ? " with error " + std::to_string(*error) : "") + " since " +
                           stepStart();
  if (negated) return Status::failed("expected no " + what + "; there was one");
  if (reports.empty()) return Status::failed("expected a " + what + "; there was no dial report");
  return Status::failed("expected a " + what + "; the dial reports:" + quotedLines(reports));
}

Status Interpreter::expectCount(const Words& words, bool) {
  uint32_t wanted;
  if (!readNumber(words[2], wanted)) {
    return Status::badInput("expect count: '" + words[2] + "' is not a number");
  }
  const uint32_t count = OstraSim_Count(words[1].c_str());
  // This value is how the simulation answers a name it does not count, so it is tested before the
  // comparison and leads to the list of names.
  if (count == 0xFFFFFFFFu) {
    std::string names;
    for (const char* name : countNames()) names += (names.empty() ? "" : ", ") + std::string(name);
    return Status::badInput("expect count: '" + words[1] + "' is not a count; the counts are " +
                            names);
  }
  if (count == wanted) return Status::ok();
  return Status::failed("expected " + words[1] + " to be " + words[2] + "; it is " +
                        std::to_string(count));
}

Status Interpreter::expectCalls(const Words& words, bool) {
  uint32_t wanted;
  if (!readNumber(words[2], wanted)) {
    return Status::badInput("expect calls: '" + words[2] + "' is not a number");
  }
  // The machine counts no call of a misspelt name, which would pass as 0.
  if (!isPlatformCall(words[1], false)) {
    return Status::badInput("expect calls: '" + words[1] +
                            "' is not a platform call that the machine counts" +
                            didYouMean(words[1], platformCallList(false)) + "; the calls are " +
                            platformCallNames(false));
  }
  const uint32_t calls = OstraSim_CallCount(words[1].c_str());
  if (calls == wanted) return Status::ok();
  return Status::failed("expected " + words[2] + " calls of " + words[1] + "; there were " +
                        std::to_string(calls));
}

Status Interpreter::expectConnections(const Words& words, bool) {
  uint32_t wanted;
  if (!readNumber(words[2], wanted)) {
    return Status::badInput("expect connections: '" + words[2] + "' is not a number");
  }
  // The converted name needs a variable of its own, because the call below receives a pointer into
  // its buffer.
  const WideText name = toUtf16(words[1]);
  const uint32_t live = OstraSim_RasConnectionCount(name.c_str());
  if (live == wanted) return Status::ok();
  return Status::failed("expected " + words[2] + " live connections named " + quote(words[1]) +
                        "; there are " + std::to_string(live));
}

Status Interpreter::expectResult(const Words& words, bool) {
  uint32_t wanted;
  if (!readNumber(words[1], wanted)) {
    return Status::badInput("expect result: '" + words[1] + "' is not a code");
  }
  // Before a command has set a result there is no value to compare, and treating that as 0 would
  // let "expect result 0" hold by accident.
  if (!lastResult_) {
    return Status::badInput(
        "expect result: no command has given a result yet (route, disconnect, stop, start, handle and uninitialize do)");
  }
  if (*lastResult_ == wanted) return Status::ok();
  return Status::failed("expected the result " + words[1] + "; it was " +
                        std::to_string(*lastResult_));
}

Status Interpreter::expectPromise(const Words&, bool) {
  // The outcome is stored in the member on each check, so a check that finds the promise kept also
  // clears what an earlier one had found.
  brokenPromise_ = promise_.check();
  if (!brokenPromise_) return Status::ok();
  return Status::failed("the promise is broken: " + brokenPromise_->invariant + ": " +
                        brokenPromise_->detail);
}

// The window that trace, blocked, routed and dial look through: the host's messages from the
// current step's first one on. Earlier messages cannot satisfy an expectation, nor break one with
// "no".
std::vector<Message> Interpreter::stepMessages() { return host_.messagesSince(stepFirstMessage_); }

std::string Interpreter::stepStart() const {
  return stepLine_ == 0 ? std::string("the start") : "line " + std::to_string(stepLine_);
}

}  // namespace ostra::sim
