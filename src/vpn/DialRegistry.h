// The process-wide map from a handle's instanceId to its VPN connection,
// through which the dial progress callback finds the connection it reports
// for.
//
// A report holds its entry in use while it runs; the registry's lock is held
// only for a lookup, an insertion or a removal, never while a report runs.
#ifndef OSTRA_VPN_DIALREGISTRY_H_
#define OSTRA_VPN_DIALREGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace ostra {

class VpnConnection;

class DialRegistry {
 public:
  // Never destroyed, so that a report arriving while the process ends finds
  // a registry to look in.
  static DialRegistry& instance();

  // Makes a new connection's id known, with no entry yet. Only known ids take
  // entries: since ids are never reused, an id that is not known has been
  // removed, and nothing about it needs keeping.
  void enrol(uint32_t instanceId);

  // Inserts or overwrites the entry of a known `instanceId`.
  void set(uint32_t instanceId, VpnConnection* connection);

  // Removes the entry without waiting: reports that start later reach nobody,
  // one that is running goes on to its end. For the handle's worker, which a
  // running report (a host callback) may itself be waiting for.
  void erase(uint32_t instanceId);

  // Removes the entry and returns once no report is using that connection any
  // more, but for reports running on the calling thread (a handle destroyed
  // from inside its own report), which are not waited for. For destruction:
  // the id is no longer known, and a later set() of it (a dial task that the
  // worker runs while the handle is being destroyed) is ignored.
  void remove(uint32_t instanceId);

  // Runs `report` with the registered connection, which cannot be removed
  // while it runs. False when none is registered under `instanceId`.
  bool withConnection(uint32_t instanceId, const std::function<void(VpnConnection&)>& report);

  // Ids held: every known one, and removed ones while a report still runs.
  size_t size();

 private:
  struct Slot {
    VpnConnection* connection = nullptr;  // null while no entry is set
    std::vector<std::thread::id> users;   // one per running report
    bool removed = false;                 // set() is ignored
  };

  // Drops the slot once it is removed and no report uses it.
  void dropIfUnused(std::map<uint32_t, Slot>::iterator slot) REQUIRES(lock_);

  Mutex lock_;
  CondVar reportEnded_;
  std::map<uint32_t, Slot> slots_ GUARDED_BY(lock_);
};

}  // namespace ostra

#endif  // OSTRA_VPN_DIALREGISTRY_H_
