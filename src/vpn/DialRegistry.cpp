#include "vpn/DialRegistry.h"

#include <algorithm>

namespace ostra {

DialRegistry& DialRegistry::instance() {
  static DialRegistry* const registry = new DialRegistry;
  return *registry;
}

void DialRegistry::enrol(uint32_t instanceId) {
  MutexLock guard(lock_);
  slots_.try_emplace(instanceId);
}

void DialRegistry::set(uint32_t instanceId, VpnConnection* connection) {
  MutexLock guard(lock_);
  auto slot = slots_.find(instanceId);
  if (slot == slots_.end() || slot->second.removed) return;
  slot->second.connection = connection;
}

void DialRegistry::erase(uint32_t instanceId) {
  MutexLock guard(lock_);
  auto slot = slots_.find(instanceId);
  if (slot != slots_.end()) slot->second.connection = nullptr;
}

void DialRegistry::remove(uint32_t instanceId) {
  const std::thread::id self = std::this_thread::get_id();
  MutexLock guard(lock_);
  for (;;) {
    // Looked up afresh after each wait: the last report to end drops the slot.
    auto slot = slots_.find(instanceId);
    if (slot == slots_.end()) return;
    slot->second.connection = nullptr;
    slot->second.removed = true;
    const auto& users = slot->second.users;
    if (std::all_of(users.begin(), users.end(), [&](std::thread::id id) { return id == self; })) {
      dropIfUnused(slot);
      return;
    }
    reportEnded_.wait(lock_);
  }
}

bool DialRegistry::withConnection(uint32_t instanceId,
                                  const std::function<void(VpnConnection&)>& report) {
  const std::thread::id self = std::this_thread::get_id();
  VpnConnection* connection = nullptr;
  {
    MutexLock guard(lock_);
    auto slot = slots_.find(instanceId);
    if (slot == slots_.end() || slot->second.connection == nullptr) return false;
    connection = slot->second.connection;
    slot->second.users.push_back(self);
  }
  struct Release {
    DialRegistry& registry;
    uint32_t instanceId;
    std::thread::id self;
    ~Release() {
      {
        MutexLock guard(registry.lock_);
        auto slot = registry.slots_.find(instanceId);
        auto& users = slot->second.users;
        users.erase(std::find(users.begin(), users.end(), self));
        registry.dropIfUnused(slot);
      }
      registry.reportEnded_.notifyAll();
    }
  } release{*this, instanceId, self};
  report(*connection);
  return true;
}

size_t DialRegistry::size() {
  MutexLock guard(lock_);
  return slots_.size();
}

void DialRegistry::dropIfUnused(std::map<uint32_t, Slot>::iterator slot) {
  if (slot->second.removed && slot->second.users.empty()) slots_.erase(slot);
}

}  // namespace ostra
