// The test programs' hook on the global allocation functions. It makes one
// chosen allocation of the calling thread fail with std::bad_alloc, so that
// tests can walk an operation through every point where memory can run out
// (other threads allocate as usual), and it counts what every thread's
// allocations hold, so that long runs can show that nothing piles up.
#ifndef OSTRA_TESTS_SUPPORT_ALLOCATIONFAILURE_H_
#define OSTRA_TESTS_SUPPORT_ALLOCATIONFAILURE_H_

#include <cstdint>
#include <functional>

namespace ostra::testing {

// The `number`-th allocation of this thread from now on throws (1: the next
// one); 0 lets every allocation succeed again.
void failAllocationNumber(uint64_t number);

// Allocations of this thread since the last failAllocationNumber, the failed
// one included.
uint64_t allocationsSinceArmed();

// Runs `operation` again and again, its first allocation failing, then its
// second, and so on, until a run that reaches no allocation to fail and so
// runs whole. Allocations are counted and failed on the thread that runs the
// operation: `runOn` runs it there (it runs on the caller's when empty).
// `afterRun` follows each run with whether an allocation failed in it.
// Returns the number of runs in which one failed.
using RunOn = std::function<void(const std::function<void()>&)>;
uint64_t failEachAllocationInTurn(const std::function<void()>& operation,
                                  const std::function<void(bool failed)>& afterRun,
                                  const RunOn& runOn = {});

// While one lives, this thread's allocations neither count nor fail: for code
// of the test itself, such as the trace capture, that runs inside the
// operation under test.
class AllocationFailurePause {
 public:
  AllocationFailurePause();
  ~AllocationFailurePause();
  AllocationFailurePause(const AllocationFailurePause&) = delete;
  AllocationFailurePause& operator=(const AllocationFailurePause&) = delete;

 private:
  bool wasPaused_;
};

// What the program's allocations through operator new hold at this moment,
// all threads together: how many blocks, and the bytes they asked for.
// Allocations during a pause count here too.
struct LiveAllocations {
  uint64_t count = 0;
  uint64_t bytes = 0;
};
LiveAllocations liveAllocations();

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_ALLOCATIONFAILURE_H_
