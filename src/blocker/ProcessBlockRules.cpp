#include "blocker/ProcessBlockRules.h"

#include <iterator>

namespace ostra {

ProcessBlockRules& ProcessBlockRules::instance() {
  static ProcessBlockRules* const rules = new ProcessBlockRules();
  return *rules;
}

void ProcessBlockRules::add(uint64_t filterId, const Blocker* owner) {
  std::lock_guard<std::mutex> lock(lock_);
  owners_[filterId] = owner;
}

void ProcessBlockRules::remove(uint64_t filterId) {
  std::lock_guard<std::mutex> lock(lock_);
  owners_.erase(filterId);
}

void ProcessBlockRules::removeAll(const Blocker* owner) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto rule = owners_.begin(); rule != owners_.end();) {
    rule = rule->second == owner ? owners_.erase(rule) : std::next(rule);
  }
}

bool ProcessBlockRules::madeByAnotherHandle(uint64_t filterId, const Blocker* asker) {
  std::lock_guard<std::mutex> lock(lock_);
  const auto rule = owners_.find(filterId);
  return rule != owners_.end() && rule->second != asker;
}

}  // namespace ostra
