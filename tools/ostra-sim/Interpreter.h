// Runs scenario commands against the library's handle in use (the first, or
// a second one of the same process after `handle 2`) and the simulated
// machine, one line's words at a time. Commands that call the library's
// exports do so at once, as a host would, and leave its work queued. Commands
// that speak to the machine (another program's routes and rules, a
// connection attempt, the clock, faults, `show`, `expect`) first let the
// library settle, as `wait` does, so that each meets the library's reaction
// to everything before it.
//
// The expectations about what the host was told (trace lines, the address
// callbacks, dial reports) look at the current step: the messages since the
// first acting command after the previous `expect`.
#ifndef OSTRA_TOOLS_OSTRASIM_INTERPRETER_H_
#define OSTRA_TOOLS_OSTRASIM_INTERPRETER_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Host.h"
#include "Message.h"
#include "Promise.h"
#include "Status.h"

namespace ostra::sim {

class Interpreter {
 public:
  // `folder`: where list files with a relative path are found ("": the
  // current directory).
  Interpreter(Host& host, Console& console, std::string folder);

  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs the command of one line; `line` is its number, for the messages of
  // the expectations. `words` is not empty.
  Status execute(const std::vector<std::string>& words, int line);

  // The words as they may be shown: a password is replaced.
  std::vector<std::string> printable(const std::vector<std::string>& words) const;

  // After `quit`.
  bool quitRequested() const { return quitRequested_; }

  // What `expect promise` found broken last, if it did.
  const std::optional<Violation>& brokenPromise() const { return brokenPromise_; }
  // The checker of the promise, which sees every command as it is executed.
  const Promise& promise() const { return promise_; }

 private:
  using Words = std::vector<std::string>;
  struct Command;
  struct Expectation;

  // The outcome of the latest connection attempt to an address.
  struct ConnectOutcome {
    uint64_t filterId;        // 0: not dropped
    uint32_t interfaceIndex;  // when not dropped; OSTRA_NO_INTERFACE: no route
  };

  // In the order that help lists them.
  static const std::vector<Command>& commands();
  static const std::vector<Expectation>& expectations();

  Status setList(const Words& words);
  Status apply(const Words& words);
  Status enable(const Words& words);
  Status disable(const Words& words);
  Status setInterface(const Words& words);
  Status validate(const Words& words);
  Status wait(const Words& words);
  Status dial(const Words& words);
  Status hangUp(const Words& words);
  Status disconnect(const Words& words);
  Status setDialOutcome(const Words& words);
  Status setHangUpDelay(const Words& words);
  Status route(const Words& words);
  Status foreignFilter(const Words& words);
  Status endedProcessRules(const Words& words);
  Status foreignConnection(const Words& words);
  Status connect(const Words& words);
  Status setHangUpOnError(const Words& words);
  Status setElevated(const Words& words);
  Status endProcess(const Words& words);
  Status stop(const Words& words);
  Status start(const Words& words);
  Status useHandle(const Words& words);
  Status uninitialize(const Words& words);
  Status advance(const Words& words);
  Status fail(const Words& words);
  Status show(const Words& words);
  Status echo(const Words& words);
  Status help(const Words& words);
  Status quit(const Words& words);
  Status expect(const Words& words);

  // Expectations; `words` start after "expect" and "no".
  Status expectRoute(const Words& words, bool negated);
  Status expectFilter(const Words& words, bool negated);
  Status expectConnect(const Words& words, bool negated);
  Status expectTrace(const Words& words, bool negated);
  Status expectBlocked(const Words& words, bool negated);
  Status expectRouted(const Words& words, bool negated);
  Status expectDial(const Words& words, bool negated);
  Status expectCount(const Words& words, bool negated);
  Status expectCalls(const Words& words, bool negated);
  Status expectConnections(const Words& words, bool negated);
  Status expectResult(const Words& words, bool negated);
  Status expectPromise(const Words& words, bool negated);

  static std::string synopsis(const Expectation& expectation);
  // One line per form of `expect`.
  static std::string expectationsHelp();
  Status expectCallback(Channel channel, const Words& words, bool negated);
  // The current step's messages, and how to name where the step began.
  std::vector<Message> stepMessages();
  std::string stepStart() const;
  // Settles the library; a failure when it does not settle.
  Status settle();
  // Reports a code that a command got, when it is not 0, and keeps it for
  // `expect result`.
  void result(uint32_t code);

  Host& host_;
  Console& console_;
  const std::string folder_;

  std::array<std::string, 4> lists_;  // blacklist, greylist, exclusion, forwarding
  std::map<std::string, ConnectOutcome> connections_;
  std::optional<uint32_t> lastResult_;
  std::optional<uint32_t> commandResult_;  // the code that the command being run got
  Promise promise_;
  std::optional<Violation> brokenPromise_;
  uint64_t clockAdvanced_ = 0;  // by `advance`, in all

  // The first step begins with the run, so that it holds Initialize's lines.
  bool inExpectations_ = false;
  size_t stepFirstMessage_ = 0;
  int stepLine_ = 0;
  bool quitRequested_ = false;
  // The command after which no handle is live: end-process or stop.
  std::string handleEndedBy_;
  bool runEnded_ = false;  // between end-process or stop and start
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_INTERPRETER_H_
