// The block rules that the handles of this process made, each with the
// handle that holds it. One handle's rule is not foreign to another: a drop by
// it is left to the handle that owns it instead of being deleted as somebody
// else's rule.
#ifndef OSTRA_BLOCKER_PROCESSBLOCKRULES_H_
#define OSTRA_BLOCKER_PROCESSBLOCKRULES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "platform/Mutex.h"

namespace ostra {

class Blocker;

class ProcessBlockRules {
 public:
  // Never destroyed, so that a worker that ends while the process ends
  // finds the table still there.
  static ProcessBlockRules& instance();

  // `processId` is the owner's process: under a machine whose processes end
  // and begin while this one lives on (the simulated one), the rules of a
  // process that has ended are no handle's of the current one.
  void add(uint64_t filterId, const Blocker* owner, uint32_t processId);
  // The rule was deleted. Its drops may still be on their way to the other
  // handles, so it is remembered for a while, among the latest deletions.
  void markDeleted(uint64_t filterId);
  // The rule is nobody's any more, though it may still exist: its handle
  // could not delete it. Others may then delete it as foreign.
  void remove(uint64_t filterId);
  // Every rule of a handle that goes, deleted or not.
  void removeAll(const Blocker* owner);

  // Whether this process made the rule and `asker` does not hold it: it is
  // another handle's, or deleted.
  bool madeByAnotherHandle(uint64_t filterId, const Blocker* asker, uint32_t processId);

 private:
  // Far more than the deletions that can happen while a drop waits in a
  // handle's queue, and little memory.
  static constexpr size_t kRememberedDeletions = 1024;

  ProcessBlockRules() = default;

  struct Rule {
    const Blocker* owner;
    uint32_t processId;
    bool deleted;
  };

  // Drops the deletions of rules that have left the table.
  void forgetDeletionsOfGoneRules() REQUIRES(lock_);

  Mutex lock_;
  std::unordered_map<uint64_t, Rule> rules_ GUARDED_BY(lock_);
  std::deque<uint64_t> deletions_ GUARDED_BY(lock_);  // oldest first
  uint32_t processId_ GUARDED_BY(lock_) = 0;          // the process of the latest rule
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_PROCESSBLOCKRULES_H_
