// What the machines' control functions count and inject (OstraSim_CallCount,
// OstraSim_FailCall): the calls of the platform interfaces answered since the
// last reset, by name, and the faults that answer some of them instead. The
// simulated machine and the Windows stand-ins keep one each, under their own
// lock.
#ifndef OSTRA_MACHINES_CONTROL_CALLFAULTS_H_
#define OSTRA_MACHINES_CONTROL_CALLFAULTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ostra {

class CallFaults {
 public:
  void countCall(std::string_view call);
  // Counts the call; true, with the injected code, when a fault answers it.
  bool failing(std::string_view call, uint32_t* code);
  uint32_t callCount(std::string_view call) const;
  // The call lets `skip` calls pass, then answers `code` for the next `count`
  // calls; count 0 clears its fault.
  void failCall(std::string_view call, uint32_t code, uint32_t skip, uint32_t count);
  // No calls counted, no faults.
  void clear();

 private:
  struct Fault {
    uint32_t code = 0;
    uint32_t skip = 0;
    uint32_t count = 0;
  };

  std::map<std::string, uint32_t, std::less<>> calls_;
  std::map<std::string, Fault, std::less<>> faults_;
};

}  // namespace ostra

#endif  // OSTRA_MACHINES_CONTROL_CALLFAULTS_H_
