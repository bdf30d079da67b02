#include "World.h"

#include <algorithm>

#include "IpNetwork.h"
#include "ListedAddresses.h"

namespace ostra::sim {

namespace {

// List lines as hosts write them: networks that overlap and merge,
// addresses with their host bits, sinkhole lines beside the default routes,
// prefixes that read as atoi reads them, and lines that do not read.
const std::vector<std::string> kLines = {
    "192.0.2.7",        "192.0.2.7/32",      "192.0.2.0/25",     "192.0.2.128/25",
    "192.0.2.0/24",     "192.0.2.8/29",      "198.51.100.7",     "198.51.100.9/8",
    "203.0.113.5",      "203.0.113.0/28",    "203.0.113.16/28",  "10.1.2.3",
    "0.0.0.0",          "0.0.0.0/0",         "255.255.255.255",  "192.0.2.9/ 24",
    "192.0.2.10/24x",   "192.0.2.11/40",     "192.0.2.12/-4",    "192.0.2.13/",
    "example.com",      "",                  " 192.0.2.7",       "2001:db8::7",
    "2001:db8::/32",    "2001:db8:1::/48",   "2001:db8:1::7/128", "::/0",
    "2001:db8::9/0",    "fe80::1%1",         "2001:db8:2::5/64", "::ffff:203.0.113.9",
    "::ffff:198.51.100.0/120", "::ffff:192.0.2.7/95",
};

// Where other software connects beside the listed addresses: inside listed
// networks, and nowhere listed.
const std::vector<std::string> kOtherAddresses = {
    "192.0.2.200", "198.51.100.250", "203.0.113.20", "8.8.8.8",
    "2001:db8::1234", "2001:db8:1::99", "2001:4860::8888", "::",
};

// Routes of other software beside the listed prefixes: the defaults, and
// networks around the listed ones.
const std::vector<std::string> kOtherDestinations = {
    "0.0.0.0/0", "::/0", "10.0.0.0/8", "192.0.2.0/24", "2001:db8::/32", "203.0.113.0/27",
};

const std::vector<uint32_t> kInterfaces = {1, 2, 3, 7, 9};

// The platform calls that faults make fail, and the codes they answer.
const std::vector<std::string> kPortableCalls = {
    "FwpmFilterAdd0",        "FwpmNetEventSubscribe0",   "FwpmFilterDeleteById0",
    "FwpmNetEventUnsubscribe0", "CreateIpForwardEntry2", "DeleteIpForwardEntry2",
    "GetIpForwardTable2",    "GetIpForwardEntry2",       "FwpmEngineOpen0",
    "FwpmSubLayerAdd0",      "NotifyRouteChange2",       "FwpmSubLayerDeleteByKey0",
    "FwpmEngineClose0",      "CancelMibChangeNotify2",   "FwpmSubLayerEnum0",
    "FwpmFilterEnum0",       "RasDialW",                 "RasHangUpW",
    "RasEnumConnectionsW",   "RasGetConnectStatusW",
};
const std::vector<std::string> kSystemCalls = {"OpenProcess", "GetProcessTimes", "UuidCreate",
                                               "WSAStartup", "_beginthreadex"};
const std::vector<std::string> kFaultCodes = {"5", "8"};

enum class Kind {
  kLists, kEnable, kDisable, kInterface, kValidate, kDial, kHangUp, kDisconnect, kUninitialize,
  kRouteAdd, kRouteDelete, kForeignFilter, kConnect, kForeignConnection, kEndedProcessRules,
  kEndProcess, kAdvance, kDialOutcome, kHangUpDelay, kFault, kElevated,
};

struct Weighted {
  Kind kind;
  uint32_t weight;
  bool portable;  // in the portable mix too
};

constexpr Weighted kKinds[] = {
    {Kind::kLists, 10, true},           {Kind::kEnable, 8, true},
    {Kind::kDisable, 3, true},          {Kind::kInterface, 3, true},
    {Kind::kValidate, 6, true},         {Kind::kDial, 1, true},
    {Kind::kHangUp, 1, true},           {Kind::kDisconnect, 1, true},
    {Kind::kUninitialize, 1, true},     {Kind::kRouteAdd, 8, true},
    {Kind::kRouteDelete, 8, true},      {Kind::kForeignFilter, 2, true},
    {Kind::kConnect, 12, true},         {Kind::kForeignConnection, 1, true},
    {Kind::kEndedProcessRules, 1, true}, {Kind::kEndProcess, 1, false},
    {Kind::kAdvance, 3, false},         {Kind::kDialOutcome, 1, true},
    {Kind::kHangUpDelay, 1, false},     {Kind::kFault, 4, true},
    {Kind::kElevated, 1, true},
};

// Whether handles of one process list the same prefixes: they do, on the
// same tunnel or on others, enabled or not.
constexpr bool kHandlesShareAddresses = true;

// The canonical destination of a list line: its network with the length it reads with.
bool destinationOf(const std::string& line, std::string& destination) {
  IpNetwork network;
  if (!readListLine(line, network)) return false;
  destination = network.text();
  return true;
}

}  // namespace

World::World(uint64_t seed, int handles, StepMix mix)
    : state_(seed), handles_(handles), mix_(mix) {
  tunnels_[0] = drawTunnel();
  tunnels_[1] = drawTunnel();
  // About half of the forms, so that worlds differ in what they hold.
  for (const std::string& line : kLines) {
    if (chance(45)) lines_.push_back(line);
  }
  if (lines_.size() < 3) lines_ = {kLines[0], kLines[2], kLines[23]};
  for (const std::string& line : lines_) {
    std::string destination;
    if (!destinationOf(line, destination)) continue;
    const std::string address = destination.substr(0, destination.find('/'));
    if (std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end())
      addresses_.push_back(address);
    if (std::find(destinations_.begin(), destinations_.end(), destination) == destinations_.end())
      destinations_.push_back(destination);
  }
  for (const std::string& address : kOtherAddresses) {
    if (chance(50)) addresses_.push_back(address);
  }
  for (const std::string& destination : kOtherDestinations) {
    if (std::find(destinations_.begin(), destinations_.end(), destination) == destinations_.end())
      destinations_.push_back(destination);
  }
}

uint64_t World::draw() {
  // splitmix64: the same numbers on every machine and compiler.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint32_t World::below(uint32_t bound) { return static_cast<uint32_t>(draw() % bound); }

bool World::chance(uint32_t percent) { return below(100) < percent; }

Step World::setup() {
  Step step;
  // On-link, or through the LAN's router.
  Words v4 = {"route", "add", "0.0.0.0/0", "1"};
  if (chance(50)) v4.insert(v4.end(), {"via", "192.168.1.1"});
  step.lines.push_back(v4);
  Words v6 = {"route", "add", "::/0", "1"};
  if (chance(50)) v6.insert(v6.end(), {"via", "fe80::1"});
  step.lines.push_back(v6);
  if (chance(30)) step.lines.push_back({"route", "add", "0.0.0.0/0", "2"});
  step.lines.push_back({"route", "add", "10.0.0.0/8", "2"});
  step.lines.push_back({"route", "add", "2001:db8::/32", "3"});
  return step;
}

int World::drawHandle(const WorldNow& now) {
  std::vector<int> live;
  for (size_t i = 0; i < now.live.size() && static_cast<int>(i) < handles_; ++i) {
    if (now.live[i]) live.push_back(static_cast<int>(i) + 1);
  }
  if (!live.empty() && chance(85)) return pick(live);
  return static_cast<int>(below(static_cast<uint32_t>(handles_))) + 1;
}

std::string World::drawTunnel() {
  const uint32_t roll = below(100);
  return roll < 45 ? "7" : roll < 75 ? "9" : "none";
}

void World::useTunnels(std::vector<Words>& lines) const {
  lines.push_back({"interface", "v4", tunnels_[0]});
  lines.push_back({"interface", "v6", tunnels_[1]});
}

Words World::drawList(const char* name, int handle) {
  Words words = {name, chance(20) ? "crlf-lines" : "lines"};
  // As Notepad saves a list: a byte-order mark before its first line.
  const bool byteOrderMark = chance(10);
  const uint32_t most = std::string(name) == "greylist" ? 7 : std::string(name) == "blacklist" ? 4 : 3;
  std::vector<std::string> lines;
  for (const std::string& line : lines_) {
    std::string destination;
    if (kHandlesShareAddresses || !destinationOf(line, destination) ||
        ownerOf(destination) == handle) {
      lines.push_back(line);
    }
  }
  const uint32_t count = lines.empty() ? 0 : below(most + 1);
  for (uint32_t i = 0; i < count; ++i) words.push_back(pick(lines));
  if (byteOrderMark && words.size() > 2) words[2] = "\xEF\xBB\xBF" + words[2];
  return words;
}

int World::ownerOf(const std::string& destination) const {
  // The compression merges IPv4 lines into wider blocks, so that lines of
  // two handles could be filed under one prefix: an IPv4 line belongs with
  // its /24. FNV-1a of the text: the same owner on every machine.
  std::string key = destination;
  IpNetwork network;
  if (readIpNetwork(destination, network) && network.family == IpFamily::kV4) {
    key = std::to_string(network.bytes[0]) + "." + std::to_string(network.bytes[1]) + "." +
          std::to_string(network.bytes[2]);
  }
  uint32_t hash = 0x811C9DC5u;
  for (unsigned char c : key) hash = (hash ^ c) * 0x01000193u;
  return static_cast<int>(hash % static_cast<uint32_t>(handles_)) + 1;
}

Step World::drawLists(int handle) {
  Step step;
  step.handle = handle;
  step.lines.push_back(drawList("blacklist", handle));
  step.lines.push_back(drawList("greylist", handle));
  step.lines.push_back(chance(70) ? Words{"exclusion", "lines"} : drawList("exclusion", handle));
  Words forwarding = {"forwarding", "lines"};
  // Mostly greylist lines, in their own form or another.
  const Words& greylist = step.lines[1];
  for (size_t i = 2; i < greylist.size(); ++i) {
    if (!chance(35)) continue;
    std::string destination;
    forwarding.push_back(chance(50) && destinationOf(greylist[i], destination) ? destination
                                                                               : greylist[i]);
  }
  if (chance(15)) {
    const Words extra = drawList("forwarding", handle);
    if (extra.size() > 2) forwarding.push_back(extra[2]);
  }
  step.lines.push_back(forwarding);
  step.lines.push_back({"apply"});
  return step;
}

Step World::drawRoute(const WorldNow& now) {
  Step step;
  // Mostly a route that is there: the library's own, or somebody else's.
  if (!now.routes.empty() && chance(75)) {
    std::vector<const RouteRow*> ours;
    for (const RouteRow& route : now.routes) {
      if (route.metric == 100) ours.push_back(&route);
    }
    const RouteRow& route = !ours.empty() && chance(60) ? *pick(ours) : pick(now.routes);
    step.lines.push_back({"route", "delete", route.destination, std::to_string(route.interfaceIndex)});
    return step;
  }
  step.lines.push_back({"route", "delete", pick(destinations_), std::to_string(pick(kInterfaces))});
  return step;
}

Step World::drawFault(const WorldNow& now) {
  Step step;
  std::vector<std::string> calls = kPortableCalls;
  if (mix_ == StepMix::kFull) calls.insert(calls.end(), kSystemCalls.begin(), kSystemCalls.end());
  const std::string& call = pick(calls);
  Words words = {"fail", call, pick(kFaultCodes)};
  // A fault that fails a number of calls fails whichever handles make them
  // first: with several handles live, their workers race for it and the run
  // would not repeat itself. Those fail every call for a few steps instead.
  size_t live = 0;
  for (bool handle : now.live) live += handle ? 1 : 0;
  if (live > 1) {
    words.push_back("times");
    words.push_back("1000000");
    ending_.push_back({call, 1 + below(8)});
    step.lines.push_back(words);
    return step;
  }
  // Ended before a second handle is made (withNewHandle).
  counted_.push_back(call);
  if (chance(40)) {
    words.push_back("after");
    words.push_back(std::to_string(below(4)));
  }
  // Once, a few times, or for a while.
  const uint32_t roll = below(100);
  const uint32_t times = roll < 50 ? 1 : roll < 85 ? 2 + below(4) : 20 + below(40);
  if (times != 1) {
    words.push_back("times");
    words.push_back(std::to_string(times));
  }
  step.lines.push_back(words);
  return step;
}

Step World::next(const WorldNow& now) {
  // A fault that lasts ends when its steps are up.
  for (auto ending = ending_.begin(); ending != ending_.end(); ++ending) {
    if (ending->steps-- > 0) continue;
    Step step;
    step.lines.push_back({"fail", ending->call, "off"});
    ending_.erase(ending);
    return step;
  }
  uint32_t total = 0;
  for (const Weighted& kind : kKinds) {
    if (kind.portable || mix_ == StepMix::kFull) total += kind.weight;
  }
  uint32_t roll = below(total);
  Kind kind = Kind::kConnect;
  for (const Weighted& candidate : kKinds) {
    if (!candidate.portable && mix_ != StepMix::kFull) continue;
    if (roll < candidate.weight) {
      kind = candidate.kind;
      break;
    }
    roll -= candidate.weight;
  }

  Step step;
  switch (kind) {
    case Kind::kLists:
      return withNewHandle(drawLists(drawHandle(now)), now);
    case Kind::kEnable:
      step.handle = drawHandle(now);
      step.lines.push_back({"enable", tunnels_[0], tunnels_[1]});
      break;
    case Kind::kDisable:
      step.handle = drawHandle(now);
      step.lines.push_back({"disable"});
      break;
    case Kind::kInterface: {
      // The tunnel of a family moves, for every live handle, one after the
      // other: handles of one process on different tunnels for an address
      // that they share race for its one route, and the run would not
      // repeat itself.
      const int family = chance(60) ? 0 : 1;
      tunnels_[family] = drawTunnel();
      for (size_t i = 0; i < now.live.size(); ++i) {
        if (!now.live[i]) continue;
        step.lines.push_back({"handle", std::to_string(i + 1)});
        step.lines.push_back({"interface", family == 0 ? "v4" : "v6", tunnels_[family]});
        step.lines.push_back({"wait"});
      }
      if (step.lines.empty()) return next(now);
      // Every handle is live already.
      return step;
    }
    case Kind::kValidate:
      step.handle = drawHandle(now);
      step.lines.push_back({"validate"});
      break;
    case Kind::kDial:
      step.handle = drawHandle(now);
      step.lines.push_back({"dial", "office.pbk", chance(70) ? "Office" : "Home",
                            "vpn.example.net", "alice", "secret"});
      break;
    case Kind::kHangUp:
      step.handle = drawHandle(now);
      step.lines.push_back({"hangup"});
      break;
    case Kind::kDisconnect:
      step.handle = drawHandle(now);
      step.lines.push_back({"disconnect", chance(60) ? "Office" : "Home"});
      break;
    case Kind::kUninitialize: {
      bool anyLive = false;
      for (bool live : now.live) anyLive = anyLive || live;
      if (!anyLive) return next(now);
      step.handle = drawHandle(now);
      step.lines.push_back({"uninitialize"});
      break;
    }
    case Kind::kRouteAdd: {
      const std::string& destination = pick(destinations_);
      Words words = {"route", "add", destination, std::to_string(pick(kInterfaces))};
      // Through a gateway, as another VPN client or the LAN's router routes.
      if (chance(40)) {
        words.push_back("via");
        words.push_back(destination.find(':') == std::string::npos ? "10.0.0.1" : "fe80::1");
      }
      step.lines.push_back(words);
      break;
    }
    case Kind::kRouteDelete:
      return drawRoute(now);
    case Kind::kForeignFilter:
      step.lines.push_back({"foreign-filter", pick(destinations_)});
      break;
    case Kind::kConnect:
      step.lines.push_back({"connect", pick(addresses_)});
      break;
    case Kind::kForeignConnection:
      step.lines.push_back({"foreign-connection", chance(50) ? "Office" : "Home"});
      break;
    case Kind::kEndedProcessRules:
      step.lines.push_back({"ended-process-rules", pick(destinations_)});
      if (chance(50)) step.lines.back().push_back(pick(destinations_));
      break;
    case Kind::kEndProcess:
      step.lines.push_back({"end-process"});
      step.lines.push_back({"start"});
      useTunnels(step.lines);
      break;
    case Kind::kAdvance: {
      const char* durations[] = {"1s", "5s", "21s"};
      step.lines.push_back({"advance", durations[below(3)]});
      break;
    }
    case Kind::kDialOutcome:
      step.lines.push_back({"dial-outcome", chance(70) ? "0" : "691"});
      break;
    case Kind::kHangUpDelay:
      step.lines.push_back({"hangup-delay", chance(50) ? "0ms" : "200ms"});
      break;
    case Kind::kFault:
      return drawFault(now);
    case Kind::kElevated:
      // Mostly with the rights; a host without them for a while.
      step.lines.push_back({"elevated", chance(60) ? "yes" : "no"});
      break;
  }
  return withNewHandle(std::move(step), now);
}

Step World::withNewHandle(Step step, const WorldNow& now) {
  const size_t index = static_cast<size_t>(step.handle - 1);
  if (step.handle == 0 || (index < now.live.size() && now.live[index])) return step;
  // A new handle takes the world's tunnels first: one that lists an address
  // of another's without its tunnel would race it for routes that others
  // put over that tunnel.
  std::vector<Words> lines;
  // A fault of a number of calls ends before a second handle could race for it.
  for (bool live : now.live) {
    if (!live) continue;
    for (const std::string& call : counted_) lines.push_back({"fail", call, "off"});
    counted_.clear();
    break;
  }
  lines.push_back({"handle", std::to_string(step.handle)});
  useTunnels(lines);
  lines.insert(lines.end(), step.lines.begin(), step.lines.end());
  step.lines = std::move(lines);
  return step;
}

}  // namespace ostra::sim
