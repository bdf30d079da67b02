// Waiting until the system has reacted to everything: every task queued so
// far has run and the machine has delivered every notification it queued.
// A notification may queue tasks and a task may cause notifications, so the
// two are waited for in turn until a delivery finds nothing to deliver.
#ifndef OSTRA_TESTS_SUPPORT_SETTLE_H_
#define OSTRA_TESTS_SUPPORT_SETTLE_H_

#include <initializer_list>

#include "ostra/ostra.h"
#include "ostra/simulation.h"

namespace ostra::testing {

constexpr int kSettleRounds = 1000;

// `waitForTasks` returns once the tasks queued so far have run; `deliver`
// once the queued notifications have been delivered, with their number.
// False when the two still kept each other busy after `rounds` rounds.
template <typename WaitForTasks, typename Deliver>
bool settleWith(WaitForTasks&& waitForTasks, Deliver&& deliver, int rounds = kSettleRounds) {
  for (int round = 0; round < rounds; ++round) {
    waitForTasks();
    if (deliver() == 0) return true;
  }
  return false;
}

// Handles on the process's machine, through the C interface; null handles
// are passed by.
inline bool settleHandles(std::initializer_list<OstraHandle> handles) {
  return settleWith(
      [&] {
        for (OstraHandle handle : handles) {
          if (handle != nullptr) WaitForPendingTasksToComplete(handle);
        }
      },
      [] { return OstraSim_Settle(); });
}

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_SETTLE_H_
