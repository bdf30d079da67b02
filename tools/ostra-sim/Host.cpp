#include "Host.h"

#include <array>
#include <string>
#include <utility>

#include "Values.h"
#include "Wide.h"
#include "ostra/simulation.h"

namespace ostra::sim {

namespace {

// Far more rounds than any reaction takes: each round lets every queued task
// and every notification run.
constexpr int kSettleRounds = 10000;

}  // namespace

// The callbacks of handle kHandle; the library's callbacks carry no context.
template <int kHandle>
struct HostCallbacks {
  static void add(Message message) {
    message.handle = kHandle;
    Host::instance().add(std::move(message));
  }
  static void trace(Channel level, const OstraWideChar* line) { add({level, toUtf8(line)}); }
  static void OSTRA_CALL error(const OstraWideChar* line) { trace(Channel::kError, line); }
  static void OSTRA_CALL event(const OstraWideChar* line) { trace(Channel::kEvent, line); }
  static void OSTRA_CALL notice(const OstraWideChar* line) { trace(Channel::kNotice, line); }
  static void OSTRA_CALL debug(const OstraWideChar* line) { trace(Channel::kDebug, line); }
  static void OSTRA_CALL verbose(const OstraWideChar* line) { trace(Channel::kVerbose, line); }

  static void OSTRA_CALL blocked(const char* address) {
    add({Channel::kBlocked, address == nullptr ? "" : address});
  }
  static void OSTRA_CALL routed(const char* address) {
    add({Channel::kRouted, address == nullptr ? "" : address});
  }

  static void OSTRA_CALL dialStatus(uintptr_t context, uint32_t state,
                                    const OstraWideChar* phoneNumber,
                                    const OstraWideChar* localEndPoint,
                                    const OstraWideChar* remoteEndPoint, uint32_t error,
                                    uint32_t extendedError, const OstraWideChar* errorText) {
    const char* name = dialStateName(state);
    std::string text = *name != 0 ? std::string(name) + " (" + std::to_string(state) + ")"
                                  : "state " + std::to_string(state);
    text += ", error " + std::to_string(error);
    if (extendedError != 0) text += ", extended error " + std::to_string(extendedError);
    text += ", phone \"" + toUtf8(phoneNumber) + "\", local \"" + toUtf8(localEndPoint) +
            "\", remote \"" + toUtf8(remoteEndPoint) + "\"";
    const std::string reason = toUtf8(errorText);
    if (!reason.empty()) text += ": " + reason;
    add({Channel::kDial, std::move(text), state, error});
    if (error != 0 && Host::instance().hangUpOnError_) {
      VPNHangUp(reinterpret_cast<OstraHandle>(context));
    }
  }

  static uint32_t initialize(OstraHandle* handle) {
    return Initialize(blocked, routed, 0, error, event, notice, debug, verbose, handle);
  }
};

Host& Host::instance() {
  static Host host;
  return host;
}

uint32_t Host::start(Console& console, Channel shownLevel) {
  {
    // The inner scope releases the lock before startNextRun(), where a callback on this thread
    // would otherwise block forever in add().
    std::lock_guard<std::mutex> lock(mutex_);
    console_ = &console;
    shownLevel_ = shownLevel;
  }
  OstraSim_Reset();
  return startNextRun();
}

void Host::endProcess() {
  OstraSim_EndProcess();
  for (OstraHandle& handle : handles_) {
    if (handle != nullptr) endedHandles_.push_back(handle);
    handle = nullptr;
  }
}

void Host::releaseEndedHandles() {
  for (OstraHandle& handle : endedHandles_) static_cast<void>(Uninitialize(&handle));
  endedHandles_.clear();
}

uint32_t Host::startNextRun() {
  current_ = 0;
  return use(1);
}

namespace {

// The Initialize of each handle number, with its own callbacks.
template <int... kNumbers>
constexpr std::array<uint32_t (*)(OstraHandle*), sizeof...(kNumbers)> initializers(
    std::integer_sequence<int, kNumbers...>) {
  return {&HostCallbacks<kNumbers + 1>::initialize...};
}

}  // namespace

uint32_t Host::use(int number) {
  static constexpr auto kInitialize = initializers(std::make_integer_sequence<int, kHandles>());
  current_ = static_cast<size_t>(number - 1);
  OstraHandle& handle = handles_[current_];
  if (handle != nullptr) return 0;
  return kInitialize[current_](&handle);
}

uint32_t Host::uninitializeInUse() {
  OstraHandle& handle = handles_[current_];
  return handle == nullptr ? 0 : Uninitialize(&handle);
}

bool Host::live() const {
  for (OstraHandle handle : handles_) {
    if (handle != nullptr) return true;
  }
  return false;
}

uint32_t Host::uninitialize() {
  uint32_t code = 0;
  for (size_t i = handles_.size(); i-- > 0;) {
    if (handles_[i] == nullptr) continue;
    const uint32_t stopped = Uninitialize(&handles_[i]);
    if (code == 0) code = stopped;
    // What one teardown tells the other handles reaches them before they
    // stop too, so that the same steps end the same way.
    settle();
  }
  return code;
}

uint32_t Host::stop() {
  if (!live()) return 0;
  const uint32_t code = uninitialize();
  // Nothing calls back once the handles are gone; the console may go too.
  std::lock_guard<std::mutex> lock(mutex_);
  console_ = nullptr;
  return code;
}

bool Host::settle() {
  for (int round = 0; round < kSettleRounds; ++round) {
    for (OstraHandle handle : handles_) {
      if (handle != nullptr) WaitForPendingTasksToComplete(handle);
    }
    if (OstraSim_Settle() == 0) return true;
  }
  return false;
}

size_t Host::messageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return forgotten_ + messages_.size();
}

std::vector<Message> Host::messagesSince(size_t first) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t kept = first > forgotten_ ? first - forgotten_ : 0;
  if (kept >= messages_.size()) return {};
  return std::vector<Message>(messages_.begin() + static_cast<ptrdiff_t>(kept), messages_.end());
}

void Host::forgetMessagesBefore(size_t first) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (forgotten_ < first && !messages_.empty()) {
    messages_.pop_front();
    ++forgotten_;
  }
}

OstraDialStatusCallback Host::dialStatusCallback() const {
  return current_ == 0 ? HostCallbacks<1>::dialStatus : HostCallbacks<2>::dialStatus;
}

void Host::add(Message message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Trace lines beyond the shown level are kept but not printed; what the
  // address and dial callbacks are told is always printed.
  const bool trace = message.channel <= Channel::kVerbose;
  if (console_ != nullptr && (!trace || message.channel <= shownLevel_)) {
    // The first handle's lines show as they would with one handle.
    const std::string from =
        message.handle == 1 ? "" : "handle " + std::to_string(message.handle) + ": ";
    console_->diagnostic("[" + std::string(channelName(message.channel)) + "] " + from +
                         message.text);
  }
  messages_.push_back(std::move(message));
}

}  // namespace ostra::sim
