// The simulated machine's processes: one runs at a time, the host's. When it
// ends, the machine closes what the system closes for a process that dies,
// and a new one begins.
#include <vector>

#include "platform/ErrorCodes.h"
#include "machines/simulated/MachineState.h"

namespace ostra {

namespace {

// GetCurrentProcess's pseudo handle, (HANDLE)-1 as the platform has it.
const Handle kCurrentProcess = reinterpret_cast<Handle>(~uintptr_t{0});

}  // namespace

void SimulatedMachine::State::startProcess() {
  lastProcessId += kProcessIdStep;
  processId = lastProcessId;
  processCreationTime = fileTime;
}

uint32_t SimulatedMachine::GetCurrentProcessId() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("GetCurrentProcessId");
  return state_->processId;
}

Handle SimulatedMachine::GetCurrentProcess() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->callFaults.countCall("GetCurrentProcess");
  return kCurrentProcess;
}

uint32_t SimulatedMachine::OpenProcess(uint32_t, bool, uint32_t processId, Handle* process) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *process = nullptr;
  uint32_t code;
  if (state_->callFaults.failing("OpenProcess", &code)) return code;
  // An id that no running process has is refused as the platform refuses
  // the idle process's id 0: ERROR_INVALID_PARAMETER.
  if (processId != state_->processId) return kErrorInvalidParameter;
  const uintptr_t handle = state_->newHandle();
  state_->processHandles.insert(handle);
  *process = reinterpret_cast<Handle>(handle);
  return kErrorSuccess;
}

uint32_t SimulatedMachine::GetProcessTimes(Handle process, ProcessTimes* times) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("GetProcessTimes", &code)) return code;
  if (process != kCurrentProcess &&
      state_->processHandles.count(reinterpret_cast<uintptr_t>(process)) == 0) {
    return kErrorInvalidHandle;
  }
  *times = ProcessTimes();
  times->creationTime = state_->processCreationTime;
  return kErrorSuccess;
}

uint32_t SimulatedMachine::CloseHandle(Handle object) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t code;
  if (state_->callFaults.failing("CloseHandle", &code)) return code;
  // Closing the pseudo handle has no effect.
  if (object == kCurrentProcess) return kErrorSuccess;
  if (state_->processHandles.erase(reinterpret_cast<uintptr_t>(object)) == 0) {
    return kErrorInvalidHandle;
  }
  return kErrorSuccess;
}

void SimulatedMachine::endProcess() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  State& state = *state_;
  // Sessions are not dynamic: closing them leaves their sublayers and
  // filters. Their subscriptions and enumerations end with them.
  const std::vector<uintptr_t> sessions(state.sessions.begin(), state.sessions.end());
  for (const uintptr_t session : sessions) {
    if (state.sessions.count(session) != 0) state.closeSession(lock, session);
  }
  std::vector<uintptr_t> registrations;
  for (const auto& [handle, registration] : state.registrations) registrations.push_back(handle);
  state.registrations.clear();
  state.waitForCallbacks(lock, [&](uintptr_t owner) {
    for (const uintptr_t registration : registrations) {
      if (registration == owner) return true;
    }
    return false;
  });
  // Dials go on without telling the ended process; a report being told
  // to it now is waited for.
  std::vector<uintptr_t> dialing;
  for (auto& [handle, connection] : state.rasConnections) {
    if (connection.notifier == nullptr) continue;
    connection.notifier = nullptr;
    dialing.push_back(handle);
  }
  state.waitForCallbacks(lock, [&](uintptr_t owner) {
    for (const uintptr_t connection : dialing) {
      if (connection == owner) return true;
    }
    return false;
  });
  // Its handles and its Windows Sockets go with it; routes stay.
  state.processHandles.clear();
  state.socketStarts = 0;
  state.startProcess();
}

void SimulatedMachine::setElevated(bool elevated) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->elevated = elevated;
}

}  // namespace ostra
