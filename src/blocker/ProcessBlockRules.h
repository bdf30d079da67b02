// The block rules that the handles of this process made, each with the
// handle that made it. One handle's rule is not foreign to another: a drop by
// it is left to the handle that owns it instead of being deleted as somebody
// else's rule.
#ifndef OSTRA_BLOCKER_PROCESSBLOCKRULES_H_
#define OSTRA_BLOCKER_PROCESSBLOCKRULES_H_

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ostra {

class Blocker;

class ProcessBlockRules {
 public:
  // Never destroyed, so that a worker that ends while the process ends
  // finds the table still there.
  static ProcessBlockRules& instance();

  void add(uint64_t filterId, const Blocker* owner);
  void remove(uint64_t filterId);
  // Every rule of a handle that goes: left behind, a rule is nobody's.
  void removeAll(const Blocker* owner);

  // Whether a handle of this process other than `asker` made the rule.
  bool madeByAnotherHandle(uint64_t filterId, const Blocker* asker);

 private:
  ProcessBlockRules() = default;

  std::mutex lock_;
  std::unordered_map<uint64_t, const Blocker*> owners_;
};

}  // namespace ostra

#endif  // OSTRA_BLOCKER_PROCESSBLOCKRULES_H_
