// Makes one chosen allocation of the calling thread fail with std::bad_alloc,
// so that tests can walk an operation through every point where memory can
// run out. Other threads allocate as usual.
#ifndef OSTRA_TESTS_SUPPORT_ALLOCATIONFAILURE_H_
#define OSTRA_TESTS_SUPPORT_ALLOCATIONFAILURE_H_

#include <cstdint>

namespace ostra::testing {

// The `number`-th allocation of this thread from now on throws (1: the next
// one); 0 lets every allocation succeed again.
void failAllocationNumber(uint64_t number);

// Allocations of this thread since the last failAllocationNumber, the failed
// one included.
uint64_t allocationsSinceArmed();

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

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_SUPPORT_ALLOCATIONFAILURE_H_
