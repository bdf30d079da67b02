#include "machines/control/CallFaults.h"

namespace ostra {

void CallFaults::countCall(std::string_view call) {
  auto counted = calls_.find(call);
  if (counted == calls_.end()) counted = calls_.emplace(std::string(call), 0).first;
  ++counted->second;
}

bool CallFaults::failing(std::string_view call, uint32_t* code) {
  countCall(call);
  auto fault = faults_.find(call);
  if (fault == faults_.end()) return false;
  if (fault->second.skip > 0) {
    --fault->second.skip;
    return false;
  }
  *code = fault->second.code;
  if (--fault->second.count == 0) faults_.erase(fault);
  return true;
}

uint32_t CallFaults::callCount(std::string_view call) const {
  auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

void CallFaults::failCall(std::string_view call, uint32_t code, uint32_t skip, uint32_t count) {
  if (count == 0) {
    auto found = faults_.find(call);
    if (found != faults_.end()) faults_.erase(found);
    return;
  }
  faults_[std::string(call)] = Fault{code, skip, count};
}

void CallFaults::clear() {
  calls_.clear();
  faults_.clear();
}

}  // namespace ostra
