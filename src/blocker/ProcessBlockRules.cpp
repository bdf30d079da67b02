#include "blocker/ProcessBlockRules.h"

#include <iterator>

namespace ostra {

ProcessBlockRules& ProcessBlockRules::instance() {
  static ProcessBlockRules* const rules = new ProcessBlockRules();
  return *rules;
}

void ProcessBlockRules::add(uint64_t filterId, const Blocker* owner, uint32_t processId) {
  MutexLock lock(lock_);
  if (processId != processId_) {
    // A process has ended since: what its handles made is nobody's here.
    for (auto rule = rules_.begin(); rule != rules_.end();) {
      rule = rule->second.processId != processId ? rules_.erase(rule) : std::next(rule);
    }
    forgetDeletionsOfGoneRules();
    processId_ = processId;
  }
  rules_[filterId] = Rule{owner, processId, false};
}

void ProcessBlockRules::markDeleted(uint64_t filterId) {
  MutexLock lock(lock_);
  const auto rule = rules_.find(filterId);
  if (rule == rules_.end() || rule->second.deleted) return;
  rule->second.deleted = true;
  deletions_.push_back(filterId);
  if (deletions_.size() <= kRememberedDeletions) return;
  const auto oldest = rules_.find(deletions_.front());
  // Deleted still, unless the engine has given the id to a new rule since.
  if (oldest != rules_.end() && oldest->second.deleted) rules_.erase(oldest);
  deletions_.pop_front();
}

void ProcessBlockRules::remove(uint64_t filterId) {
  MutexLock lock(lock_);
  const auto rule = rules_.find(filterId);
  if (rule != rules_.end() && !rule->second.deleted) rules_.erase(rule);
}

void ProcessBlockRules::removeAll(const Blocker* owner) {
  MutexLock lock(lock_);
  for (auto rule = rules_.begin(); rule != rules_.end();) {
    rule = rule->second.owner == owner ? rules_.erase(rule) : std::next(rule);
  }
  // Their deletions go too, so that handles that come and go leave nothing
  // behind and take no room from the deletions of those that stay.
  forgetDeletionsOfGoneRules();
}

void ProcessBlockRules::forgetDeletionsOfGoneRules() {
  // Compacted by hand, not by erase_if: to the analysis its predicate would be
  // a function of its own, reading the rules without the lock.
  auto kept = deletions_.begin();
  for (const uint64_t filterId : deletions_) {
    if (rules_.count(filterId) != 0) *kept++ = filterId;
  }
  deletions_.erase(kept, deletions_.end());
}

bool ProcessBlockRules::madeByAnotherHandle(uint64_t filterId, const Blocker* asker,
                                            uint32_t processId) {
  MutexLock lock(lock_);
  const auto rule = rules_.find(filterId);
  return rule != rules_.end() && rule->second.processId == processId &&
         (rule->second.deleted || rule->second.owner != asker);
}

}  // namespace ostra
