#include "Host.h"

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

struct HostCallbacks {
  static void trace(Channel level, const OstraWideChar* line) {
    Host::instance().add({level, toUtf8(line)});
  }
  static void OSTRA_CALL error(const OstraWideChar* line) { trace(Channel::kError, line); }
  static void OSTRA_CALL event(const OstraWideChar* line) { trace(Channel::kEvent, line); }
  static void OSTRA_CALL notice(const OstraWideChar* line) { trace(Channel::kNotice, line); }
  static void OSTRA_CALL debug(const OstraWideChar* line) { trace(Channel::kDebug, line); }
  static void OSTRA_CALL verbose(const OstraWideChar* line) { trace(Channel::kVerbose, line); }

  static void OSTRA_CALL blocked(const char* address) {
    Host::instance().add({Channel::kBlocked, address == nullptr ? "" : address});
  }
  static void OSTRA_CALL routed(const char* address) {
    Host::instance().add({Channel::kRouted, address == nullptr ? "" : address});
  }

  static void OSTRA_CALL dialStatus(uintptr_t, uint32_t state, const OstraWideChar* phoneNumber,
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
    Host::instance().add({Channel::kDial, std::move(text), state, error});
  }
};

Host& Host::instance() {
  static Host host;
  return host;
}

uint32_t Host::start(Console& console, Channel shownLevel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    console_ = &console;
    shownLevel_ = shownLevel;
  }
  OstraSim_Reset();
  return startNextRun();
}

void Host::endProcess() {
  OstraSim_EndProcess();
  if (handle_ != nullptr) endedHandles_.push_back(handle_);
  handle_ = nullptr;
}

uint32_t Host::startNextRun() {
  return Initialize(HostCallbacks::blocked, HostCallbacks::routed, 0, HostCallbacks::error,
                    HostCallbacks::event, HostCallbacks::notice, HostCallbacks::debug,
                    HostCallbacks::verbose, &handle_);
}

uint32_t Host::uninitialize() { return handle_ == nullptr ? 0 : Uninitialize(&handle_); }

uint32_t Host::stop() {
  if (handle_ == nullptr) return 0;
  const uint32_t code = uninitialize();
  // Nothing calls back once the handle is gone; the console may go too.
  std::lock_guard<std::mutex> lock(mutex_);
  console_ = nullptr;
  return code;
}

bool Host::settle() {
  for (int round = 0; round < kSettleRounds; ++round) {
    WaitForPendingTasksToComplete(handle_);
    if (OstraSim_Settle() == 0) return true;
  }
  return false;
}

size_t Host::messageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

std::vector<Message> Host::messagesSince(size_t first) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first >= messages_.size()) return {};
  return std::vector<Message>(messages_.begin() + static_cast<ptrdiff_t>(first), messages_.end());
}

OstraDialStatusCallback Host::dialStatusCallback() { return HostCallbacks::dialStatus; }

void Host::add(Message message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Trace lines beyond the shown level are kept but not printed; what the
  // address and dial callbacks are told is always printed.
  const bool trace = message.channel <= Channel::kVerbose;
  if (console_ != nullptr && (!trace || message.channel <= shownLevel_)) {
    console_->diagnostic("[" + std::string(channelName(message.channel)) + "] " + message.text);
  }
  messages_.push_back(std::move(message));
}

}  // namespace ostra::sim
