/*
 * Gives each channel its fixed word. The switch has no default, so compilers can warn about an
 * enumerator without a case.
 */
#include "Message.h"

namespace ostra::sim {

const char* channelName(Channel channel) {
  switch (channel) {
    case Channel::kError:
      return "error";
    case Channel::kEvent:
      return "event";
    case Channel::kNotice:
      return "notice";
    case Channel::kDebug:
      return "debug";
    case Channel::kVerbose:
      return "verbose";
    case Channel::kBlocked:
      return "blocked";
    case Channel::kRouted:
      return "routed";
    case Channel::kDial:
      return "dial";
  }
  // Reached only by values outside the enumerators.
  return "";
}

}  // namespace ostra::sim
