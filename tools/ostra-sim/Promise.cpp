#include "Promise.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "Host.h"
#include "Values.h"
#include "ostra/simulation.h"

namespace ostra::sim {

namespace {

constexpr char kOurFilterName[] = "Veltrix Ostra block rule";
constexpr uint32_t kOurRouteMetric = 100;
// The removal window and threshold of the removal rule; the window is
// counted a second longer, since the library counts whole seconds.
constexpr uint64_t kRemovalWindowMilliseconds = 21000;
constexpr size_t kRemovalThreshold = 3;
// No operation of the library may take longer, in the time of the machine
// that it runs on: its longest waits are 3000 ms.
constexpr uint32_t kLongestOperationMilliseconds = 10000;
// Bounds what is kept of the error lines of long faults, and of faults done with.
constexpr size_t kMostNamed = 4096;
constexpr size_t kPastFaults = 64;
constexpr size_t kMostRemovals = 1024;

// Error lines of a route that could not be added or removed: the address's
// block rule stays (it is made before a route to another interface goes, and
// lifted only once the route over the tunnel is in place), so that they
// excuse no open address.
constexpr std::string_view kRouteFailures[] = {
    "failed to add IPv4 route for",
    "failed to add IPv6 route for",
    "failed to remove route for",
    "failed to delete unexpected route for",
};

// Error lines that say the library found its own state inconsistent, or
// that something happened that no platform failure explains.
constexpr std::string_view kInconsistencies[] = {
    "is being called from the wrong thread",
    "is being called before initialization",
    "Unexpected exception while executing task",
    "unexpected exception while queuing a task",
    "memory allocation",
    "allocation error",
    "out of memory",
    "but failed to convert back?",
    "unsupported protocol family",
    "unrecognized af_family",
    "failed to stop task thread",
};

// The fault that a host without administrator rights lives with.
constexpr char kNotElevated[] = "every call that needs administrator rights";

// A next hop as the model compares it: empty for on-link (no next hop, or
// the unspecified address), else the address.
std::string nextHopOf(const std::string& text) {
  IpNetwork address;
  if (!readIpAddress(text, address)) return "";
  for (uint8_t byte : address.bytes) {
    if (byte != 0) return address.addressText();
  }
  return "";
}

int familyIndex(const IpNetwork& network) { return network.family == IpFamily::kV4 ? 0 : 1; }

const char* familyName(int index) { return index == 0 ? "IPv4" : "IPv6"; }

std::string interfaceName(uint32_t index) {
  return index == OSTRA_NO_INTERFACE ? "none" : std::to_string(index);
}

// The networks that a trace line names, as the library prints addresses. A
// line that says the routing table could not be read names every address:
// no route to any of them could be checked.
std::vector<IpNetwork> networksNamedIn(const std::string& line) {
  std::vector<IpNetwork> networks;
  if (line.find("routing table") != std::string::npos) {
    IpNetwork everything;
    everything.family = IpFamily::kV4;
    networks.push_back(everything);
    everything.family = IpFamily::kV6;
    networks.push_back(everything);
    return networks;
  }
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find_first_of(" ;,()'", start);
    if (end == std::string::npos) end = line.size();
    const std::string_view token(line.data() + start, end - start);
    IpNetwork network;
    if (token.find('/') != std::string_view::npos && readIpNetwork(token, network)) {
      networks.push_back(network);
    }
    start = end + 1;
  }
  return networks;
}

bool readFamilyIndex(const std::string& text, int& index) {
  uint32_t family;
  if (!readFamily(text, family)) return false;
  if (family == OSTRA_AF_INET) {
    index = 0;
  } else if (family == OSTRA_AF_INET6) {
    index = 1;
  } else {
    return false;
  }
  return true;
}

std::string codesText(const std::set<uint32_t>& codes) {
  std::string text;
  for (uint32_t code : codes) text += (text.empty() ? "" : ", ") + std::to_string(code);
  return text;
}

}  // namespace

Promise::HandleModel::HandleModel() : tunnel{OSTRA_NO_INTERFACE, OSTRA_NO_INTERFACE} {}

Promise::Promise(Host& host) : host_(host), nextMessage_(host.messageCount()), current_(host.inUse()) {
  for (int number = 1; number <= Host::kHandles; ++number) {
    if (host.live(number)) handles_[number];
  }
}

Promise::HandleModel* Promise::currentHandle() {
  auto found = handles_.find(current_);
  return found == handles_.end() ? nullptr : &found->second;
}

bool Promise::faultActive(const Fault& fault) const {
  if (fault.clearedStep != 0) return false;
  return fault.call == kNotElevated || OstraSim_CallCount(fault.call.c_str()) < fault.consumedAt;
}

bool Promise::faultDuring(int step) const {
  for (const Fault& fault : faults_) {
    if (fault.setStep <= step && (fault.clearedStep == 0 || fault.clearedStep >= step)) return true;
  }
  return false;
}

const Promise::Fault* Promise::faultPendingFor(const HandleModel& handle) const {
  const Fault* pending = nullptr;
  for (const Fault& fault : faults_) {
    // A ValidateRoutes in the step in which the fault cleared ran while it
    // lasted; a handle made after it cleared owes it nothing.
    if (fault.clearedStep == 0 ||
        (fault.clearedStep >= handle.lastValidate && fault.clearedStep >= handle.createdStep)) {
      if (pending == nullptr || fault.setStep < pending->setStep) pending = &fault;
    }
  }
  return pending;
}

bool Promise::namedSince(const IpNetwork& address, int step, bool open) const {
  return namedBetween(address, step, step_, open);
}

bool Promise::namedBetween(const IpNetwork& address, int first, int last, bool open) const {
  for (const Named& named : named_) {
    if (open && named.routeFailed) continue;
    if (named.step >= first && named.step <= last &&
        (named.network.contains(address) || address.contains(named.network)))
      return true;
  }
  return false;
}

bool Promise::handedOver(const HandleModel& handle, const IpNetwork& address) const {
  const int family = familyIndex(address);
  std::vector<uint64_t> times;  // of the removals of its route, oldest first
  for (const Removal& removal : removals_) {
    if (removal.destination.contains(address) &&
        handle.everTunnel[family].count(removal.interfaceIndex) != 0) {
      times.push_back(removal.milliseconds);
    }
  }
  // Three removals within the window hand the address over until the window
  // ends; the library takes it back at its next ValidateRoutes after that.
  for (size_t i = 0; i + kRemovalThreshold <= times.size(); ++i) {
    const uint64_t windowEnd = times[i] + kRemovalWindowMilliseconds;
    if (times[i + kRemovalThreshold - 1] > windowEnd) continue;
    if (clock_ <= windowEnd || handle.lastValidateClock <= windowEnd) return true;
  }
  return false;
}

void Promise::recordCode(const std::string& call, std::optional<uint32_t> result,
                         const std::set<uint32_t>& documented) {
  if (!result || pending_) return;
  if (documented.count(*result) != 0) return;
  // A platform call's failure is passed on as it is.
  for (const Fault& fault : faults_) {
    if (fault.clearedStep == 0 && fault.code == *result) return;
  }
  pending_ = Violation{invariant::kDocumentedCodes,
                       call + " answered " + std::to_string(*result) +
                           ", which is none of its documented codes (" + codesText(documented) +
                           ") nor the code of an injected fault"};
}

Promise::Ours Promise::readOurs(const MachineState& state) const {
  Ours ours;
  for (const FilterRow& filter : state.filters) {
    if (filter.name != kOurFilterName) continue;
    ours.filters.insert(filter.id);
    IpNetwork condition;
    if (readIpNetwork(filter.condition, condition)) ours.conditions[filter.id] = condition;
  }
  for (const RouteRow& route : state.routes) {
    IpNetwork destination;
    if (route.metric == kOurRouteMetric && readIpNetwork(route.destination, destination)) {
      ours.routes.insert({destination, route.interfaceIndex});
    }
  }
  return ours;
}

void Promise::beforeCommand(const std::vector<std::string>& words) {
  messagesBeforeCommand_ = host_.messageCount();
  if (words[0] != "stop" && words[0] != "uninitialize" && words[0] != "end-process") return;
  countsBeforeTeardown_ = readMachineState();
  beforeTeardown_ = readOurs(countsBeforeTeardown_);
  faultDuringStep_ = faultDuringStep_ || faultDuring(stepOfCommand());
}

void Promise::executed(const ExecutedCommand& command) {
  const std::vector<std::string>& words = command.words;
  const std::string& name = words[0];
  if (name == "handle" || name == "start") {
    // The host's next run begins with handle 1.
    uint32_t number = 1;
    if (name == "handle") readNumber(words[1], number);
    current_ = static_cast<int>(number);
    if (command.result) {
      recordCode("Initialize", command.result, {0, 12, 1460});
      if (*command.result == 0) {
        HandleModel& handle = handles_[current_] = HandleModel();
        handle.createdStep = stepOfCommand();
        // Without its creation time a process cannot mark its sublayer as
        // its own, and a later one cannot tell that it ended.
        for (const Message& message : host_.messagesSince(messagesBeforeCommand_)) {
          if (message.channel == Channel::kError && message.handle == current_ &&
              message.text.starts_with("failed to read the creation time of this process")) {
            handle.unmarked = true;
          }
        }
      }
      sweepDue_ = true;
    }
  } else if (name == "stop" || name == "uninitialize") {
    // The host uninitializes the handle in use, or every handle.
    if (name == "stop") {
      handles_.clear();
    } else {
      handles_.erase(current_);
    }
    recordCode("Uninitialize", command.result, {0});
    if (faultDuringStep_ || faultDuring(stepOfCommand())) {
      // What the teardown could not remove stays for good: nothing will try
      // again. With no handle left that includes what a handle made while
      // another one's teardown went on and then could not remove itself.
      const MachineState after = readMachineState();
      const Ours ours = readOurs(after);
      const bool noneLeft = handles_.empty();
      for (uint64_t id : ours.filters) {
        if (noneLeft || beforeTeardown_.filters.count(id) != 0) residueFilters_.insert(id);
      }
      for (const auto& route : ours.routes) {
        if (noneLeft || beforeTeardown_.routes.count(route) != 0) residueRoutes_.insert(route);
      }
      const auto live = static_cast<uint32_t>(handles_.size());
      for (const CountRow& count : after.counts) {
        const std::string_view what = count.name;
        if (what == "sessions" && count.value > live + residueSessions_) {
          residueSessions_ = count.value - live;
        } else if (what == "routeRegistrations" && count.value > live + residueRegistrations_) {
          residueRegistrations_ = count.value - live;
        } else if (what == "sublayers" &&
                   count.value > live + endedSubLayers_ + residueSubLayers_ + unmarkedSubLayers_) {
          residueSubLayers_ = count.value - live - endedSubLayers_ - unmarkedSubLayers_;
        }
      }
    }
  } else if (name == "end-process") {
    // Everything of ours is the ended process's now; its sessions and
    // registrations closed with it.
    const MachineState after = readMachineState();
    const Ours ours = readOurs(after);
    uint32_t unmarked = 0;
    for (const auto& [number, handle] : handles_) unmarked += handle.unmarked ? 1 : 0;
    // What unmarked sublayers hold stays for good; which rules those are
    // does not show, so all of them may.
    for (uint64_t id : ours.filters) {
      if (residueFilters_.count(id) == 0) (unmarked > 0 ? residueFilters_ : endedFilters_).insert(id);
    }
    endedRoutes_.insert(ours.routes.begin(), ours.routes.end());
    for (const CountRow& count : after.counts) {
      if (std::string_view(count.name) == "sublayers") {
        // What faults left may be swept with the rest, or not: a sublayer
        // whose process could not be read may be unmarked.
        unmarkedSubLayers_ += unmarked;
        const uint32_t kept = unmarkedSubLayers_ + residueSubLayers_;
        endedSubLayers_ = count.value > kept ? count.value - kept : 0;
      }
    }
    residueSessions_ = residueRegistrations_ = 0;
    handles_.clear();
  } else if (name == "ended-process-rules") {
    // Its rules are the newest of our name.
    const Ours ours = readOurs(readMachineState());
    auto planted = ours.filters.rbegin();
    for (size_t i = 1; i < words.size() && planted != ours.filters.rend(); ++i, ++planted) {
      endedFilters_.insert(*planted);
    }
    ++endedSubLayers_;
  } else if (name == "apply") {
    if (HandleModel* handle = currentHandle()) handle->listed = readListedAddresses(command.lists);
  } else if (name == "enable") {
    if (HandleModel* handle = currentHandle()) {
      handle->enabled = true;
      for (int family = 0; family < 2; ++family) {
        readInterfaceIndex(words[1 + family], handle->tunnel[family]);
        handle->everTunnel[family].insert(handle->tunnel[family]);
      }
    }
  } else if (name == "disable") {
    if (HandleModel* handle = currentHandle()) {
      handle->enabled = false;
      disabledInStep_.push_back(current_);
    }
  } else if (name == "interface") {
    int family;
    uint32_t index;
    HandleModel* handle = currentHandle();
    if (handle != nullptr && readFamilyIndex(words[1], family) &&
        readInterfaceIndex(words[2], index)) {
      handle->tunnel[family] = index;
      handle->everTunnel[family].insert(index);
    }
  } else if (name == "validate") {
    if (HandleModel* handle = currentHandle()) {
      handle->lastValidate = stepOfCommand();
      handle->lastValidateClock = clock_;
    }
  } else if (name == "route" && command.result && *command.result == 0) {
    IpNetwork destination;
    uint32_t index;
    if (readIpNetwork(words[2], destination) && readNumber(words[3], index)) {
      if (words[1] == "add") {
        if (destination.length == 0) {
          defaultRoutes_.insert({destination, index, nextHopOf(words.size() == 6 ? words[5] : "")});
        }
      } else {
        // A route is named by its destination and interface, whatever its next hop.
        for (auto found = defaultRoutes_.begin(); found != defaultRoutes_.end(); ++found) {
          if (found->destination == destination && found->interfaceIndex == index) {
            defaultRoutes_.erase(found);
            break;
          }
        }
        removals_.push_back({destination, index, clock_});
      }
    }
  } else if (name == "elevated") {
    // Without the rights every call that needs them fails, as a fault of
    // them all that lasts until the rights come back.
    for (Fault& fault : faults_) {
      if (fault.call == kNotElevated && fault.clearedStep == 0) fault.clearedStep = stepOfCommand();
    }
    if (words[1] == "no") faults_.push_back({kNotElevated, 5, 0, stepOfCommand()});
  } else if (name == "advance") {
    uint64_t milliseconds;
    if (readDuration(words[1], milliseconds)) clock_ += milliseconds;
    // Removals count for the window and until a ValidateRoutes after it.
    std::erase_if(removals_, [this](const Removal& removal) {
      const uint64_t windowEnd = removal.milliseconds + kRemovalWindowMilliseconds;
      if (clock_ <= windowEnd) return false;
      for (const auto& [number, handle] : handles_) {
        if (handle.lastValidateClock <= windowEnd) return false;
      }
      return true;
    });
    if (removals_.size() > kMostRemovals) {
      removals_.erase(removals_.begin(), removals_.end() - kMostRemovals);
    }
  } else if (name == "fail") {
    for (Fault& fault : faults_) {
      if (fault.call == words[1] && fault.clearedStep == 0) fault.clearedStep = stepOfCommand();
    }
    if (words[2] != "off") {
      uint32_t code = 0;
      uint32_t skip = 0;
      uint32_t times = 1;
      readNumber(words[2], code);
      for (size_t i = 3; i + 1 < words.size(); i += 2) {
        readNumber(words[i + 1], words[i] == "after" ? skip : times);
      }
      faults_.push_back({words[1], code, OstraSim_CallCount(words[1].c_str()) + skip + times,
                         stepOfCommand()});
    }
  } else if (name == "disconnect") {
    recordCode("VPNDisconnectByName", command.result, {0, 14, 160, 635, 1460});
  }
}

void Promise::readMessages() {
  const std::vector<Message> messages = host_.messagesSince(nextMessage_);
  nextMessage_ += messages.size();
  const bool faulty = faultDuring(step_);
  for (const Message& message : messages) {
    if (message.channel == Channel::kError) {
      for (std::string_view inconsistency : kInconsistencies) {
        if (!pending_ && message.text.find(inconsistency) != std::string::npos) {
          pending_ = Violation{invariant::kConsistent, "error line \"" + message.text + "\""};
        }
      }
      if (faulty) {
        bool routeFailed = false;
        for (std::string_view failure : kRouteFailures)
          routeFailed = routeFailed || message.text.find(failure) != std::string::npos;
        for (const IpNetwork& network : networksNamedIn(message.text)) {
          if (named_.size() == kMostNamed) named_.erase(named_.begin());
          named_.push_back({network, step_, message.handle, routeFailed});
        }
      }
    } else if (message.channel == Channel::kVerbose && !pending_) {
      static constexpr std::string_view kLeave = " - leave (";
      const size_t leave = message.text.find(kLeave);
      // The worker's own scope lasts as long as its handle.
      if (leave == std::string::npos || message.text.starts_with("TaskThread::threadProc")) continue;
      const unsigned long elapsed = std::strtoul(message.text.c_str() + leave + kLeave.size(), nullptr, 10);
      if (elapsed > kLongestOperationMilliseconds) {
        pending_ = Violation{invariant::kNoHang,
                             message.text.substr(0, leave) + " took " + std::to_string(elapsed) +
                                 " ms of the machine's time"};
      }
    }
  }
}

std::optional<Violation> Promise::check() {
  ++step_;
  readMessages();
  const bool faultInStep = faultDuringStep_ || faultDuring(step_);
  faultDuringStep_ = false;
  // A disable without a fault is where a handle tries again what failed.
  for (int number : disabledInStep_) {
    auto found = handles_.find(number);
    if (!faultInStep && found != handles_.end()) found->second.lastCleanDisable = step_;
  }
  disabledInStep_.clear();
  for (Fault& fault : faults_) {
    if (fault.clearedStep == 0 && !faultActive(fault)) fault.clearedStep = step_;
  }
  // A cleared fault that no live handle still owes a ValidateRoutes is done
  // with; it is kept a while to tell what it left open.
  std::erase_if(faults_, [this](const Fault& fault) {
    if (fault.clearedStep == 0 || fault.clearedStep >= step_) return false;
    for (const auto& [number, handle] : handles_) {
      if (fault.clearedStep >= handle.lastValidate && fault.clearedStep >= handle.createdStep)
        return false;
    }
    if (pastFaults_.size() == kPastFaults) pastFaults_.erase(pastFaults_.begin());
    pastFaults_.push_back(fault);
    return true;
  });
  int oldest = step_;
  for (const auto& [number, handle] : handles_) oldest = std::min(oldest, handle.lastCleanDisable);
  for (const Fault& fault : faults_) oldest = std::min(oldest, fault.setStep);
  if (!pastFaults_.empty()) oldest = std::min(oldest, pastFaults_.front().setStep);
  std::erase_if(named_, [oldest](const Named& named) { return named.step < oldest; });
  if (pending_) {
    std::optional<Violation> found = std::move(pending_);
    pending_.reset();
    return found;
  }
  const MachineState state = readMachineState();
  const Ours ours = readOurs(state);
  if (auto violation = checkDefaultRoutes(state)) return violation;
  if (sweepDue_) {
    sweepDue_ = false;
    std::set<uint64_t> remaining;
    for (uint64_t id : endedFilters_) {
      if (ours.filters.count(id) != 0) remaining.insert(id);
    }
    if (!faultInStep && !remaining.empty()) {
      return Violation{invariant::kNothingWhenUninitialized,
                       std::to_string(remaining.size()) +
                           " block rules that ended processes left remain after Initialize, "
                           "the first with id " + std::to_string(*remaining.begin())};
    }
    endedFilters_ = remaining;
    uint32_t subLayers = 0;
    for (const CountRow& count : state.counts) {
      if (std::string_view(count.name) == "sublayers") subLayers = count.value;
    }
    // A sweep under a fault may leave ended sublayers, and the fault others
    // beside them, which the counts cannot tell apart: all of them may stay.
    if (faultInStep) {
      const auto live = static_cast<uint32_t>(handles_.size());
      const uint32_t kept = live + unmarkedSubLayers_;
      residueSubLayers_ = std::max(residueSubLayers_, subLayers > kept ? subLayers - kept : 0);
    }
    endedSubLayers_ = 0;
  }
  if (auto violation = checkFootprint(state, ours, faultInStep)) return violation;
  if (faultInStep) {
    // Surplus sessions, registrations and sublayers that a fault left.
    const auto live = static_cast<uint32_t>(handles_.size());
    for (const CountRow& count : state.counts) {
      const std::string_view what = count.name;
      if (what == "sessions" && count.value > live + residueSessions_) {
        residueSessions_ = count.value - live;
      } else if (what == "routeRegistrations" && count.value > live + residueRegistrations_) {
        residueRegistrations_ = count.value - live;
      } else if (what == "sublayers" && count.value > live + endedSubLayers_ + residueSubLayers_ + unmarkedSubLayers_) {
        residueSubLayers_ = count.value - live - endedSubLayers_ - unmarkedSubLayers_;
      }
    }
  }
  return checkProtection(state);
}

std::optional<Violation> Promise::checkDefaultRoutes(const MachineState& state) {
  std::multiset<DefaultRoute> found;
  for (const RouteRow& route : state.routes) {
    IpNetwork destination;
    if (readIpNetwork(route.destination, destination) && destination.length == 0) {
      found.insert({destination, route.interfaceIndex, nextHopOf(route.nextHop)});
    }
  }
  if (found == defaultRoutes_) return std::nullopt;
  auto text = [](const DefaultRoute& route) {
    return route.destination.text() + " via " + std::to_string(route.interfaceIndex) +
           (route.nextHop.empty() ? std::string() : " through " + route.nextHop);
  };
  for (const DefaultRoute& route : defaultRoutes_) {
    if (found.count(route) < defaultRoutes_.count(route)) {
      return Violation{invariant::kDefaultRoutes, "the default route " + text(route) + " is gone"};
    }
  }
  for (const DefaultRoute& route : found) {
    if (defaultRoutes_.count(route) < found.count(route)) {
      return Violation{invariant::kDefaultRoutes, "a default route " + text(route) + " appeared"};
    }
  }
  return std::nullopt;
}

std::optional<Violation> Promise::checkFootprint(const MachineState& state, const Ours& ours,
                                                 bool faultInStep) {
  const auto live = static_cast<uint32_t>(handles_.size());
  if (auto violation = checkLeftovers(ours, live)) return violation;
  for (const CountRow& count : state.counts) {
    const std::string_view what = count.name;
    // Each live handle has its session, registration and sublayer; what
    // faults left may come on top, and sublayers of ended processes until a
    // sweep removes them, or those that faults left among them.
    uint32_t fewest = live;
    uint32_t most = live;
    if (what == "sessions") {
      fewest = most = live + residueSessions_;
    } else if (what == "routeRegistrations") {
      fewest = most = live + residueRegistrations_;
    } else if (what == "sublayers") {
      fewest = live + endedSubLayers_;
      most = fewest + residueSubLayers_ + unmarkedSubLayers_;
    } else if (what == "subscriptions" && live == 0 && residueSessions_ == 0) {
      fewest = most = 0;
    } else {
      continue;
    }
    // A fault may leave more behind, which the step's end takes as residue.
    if (count.value >= fewest && (count.value <= most || faultInStep)) continue;
    // Sessions, registrations and sublayers beside the live handles' are
    // what gone handles left.
    return Violation{
        invariant::kNothingWhenUninitialized, std::string(count.name) + " count " + std::to_string(count.value) + " with " +
            std::to_string(live) + " live handles (" +
            (fewest == most ? std::to_string(fewest)
                            : std::to_string(fewest) + " to " + std::to_string(most)) +
            " expected, counting what ended processes and faults left)"};
  }
  return std::nullopt;
}

std::optional<Violation> Promise::checkLeftovers(const Ours& ours, uint32_t live) {
  bool anyEnabled = false;
  for (const auto& [number, handle] : handles_) anyEnabled = anyEnabled || handle.enabled;
  if (anyEnabled) return std::nullopt;
  const char* broken = live == 0 ? invariant::kNothingWhenUninitialized
                                 : invariant::kNothingWhenDisabled;
  const std::string when = live == 0 ? "with no handle live" : "with every live handle disabled";
  // What a fault's error line named stays until the handle's next disable
  // without one, which tries again.
  auto leftByAFault = [this](const IpNetwork& network) {
    for (const Named& named : named_) {
      auto handle = handles_.find(named.handle);
      if (handle != handles_.end() && named.step >= handle->second.lastCleanDisable &&
          (named.network.contains(network) || network.contains(named.network))) {
        return true;
      }
    }
    return false;
  };
  for (uint64_t id : ours.filters) {
    if (endedFilters_.count(id) != 0 || residueFilters_.count(id) != 0) continue;
    auto condition = ours.conditions.find(id);
    if (condition != ours.conditions.end() && leftByAFault(condition->second)) continue;
    return Violation{broken, "block rule " + std::to_string(id) + " for " +
                                 (condition != ours.conditions.end() ? condition->second.text()
                                                                     : std::string("?")) +
                                 " remains " + when};
  }
  for (const auto& route : ours.routes) {
    if (endedRoutes_.count(route) != 0 || residueRoutes_.count(route) != 0) continue;
    if (leftByAFault(route.first)) continue;
    return Violation{broken, "the route " + route.first.text() + " via " +
                                 std::to_string(route.second) + " remains " + when};
  }
  return std::nullopt;
}

std::optional<Violation> Promise::checkProtection(const MachineState& state) {
  std::vector<std::pair<IpNetwork, std::string>> blocks;  // the block rules' conditions and layers
  for (const FilterRow& filter : state.filters) {
    IpNetwork condition;
    if (filter.action == "block" && readIpNetwork(filter.condition, condition)) {
      blocks.push_back({condition, filter.layer});
    }
  }
  auto dropped = [&](const IpNetwork& address) {
    const char* layer = address.family == IpFamily::kV4 ? "v4" : "v6";
    for (const auto& [condition, filterLayer] : blocks) {
      if (filterLayer == layer && condition.contains(address)) return true;
    }
    return false;
  };
  auto lists = [](const HandleModel& handle, const IpNetwork& address) {
    for (const ListedAddress& listed : handle.listed) {
      if (listed.network.contains(address)) return true;
    }
    return false;
  };

  std::vector<std::pair<IpNetwork, const RouteRow*>> routes;
  for (const RouteRow& route : state.routes) {
    IpNetwork destination;
    if (readIpNetwork(route.destination, destination)) routes.push_back({destination, &route});
  }
  // Routes to prefixes narrower than the network that a listed address is
  // filed under are other software's to keep (an ended process's among
  // them, which no handle knows any more): the library leaves them alone,
  // and traffic that they carry is theirs. The compression files listed
  // networks under their merged parent, so a route to exactly a listed
  // network may be one of them.
  auto carriedByANarrowerRoute = [&](const IpNetwork& listed, const IpNetwork& address,
                                     uint32_t leaves) {
    for (const auto& [destination, route] : routes) {
      // What an ended process or a failed teardown left is nobody's now.
      const bool ofThisProcess = route->metric == kOurRouteMetric &&
                                 endedRoutes_.count({destination, route->interfaceIndex}) == 0 &&
                                 residueRoutes_.count({destination, route->interfaceIndex}) == 0;
      // The library names a network by its text, host bits kept: a route to
      // the same network under another text is no more its own than a
      // narrower one.
      const bool notTheListedPrefix =
          destination.length > listed.length ||
          (destination.length == listed.length && !(destination == listed));
      if (notTheListedPrefix && destination.contains(address) && !ofThisProcess &&
          route->interfaceIndex == leaves) {
        return true;
      }
    }
    return false;
  };

  for (const auto& numbered : handles_) {
    const int number = numbered.first;
    const HandleModel& handle = numbered.second;  // names that the lambdas below can take
    if (!handle.enabled) continue;
    // A fault excuses what its error lines named, until the ValidateRoutes
    // that follows its clearing; what is still open then is its fault.
    auto unlessExcused = [&](const char* broken, const IpNetwork& address,
                             const std::string& what) -> std::optional<Violation> {
      const bool open = std::string_view(broken) == invariant::kNoLeak;
      if (const Fault* fault = faultPendingFor(handle)) {
        if (namedSince(address, fault->setStep, open)) return std::nullopt;
        // A fault that kept only a route from being made leaves the address blocked.
        if (open && namedSince(address, fault->setStep, false)) {
          return Violation{invariant::kFaultsClose,
                           what + ", though since the fault of " + fault->call +
                               " began only lines of a route that could not be added or "
                               "removed named it"};
        }
      }
      // What another handle's fault left over the address (a route over its
      // former tunnel that it could not remove, its block rule beside it)
      // closes at that handle's next ValidateRoutes.
      for (const auto& [otherNumber, other] : handles_) {
        const Fault* fault = otherNumber == number ? nullptr : faultPendingFor(other);
        if (fault != nullptr && namedSince(address, fault->setStep, open)) return std::nullopt;
      }
      for (const Fault& fault : pastFaults_) {
        if (fault.clearedStep < handle.lastValidate && fault.clearedStep >= handle.createdStep &&
            namedBetween(address, fault.setStep, fault.clearedStep, false)) {
          return Violation{invariant::kFaultsClose,
                           what + ", though the fault of " + fault.call +
                               " that named it cleared at step " +
                               std::to_string(fault.clearedStep) +
                               " and ValidateRoutes ran at step " +
                               std::to_string(handle.lastValidate)};
        }
      }
      return Violation{broken, what};
    };

    for (const ListedAddress& listed : handle.listed) {
      const int family = familyIndex(listed.network);
      const uint32_t tunnel = handle.tunnel[family];
      if (tunnel == OSTRA_NO_INTERFACE && !listed.blacklisted) continue;
      IpNetwork address = listed.network;
      address.length = address.fullLength();
      const uint32_t leaves = OstraSim_RouteInterface(address.addressText().c_str());
      bool onATunnel = false;
      bool handedOverSomewhere = false;
      for (const auto& [otherNumber, other] : handles_) {
        if (!other.enabled || !lists(other, address)) continue;
        if (other.tunnel[family] != OSTRA_NO_INTERFACE && leaves == other.tunnel[family])
          onATunnel = true;
        if (handedOver(other, address)) handedOverSomewhere = true;
      }
      if (handedOverSomewhere) continue;
      const bool carried = onATunnel || carriedByANarrowerRoute(listed.filed, address, leaves);
      const std::string where =
          leaves == OSTRA_NO_INTERFACE ? std::string("has no route") : "leaves by interface " + std::to_string(leaves);
      const std::string whose = address.addressText() + " (" +
                                (listed.blacklisted ? "blacklisted" : "greylisted") +
                                (listed.forwarded ? " and forwarded" : "") + " by handle " +
                                std::to_string(number) + ", " + familyName(family) + " tunnel " +
                                interfaceName(tunnel) + ") ";
      if (!carried && !dropped(address)) {
        return unlessExcused(invariant::kNoLeak, address, whose + where + " and no block rule");
      }
      // The forwarding list keeps its routes: added at once, put back when lost.
      if (listed.forwarded && tunnel != OSTRA_NO_INTERFACE && !carried) {
        if (auto violation = unlessExcused(invariant::kForwardedRouted, address,
                                           whose + "is dropped, and " + where)) {
          return violation;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace ostra::sim
