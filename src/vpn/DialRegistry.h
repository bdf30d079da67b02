// The process-wide map from a Blocker's instanceId to the Blocker, through
// which the dial progress callback finds the Blocker it reports for.
#ifndef OSTRA_VPN_DIALREGISTRY_H_
#define OSTRA_VPN_DIALREGISTRY_H_

#include <cstdint>
#include <functional>

namespace ostra {

class Blocker;

class DialRegistry {
 public:
  static DialRegistry& instance();

  // Inserts or overwrites the entry of `instanceId`.
  void set(uint32_t instanceId, Blocker* blocker);

  // Removes the entry; returns once no report is using that Blocker any more.
  void remove(uint32_t instanceId);

  // Runs `report` with the registered Blocker, which cannot be removed while
  // it runs. False when no Blocker is registered under `instanceId`.
  bool withBlocker(uint32_t instanceId, const std::function<void(Blocker&)>& report);
};

}  // namespace ostra

#endif  // OSTRA_VPN_DIALREGISTRY_H_
