#include "blocker/ProcessRoutes.h"

#include <algorithm>
#include <iterator>

#include "platform/Records.h"

namespace ostra {

ProcessRoutes& ProcessRoutes::instance() {
  static ProcessRoutes* const routes = new ProcessRoutes();
  return *routes;
}

void ProcessRoutes::listen(const Blocker* handle, uint32_t processId) {
  MutexLock lock(lock_);
  if (processId != processId_) {
    // A process has ended since: its handles hold nothing here.
    routes_.clear();
    listeners_.clear();
    untold_.clear();
    tunnels_.clear();
    processId_ = processId;
  }
  if (std::find(listeners_.begin(), listeners_.end(), handle) == listeners_.end()) {
    listeners_.push_back(handle);
  }
}

void ProcessRoutes::stopListening(const Blocker* handle) {
  MutexLock lock(lock_);
  std::erase(listeners_, handle);
}

uint32_t ProcessRoutes::claim(std::string_view destination, uint32_t interfaceIndex,
                              const Blocker* holder) {
  MutexLock lock(lock_);
  auto found = routes_.find(destination);
  if (found == routes_.end()) {
    routes_.emplace(std::string(destination), HeldRoute{interfaceIndex, {holder}});
    return interfaceIndex;
  }
  HeldRoute& route = found->second;
  const bool holds =
      std::find(route.holders.begin(), route.holders.end(), holder) != route.holders.end();
  if (route.interfaceIndex == interfaceIndex) {
    if (!holds) route.holders.push_back(holder);
    return interfaceIndex;
  }
  // What `holder` still holds over its former tunnel it holds no longer.
  if (holds) std::erase(route.holders, holder);
  if (!route.holders.empty()) return route.interfaceIndex;
  route = HeldRoute{interfaceIndex, {holder}};
  return interfaceIndex;
}

void ProcessRoutes::release(std::string_view destination, uint32_t interfaceIndex,
                            const Blocker* holder) {
  MutexLock lock(lock_);
  auto found = routes_.find(destination);
  if (found == routes_.end() || found->second.interfaceIndex != interfaceIndex) return;
  std::erase(found->second.holders, holder);
  if (found->second.holders.empty()) routes_.erase(found);
}

bool ProcessRoutes::heldByAnother(std::string_view destination, uint32_t interfaceIndex,
                                  const Blocker* asker) {
  auto found = routes_.find(destination);
  if (found == routes_.end() || found->second.interfaceIndex != interfaceIndex) return false;
  const std::vector<const Blocker*>& holders = found->second.holders;
  return holders.size() > 1 || holders.front() != asker;
}

bool ProcessRoutes::heldByAnotherHandle(std::string_view destination, uint32_t interfaceIndex,
                                        const Blocker* asker) {
  MutexLock lock(lock_);
  return heldByAnother(destination, interfaceIndex, asker);
}

bool ProcessRoutes::addedByAnotherHandle(std::string_view destination, uint32_t interfaceIndex,
                                         const Blocker* asker) {
  MutexLock lock(lock_);
  if (heldByAnother(destination, interfaceIndex, asker)) return true;
  auto found = untold_.find(destination);
  if (found == untold_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const UntoldRemoval& r) {
    return r.listener == asker && r.interfaceIndex == interfaceIndex;
  });
}

void ProcessRoutes::removed(std::string_view destination, uint32_t interfaceIndex,
                            const Blocker* remover) {
  MutexLock lock(lock_);
  for (const Blocker* listener : listeners_) {
    if (listener == remover) continue;
    auto found = untold_.find(destination);
    if (found == untold_.end()) found = untold_.emplace(std::string(destination), 0).first;
    std::vector<UntoldRemoval>& removals = found->second;
    auto removal = std::find_if(removals.begin(), removals.end(), [&](const UntoldRemoval& r) {
      return r.listener == listener && r.interfaceIndex == interfaceIndex;
    });
    if (removal == removals.end()) {
      removals.push_back({listener, interfaceIndex, 1});
    } else {
      ++removal->count;
    }
  }
}

void ProcessRoutes::withdrawRemoval(std::string_view destination, uint32_t interfaceIndex,
                                    const Blocker* remover) {
  MutexLock lock(lock_);
  auto found = untold_.find(destination);
  if (found == untold_.end()) return;
  std::vector<UntoldRemoval>& removals = found->second;
  for (auto removal = removals.begin(); removal != removals.end();) {
    const bool withdrawn = removal->listener != remover &&
                           removal->interfaceIndex == interfaceIndex && --removal->count == 0;
    removal = withdrawn ? removals.erase(removal) : std::next(removal);
  }
  if (removals.empty()) untold_.erase(found);
}

bool ProcessRoutes::takeRemovalByAnotherHandle(std::string_view destination,
                                               uint32_t interfaceIndex, const Blocker* asker) {
  MutexLock lock(lock_);
  auto found = untold_.find(destination);
  if (found == untold_.end()) return false;
  std::vector<UntoldRemoval>& removals = found->second;
  auto removal = std::find_if(removals.begin(), removals.end(), [&](const UntoldRemoval& r) {
    return r.listener == asker && r.interfaceIndex == interfaceIndex;
  });
  if (removal == removals.end()) return false;
  if (--removal->count == 0) removals.erase(removal);
  if (removals.empty()) untold_.erase(found);
  return true;
}

void ProcessRoutes::setTunnels(const Blocker* handle, uint32_t ipv4Index, uint32_t ipv6Index) {
  MutexLock lock(lock_);
  for (Tunnels& tunnels : tunnels_) {
    if (tunnels.handle != handle) continue;
    tunnels.ipv4Index = ipv4Index;
    tunnels.ipv6Index = ipv6Index;
    return;
  }
  tunnels_.push_back({handle, ipv4Index, ipv6Index});
}

void ProcessRoutes::clearTunnels(const Blocker* handle) {
  MutexLock lock(lock_);
  std::erase_if(tunnels_, [handle](const Tunnels& tunnels) { return tunnels.handle == handle; });
}

bool ProcessRoutes::isAnotherHandlesTunnel(uint16_t family, uint32_t interfaceIndex,
                                           const Blocker* asker) {
  if (interfaceIndex == kNoInterface) return false;
  MutexLock lock(lock_);
  return std::any_of(tunnels_.begin(), tunnels_.end(), [&](const Tunnels& tunnels) {
    return tunnels.handle != asker &&
           (family == kAfInet ? tunnels.ipv4Index : tunnels.ipv6Index) == interfaceIndex;
  });
}

void ProcessRoutes::removeAll(const Blocker* handle) {
  MutexLock lock(lock_);
  std::erase(listeners_, handle);
  std::erase_if(tunnels_, [handle](const Tunnels& tunnels) { return tunnels.handle == handle; });
  for (auto route = routes_.begin(); route != routes_.end();) {
    std::erase(route->second.holders, handle);
    route = route->second.holders.empty() ? routes_.erase(route) : std::next(route);
  }
  for (auto removals = untold_.begin(); removals != untold_.end();) {
    std::erase_if(removals->second,
                  [handle](const UntoldRemoval& r) { return r.listener == handle; });
    removals = removals->second.empty() ? untold_.erase(removals) : std::next(removals);
  }
}

}  // namespace ostra
