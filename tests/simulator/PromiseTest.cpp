// The promise's checker, as `expect promise` and the explorer use it: each
// invariant holds while the library keeps it, and breaks when the machine is
// changed behind the checker's back, as a fault of the library would change
// it (a platform call failing that no `fail` command injected, a default
// route gone, a rule that nothing the host did explains).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Host.h"
#include "Interpreter.h"
#include "Promise.h"
#include "Words.h"
#include "ostra/simulation.h"

namespace ostra::sim {
namespace {

// One run of the table: `before` must leave the promise intact, then `behindItsBack` alters the
// machine, `after` runs, and the second check must agree with `broken`.
struct Case {
  const char* name;
  std::vector<std::string> before;   // scenario commands the checker sees
  // Calls the simulation directly and not through the interpreter, so the checker gets no word of
  // the change.
  std::function<void()> behindItsBack;
  std::vector<std::string> after;
  const char* broken;  // the invariant, or null when the promise holds
};

// Drives the one process-wide Host through an interpreter, as a scenario would. A case needs
// start() before run() or check(), and stop() before the next start().
class PromiseTest : public ::testing::Test {
 protected:
  // A failed ASSERT in a helper leaves only that helper, not the test that called it.
  void start() {
    ASSERT_EQ(0u, Host::instance().start(console, Channel::kError));
    interpreter.emplace(Host::instance(), console, "");
  }
  void stop() {
    // The interpreter was built on the host, so it goes first; handles of ended processes are
    // released once the host has stopped.
    interpreter.reset();
    Host::instance().stop();
    Host::instance().releaseEndedHandles();
  }
  void TearDown() override { stop(); }

  // Runs the commands, each step checked.
  void run(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    std::string error;
    for (const std::string& line : lines) {
      ASSERT_TRUE(splitWords(line, words, error)) << line;
      const Status status = interpreter->execute(words, 0);
      ASSERT_TRUE(status.isOk()) << line << ": " << status.message();
    }
  }
  // Runs the same command a scenario would use and turns its failure into the violation the
  // interpreter recorded; nullopt means the promise holds.
  std::optional<Violation> check() {
    const Status status = interpreter->execute({"expect", "promise"}, 0);
    if (status.isOk()) return std::nullopt;
    return interpreter->brokenPromise();
  }

  // Declared before the interpreter that uses it, so it is destroyed after it.
  Console console{Console::Quiet()};
  std::optional<Interpreter> interpreter;
};

// Differs from kBlocked only in also forwarding the greylisted address, which then needs a route
// through interface 7 instead of a block.
const std::vector<std::string> kRouted = {"route add 0.0.0.0/0 1", "greylist lines 192.0.2.7",
                                          "forwarding lines 192.0.2.7", "apply", "enable 7 none"};
const std::vector<std::string> kBlocked = {"route add 0.0.0.0/0 1", "greylist lines 192.0.2.7",
                                           "apply", "enable 7 none"};

TEST_F(PromiseTest, EachInvariantHoldsWhileTheLibraryKeepsItAndBreaksBehindTheCheckersBack) {
  // Builds a step that makes the next `count` calls fail with error 5, skipping none. Name and
  // count are captured by value because the step runs after this lambda has returned.
  auto fail = [](const char* call, uint32_t count) {
    return [call, count] { OstraSim_FailCall(call, 5, 0, count); };
  };
  // Several cases come in pairs that differ only in what the checker knows. One failed
  // FwpmFilterAdd0 breaks kNoLeak when injected directly, yet the promise holds when the `fail`
  // command announced it. A count of 1 spoils a single call and lets a later try succeed; 100 is
  // there to outlast the repeated tries too.
  const Case cases[] = {
      {"a blocked greylist address", kBlocked, [] {}, {"connect 198.51.100.7"}, nullptr},
      {"an address routed on demand", kBlocked, [] {}, {"connect 192.0.2.7"}, nullptr},
      {"a block rule that failed unknown to the checker", {"route add 0.0.0.0/0 1"},
       fail("FwpmFilterAdd0", 1), kBlocked, invariant::kNoLeak},
      {"a block rule that failed by `fail`, named in its error line",
       {"route add 0.0.0.0/0 1", "fail FwpmFilterAdd0 5"}, [] {}, kBlocked, nullptr},
      {"that rule put in place by the ValidateRoutes after the fault",
       {"route add 0.0.0.0/0 1", "fail FwpmFilterAdd0 5"}, [] {},
       {"greylist lines 192.0.2.7", "apply", "enable 7 none", "expect promise", "validate"},
       nullptr},
      {"that rule still missing after the ValidateRoutes that followed the fault",
       {"route add 0.0.0.0/0 1", "fail FwpmFilterAdd0 5", "greylist lines 192.0.2.7", "apply",
        "enable 7 none", "expect promise"},
       fail("FwpmFilterAdd0", 100), {"validate"}, invariant::kFaultsClose},
      {"a forwarded address whose route failed unknown to the checker",
       {"route add 0.0.0.0/0 1"}, fail("CreateIpForwardEntry2", 1), kRouted,
       invariant::kForwardedRouted},
      {"three removals by other software hand the address over", kRouted, [] {},
       {"route delete 192.0.2.7/32 7", "route delete 192.0.2.7/32 7",
        "route delete 192.0.2.7/32 7", "route add 192.0.2.7/32 2"},
       nullptr},
      {"a default route gone", kBlocked, [] { OstraSim_DeleteRoute("0.0.0.0/0", 1); }, {},
       invariant::kDefaultRoutes},
      {"a rule that nothing explains while every handle is disabled", {"disable"},
       [] { OstraSim_AddEndedProcessRules("192.0.2.9"); }, {}, invariant::kNothingWhenDisabled},
      {"the same once every handle is uninitialized", {"stop"},
       [] { OstraSim_AddEndedProcessRules("192.0.2.9"); }, {},
       invariant::kNothingWhenUninitialized},
      {"rules of an ended process that Initialize swept", {"ended-process-rules 192.0.2.9"},
       [] {}, {"handle 2"}, nullptr},
      {"rules of an ended process that Initialize could not sweep",
       {"ended-process-rules 192.0.2.9"}, fail("FwpmFilterDeleteById0", 100), {"handle 2"},
       invariant::kNothingWhenUninitialized},
      {"an Initialize refused with a code that no fault explains", {},
       fail("FwpmEngineOpen0", 1), {"handle 2"}, invariant::kDocumentedCodes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh host and interpreter, so no lists, rules or recorded faults carry
    // over from the case before.
    stop();
    start();
    run(c.before);
    // The promise must hold before the machine is altered, or a violation found later would prove
    // nothing. The message runs the check again, but only after the first one found a violation.
    ASSERT_FALSE(check()) << check()->detail;
    c.behindItsBack();
    run(c.after);
    const std::optional<Violation> broken = check();
    if (c.broken == nullptr) {
      EXPECT_FALSE(broken) << broken->invariant << ": " << broken->detail;
    } else {
      // Stops here if nothing broke, since the next line reads the violation.
      ASSERT_TRUE(broken);
      EXPECT_EQ(c.broken, broken->invariant) << broken->detail;
    }
    // A count of 0 withdraws what is left of an injected failure. Of 100 planned failures most may
    // be unused, and they would hit the next case.
    OstraSim_FailCall("FwpmFilterAdd0", 0, 0, 0);
    OstraSim_FailCall("CreateIpForwardEntry2", 0, 0, 0);
    OstraSim_FailCall("FwpmFilterDeleteById0", 0, 0, 0);
  }
}

}  // namespace
}  // namespace ostra::sim
