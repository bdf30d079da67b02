// The library's promise to its host, checked as invariants against what the
// host and the world did (the commands of a run, seen as each is executed)
// and what the settled machine holds. The explorer checks it after every
// step, and `expect promise` checks it in a scenario; the README lists the
// invariants under the explorer.
//
// Everything the promise allows is tracked here from the commands, never
// read from the library: which addresses a handle lists, its tunnels, the
// removals of routes by other software that hand an address over to it, the
// faults that are injected and what their error lines named.
#ifndef OSTRA_TOOLS_OSTRASIM_PROMISE_H_
#define OSTRA_TOOLS_OSTRASIM_PROMISE_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "IpNetwork.h"
#include "ListedAddresses.h"
#include "MachineView.h"

namespace ostra::sim {

class Host;

// The invariants, by the names that reports and scenarios use.
namespace invariant {
inline constexpr char kNoLeak[] = "no leak";
inline constexpr char kForwardedRouted[] = "forwarded addresses routed";
inline constexpr char kFaultsClose[] = "faults close, not open";
inline constexpr char kDefaultRoutes[] = "default routes untouched";
inline constexpr char kNothingWhenDisabled[] = "nothing left when disabled";
inline constexpr char kNothingWhenUninitialized[] = "nothing left when uninitialized";
inline constexpr char kNoHang[] = "no crash, no hang";
inline constexpr char kConsistent[] = "no inconsistent state";
inline constexpr char kDocumentedCodes[] = "documented codes";
}  // namespace invariant

struct Violation {
  std::string invariant;  // one of the names above
  std::string detail;
};

// One command of a run as the checker is told of it.
struct ExecutedCommand {
  const std::vector<std::string>& words;
  const std::array<std::string, 4>& lists;  // as `apply` hands them over
  std::optional<uint32_t> result;           // the code the command got, if it got one
};

class Promise {
 public:
  explicit Promise(Host& host);

  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // Before each command, to see what a teardown (stop, end-process) leaves
  // and what an Initialize traced.
  void beforeCommand(const std::vector<std::string>& words);
  // After each command that did its work.
  void executed(const ExecutedCommand& command);
  // The settled machine against the promise: the first invariant that does
  // not hold. Each call ends a step.
  std::optional<Violation> check();

  // Steps checked so far.
  int steps() const { return step_; }
  // The message number up to which the checker has read the host's messages.
  size_t messagesRead() const { return nextMessage_; }

 private:
  struct HandleModel {
    bool enabled = false;
    uint32_t tunnel[2];  // IPv4, IPv6; OSTRA_NO_INTERFACE: none
    std::set<uint32_t> everTunnel[2];
    std::vector<ListedAddress> listed;
    int createdStep = 0;
    int lastCleanDisable = 0;  // the step of its latest disable without a fault
    bool unmarked = false;  // its sublayer does not name its process
    int lastValidate = 0;  // the step of its latest ValidateRoutes, 0: none
    uint64_t lastValidateClock = 0;  // and when it was, on the clock that `advance` moves
    HandleModel();
  };
  struct Fault {
    std::string call;
    uint32_t code;
    uint32_t consumedAt;  // the call count once every failing call was made
    int setStep;
    int clearedStep = 0;  // 0: lasts
  };
  struct Removal {
    IpNetwork destination;
    uint32_t interfaceIndex;
    uint64_t milliseconds;  // on the clock that `advance` moves
  };
  struct Named {
    IpNetwork network;
    int step;
    int handle;        // whose error line named it
    bool routeFailed;  // a line that a route could not be added or removed
  };
  struct Ours {  // what the library has in the machine
    std::set<uint64_t> filters;
    std::map<uint64_t, IpNetwork> conditions;
    std::set<std::pair<IpNetwork, uint32_t>> routes;
  };

  int stepOfCommand() const { return step_ + 1; }
  HandleModel* currentHandle();
  bool faultActive(const Fault& fault) const;
  // A fault lasted during the step.
  bool faultDuring(int step) const;
  // A fault that lasts, or whose clearing no ValidateRoutes of the handle has
  // followed yet.
  const Fault* faultPendingFor(const HandleModel& handle) const;
  // Whether an error line named the address; `open`: a line that excuses
  // it being open, which no line of a failed route does.
  bool namedSince(const IpNetwork& address, int step, bool open) const;
  bool namedBetween(const IpNetwork& address, int first, int last, bool open) const;
  bool handedOver(const HandleModel& handle, const IpNetwork& address) const;
  void recordCode(const std::string& call, std::optional<uint32_t> result,
                  const std::set<uint32_t>& documented);
  void readMessages();
  Ours readOurs(const MachineState& state) const;

  std::optional<Violation> checkDefaultRoutes(const MachineState& state);
  std::optional<Violation> checkFootprint(const MachineState& state, const Ours& ours,
                                          bool faultInStep);
  // Our rules and routes while no handle is enabled.
  std::optional<Violation> checkLeftovers(const Ours& ours, uint32_t live);
  std::optional<Violation> checkProtection(const MachineState& state);

  Host& host_;
  int step_ = 0;
  size_t nextMessage_ = 0;
  uint64_t clock_ = 0;  // what `advance` has moved the clock by
  int current_ = 1;
  std::map<int, HandleModel> handles_;  // the live ones, by number
  std::vector<Fault> faults_;      // lasting, or owed a ValidateRoutes
  std::vector<Fault> pastFaults_;  // the latest ones done with
  std::vector<Removal> removals_;
  std::vector<Named> named_;  // networks that error lines named during faults
  struct DefaultRoute {
    IpNetwork destination;
    uint32_t interfaceIndex;
    std::string nextHop;  // empty: on-link
    auto operator<=>(const DefaultRoute&) const = default;
  };
  std::multiset<DefaultRoute> defaultRoutes_;
  // Left by ended processes: rules and sublayers until the next Initialize
  // removes them, routes for good.
  std::set<uint64_t> endedFilters_;
  uint32_t endedSubLayers_ = 0;
  std::set<std::pair<IpNetwork, uint32_t>> endedRoutes_;
  bool sweepDue_ = false;  // an Initialize ran without a fault
  // What faults left in teardowns for good: others of ours that nothing will
  // remove, and the surplus sessions, registrations and sublayers.
  std::set<uint64_t> residueFilters_;
  std::set<std::pair<IpNetwork, uint32_t>> residueRoutes_;
  uint32_t residueSessions_ = 0;
  uint32_t residueRegistrations_ = 0;
  uint32_t residueSubLayers_ = 0;
  uint32_t unmarkedSubLayers_ = 0;  // of ended processes that could not mark them
  Ours beforeTeardown_;
  size_t messagesBeforeCommand_ = 0;
  MachineState countsBeforeTeardown_;
  bool faultDuringStep_ = false;
  std::vector<int> disabledInStep_;  // the handles that the step disabled
  std::optional<Violation> pending_;  // found as a command ran
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_PROMISE_H_
