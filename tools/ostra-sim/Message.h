// What the library told the host: a trace line of one of the five levels, an
// address given to the blocked or routed callback, or a dial report, from one
// of the host's handles.
#ifndef OSTRA_TOOLS_OSTRASIM_MESSAGE_H_
#define OSTRA_TOOLS_OSTRASIM_MESSAGE_H_

#include <cstdint>
#include <string>

namespace ostra::sim {

// The trace levels first, in the order of Initialize's callbacks, so that a
// level shows every level before it.
enum class Channel { kError, kEvent, kNotice, kDebug, kVerbose, kBlocked, kRouted, kDial };

struct Message {
  Channel channel;
  std::string text;  // UTF-8
  // Dial reports only.
  uint32_t dialState = 0;
  uint32_t dialError = 0;
  int handle = 1;  // the host's handle that told it
};

// "error", "event", "notice", "debug", "verbose", "blocked", "routed", "dial".
const char* channelName(Channel channel);

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_MESSAGE_H_
