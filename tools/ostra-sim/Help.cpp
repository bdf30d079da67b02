#include "Help.h"

namespace ostra::sim {

namespace {

struct Meaning {
  std::string_view command;
  std::string_view meaning;
};

constexpr Meaning kMeanings[] = {
    {"blacklist", "blocked unless routed over the tunnel, with or without one"},
    {"greylist", "blocked while unrouted once a tunnel is known"},
    {"exclusion", "lines taken out of the other three lists"},
    {"forwarding", "greylist addresses routed over the tunnel at once"},
    {"apply", "SetAddressLists with the four lists"},
    {"enable", "Enable: block and route over these tunnels"},
    {"disable", "Disable: every block rule and managed route goes"},
    {"interface", "SetFowardingInterface: one family's tunnel moves"},
    {"validate", "ValidateRoutes: the routing table against the lists"},
    {"wait", "WaitForPendingTasksToComplete until all is still"},
    {"dial", "VPNDial; its reports arrive as [dial] lines"},
    {"hangup", "VPNHangUp: the handle's connection is hung up"},
    {"disconnect", "VPNDisconnectByName: every connection of the name"},
    {"dial-outcome", "how later dials end: 0 connects, another code fails them"},
    {"hangup-delay", "how long a hung-up connection takes to end"},
    {"hangup-on-error", "whether the host hangs up from a dial report of an error"},
    {"route", "another program adds or deletes a route"},
    {"foreign-filter", "another program adds a block filter"},
    {"ended-process-rules", "a dead host's rules, for the next Initialize to remove"},
    {"foreign-connection", "another program's VPN connection comes up"},
    {"connect", "a connection attempt: dropped, leaves, or no route"},
    {"elevated", "whether the host process has administrator rights"},
    {"end-process", "the host process dies without Uninitialize"},
    {"stop", "the host uninitializes its handles"},
    {"start", "the host's next run initializes a handle"},
    {"handle", "later calls go to this handle of the host process"},
    {"uninitialize", "the host uninitializes the handle in use and goes on"},
    {"advance", "the simulated clock moves on"},
    {"fail", "a platform call answers a code of your choice"},
    {"show", "the routing table, the filters and the counts"},
    {"echo", "prints the text"},
    {"expect", "checks the machine or what the host was told"},
    {"help", "this list, or the forms of expect"},
    {"quit", "ends the run"},
};

}  // namespace

std::string_view commandMeaning(std::string_view command) {
  for (const Meaning& meaning : kMeanings) {
    if (meaning.command == command) return meaning.meaning;
  }
  return "";
}

}  // namespace ostra::sim
