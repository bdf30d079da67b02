/*
 * Keeps the shared state of the one machine and the operations that cut across its tables. The
 * constructor and reset both go through clearState, so a new machine and a reset one start alike.
 * Closing a session or resetting also involves the notifiers, which take the caller's held lock,
 * so both settle the tables in a deliberate order around those calls.
 */
#include "Machine.h"

#include <cstdio>
#include <iterator>

namespace standin {

namespace {

// Filter ids count up from here, and from here again after a reset.
constexpr uint64_t kFirstFilterId = 65536;

}  // namespace

void contractBroken(const char* call, const char* rule) {
  std::fprintf(stderr, "stand-in: %s: %s\n", call, rule);
  std::fflush(stderr);
}

DWORD notModeled(const char* call, const char* what) {
  std::fprintf(stderr, "stand-in: %s: not modeled: %s\n", call, what);
  std::fflush(stderr);
  return ERROR_CALL_NOT_IMPLEMENTED;
}

Machine& Machine::instance() {
  // Never destroyed: the library's threads may call in during process exit.
  static Machine* const machine = new Machine();
  return *machine;
}

Machine::Machine() { clearState(); }

// Without a fault `code` is left untouched, so callers may read it only after true.
bool Machine::failing(const char* call, DWORD* code) {
  uint32_t injected = 0;
  if (!callFaults.failing(call, &injected)) return false;
  *code = injected;
  return true;
}

GUID Machine::newKey() {
  // {5374616e-642d-696e-0000-0000000000NN}: "Stand-in" and a count.
  GUID key = {0x5374616e, 0x642d, 0x696e, {}};
  const uint32_t count = ++lastKey;
  // Writes the count big-endian into the last four bytes: 258 gives Data4[6] = 1 and Data4[7] = 2.
  for (int i = 0; i < 4; ++i) key.Data4[7 - i] = static_cast<UINT8>(count >> (8 * i));
  return key;
}

void Machine::closeSession(std::unique_lock<std::mutex>& held, uintptr_t session) {
  sessions.erase(session);
  for (auto it = enumerations.begin(); it != enumerations.end();) {
    it = it->second.session == session ? enumerations.erase(it) : std::next(it);
  }
  std::vector<uintptr_t> ended;
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    if (it->second.session == session) {
      ended.push_back(it->first);
      it = subscriptions.erase(it);
    } else {
      ++it;
    }
  }
  // Waiting comes after both loops, since it may let go of the lock and other threads could then
  // change the maps under an iterator. A callback closing its own session would wait for itself,
  // hence the test.
  for (const uintptr_t subscription : ended) {
    if (!eventNotifier.deliveringFor(subscription)) eventNotifier.waitUntilIdle(held, subscription);
  }
}

void Machine::endConnections() {
  const uint64_t now = GetTickCount64();
  for (auto it = rasConnections.begin(); it != rasConnections.end();) {
    // endTick is 0 until a hang-up, so without hungUp every live connection would end here.
    if (it->second.hungUp && now >= it->second.endTick) {
      it = rasConnections.erase(it);
    } else {
      ++it;
    }
  }
}

void Machine::waitQuiet(std::unique_lock<std::mutex>& held) {
  quieter.wait(
      held, [&] { return routeNotifier.quiet() && eventNotifier.quiet() && dialNotifier.quiet(); });
}

void Machine::reset(std::unique_lock<std::mutex>& held) {
  routeNotifier.clear(held);
  eventNotifier.clear(held);
  dialNotifier.clear(held);
  clearState();
}

// lastHandle and lastKey are left alone, which keeps handles and keys unique across resets.
void Machine::clearState() {
  callFaults.clear();
  elevated = true;
  routes.clear();
  registrations.clear();
  for (const void* table : routeTables) HeapFree(GetProcessHeap(), 0, const_cast<void*>(table));
  routeTables.clear();
  sessions.clear();
  subLayers.clear();
  filters.clear();
  lastFilterId = kFirstFilterId - 1;
  // One step above the first id: 65535 + 4 = 65539, so the first step down lands on 65535.
  lastEndedProcessId = kFirstEndedProcessId + kEndedProcessIdStep;
  subscriptions.clear();
  enumerations.clear();
  pages.clear();
  collectNetEvents = true;
  rasConnections.clear();
  dialOutcome = 0;
  hangUpDelay = 0;
}

}  // namespace standin
