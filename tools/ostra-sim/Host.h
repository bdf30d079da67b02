// The one host of libostra.so in this process, as a program that loads the
// library would be: it opens a handle on a freshly reset simulated machine,
// and a second one when asked, prints what the library tells it as it
// arrives, and keeps every message, of every level and whatever is printed,
// for the expectations.
#ifndef OSTRA_TOOLS_OSTRASIM_HOST_H_
#define OSTRA_TOOLS_OSTRASIM_HOST_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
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

  // Uninitializes the live handles, the second first; the first code of
  // Uninitialize that is not 0, 0 when none was live. Messages stay kept,
  // and none is printed after.
  uint32_t stop();
  // The host uninitializes its handles, the second first, and goes on; the
  // code of Uninitialize as stop gives it. No handle is live until
  // startNextRun.
  uint32_t uninitialize();

  // The host process dies without Uninitialize: the machine ends the
  // process, and the handles are left as the dead process left them, never
  // used again. No handle is live until startNextRun.
  void endProcess();
  // The handles of ended processes are uninitialized, between runs, so that
  // their workers end as the end of a real process would have ended them;
  // on a machine that has just been left, before it is reset.
  void releaseEndedHandles();
  // The host's next run initializes a first handle and uses it; the code of
  // Initialize.
  uint32_t startNextRun();

  // The handles a host may have: the first, and more of the same process,
  // whose messages are told apart.
  static constexpr int kHandles = 8;
  // Uses handle `number` (1 to kHandles) from now on, initializing it when
  // it is not live; the code of Initialize, 0 when it was live.
  uint32_t use(int number);
  // Uninitializes the handle in use, and goes on with the others; the code
  // of Uninitialize, 0 when it was not live.
  uint32_t uninitializeInUse();

  // The handle in use, and its number; null when it is not live.
  OstraHandle handle() const { return handles_[current_]; }
  int inUse() const { return static_cast<int>(current_) + 1; }
  // Whether any handle is live; whether handle `number` is.
  bool live() const;
  bool live(int number) const { return handles_[static_cast<size_t>(number - 1)] != nullptr; }

  // Lets the library and the machine react to everything that happened:
  // waits for the queued tasks of every live handle, then for the machine's
  // notifications, and again until the machine delivered none. False when
  // they still reacted after many rounds, which only a fault makes them do.
  bool settle();

  // Messages are numbered from the start, forgotten ones included.
  size_t messageCount();
  std::vector<Message> messagesSince(size_t first);
  // Drops the messages before number `first`, which nothing will ask for again.
  void forgetMessagesBefore(size_t first);

  // For VPNDial on the handle in use, with that handle as its context; its
  // reports arrive as dial messages.
  OstraDialStatusCallback dialStatusCallback() const;
  // Whether the dial-status callback calls VPNHangUp on a report with an
  // error, as hosts commonly do.
  void setHangUpOnError(bool hangUp) { hangUpOnError_ = hangUp; }

 private:
  Host() = default;

  template <int kHandle>
  friend struct HostCallbacks;
  void add(Message message);

  std::mutex mutex_;
  std::deque<Message> messages_;
  size_t forgotten_ = 0;  // messages dropped from the front
  Console* console_ = nullptr;
  Channel shownLevel_ = Channel::kNotice;
  std::array<OstraHandle, kHandles> handles_{};
  size_t current_ = 0;
  std::atomic<bool> hangUpOnError_{false};
  // Handles of ended processes, kept so that nothing counts them as lost.
  std::vector<OstraHandle> endedHandles_;
};

}  // namespace ostra::sim

#endif  // OSTRA_TOOLS_OSTRASIM_HOST_H_
