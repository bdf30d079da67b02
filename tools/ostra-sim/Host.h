// The one host of libostra.so in this process, as a program that loads the
// library would be: it opens a handle on a freshly reset simulated machine,
// prints what the library tells it as it arrives, and keeps every message,
// of every level and whatever is printed, for the expectations.
#ifndef OSTRA_TOOLS_OSTRASIM_HOST_H_
#define OSTRA_TOOLS_OSTRASIM_HOST_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Console.h"
#include "Message.h"
#include "ostra/ostra.h"

namespace ostra::sim {

class Host {
 public:
  // The library's callbacks carry no context, so there is one host.
  static Host& instance();

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Resets the machine and initializes a handle whose trace lines up to
  // `shownLevel` are printed on `console`. The code of Initialize.
  uint32_t start(Console& console, Channel shownLevel);

  // Uninitializes the handle, if one is live; the code of Uninitialize, 0
  // when none was live. Messages stay kept, and none is printed after.
  uint32_t stop();
  // The host uninitializes its handle and goes on; the code of Uninitialize.
  // No handle is live until startNextRun.
  uint32_t uninitialize();

  // The host process dies without Uninitialize: the machine ends the
  // process, and the handle is left as the dead process left it, never used
  // again. No handle is live until startNextRun.
  void endProcess();
  // The host's next run initializes a handle; the code of Initialize.
  uint32_t startNextRun();

  OstraHandle handle() const { return handle_; }

  // Lets the library and the machine react to everything that happened:
  // waits for the queued tasks, then for the machine's notifications, and
  // again until the machine delivered none. False when they still reacted
  // after many rounds, which only a fault makes them do.
  bool settle();

  size_t messageCount();
  std::vector<Message> messagesSince(size_t first);

  // For VPNDial; its reports arrive as dial messages.
  static OstraDialStatusCallback dialStatusCallback();

 private:
  Host() = default;

  friend struct HostCallbacks;
  void add(Message message);

  std::mutex mutex_;
  std::vector<Message> messages_;
  Console* console_ = nullptr;
  Channel shownLevel_ = Channel::kNotice;
  OstraHandle handle_ = nullptr;
  // Handles of ended processes, kept so that nothing counts them as lost.
  std::vector<OstraHandle> endedHandles_;
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_HOST_H_
