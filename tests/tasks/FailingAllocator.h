// The test program's global operator new, which a test can make fail once on
// one thread: the throwing forms throw std::bad_alloc, the nothrow form
// returns null.
#ifndef OSTRA_TESTS_TASKS_FAILINGALLOCATOR_H_
#define OSTRA_TESTS_TASKS_FAILINGALLOCATOR_H_

namespace ostra::testing {

// The next allocation made on the calling thread fails.
void failNextAllocationOnThisThread();

}  // namespace ostra::testing

#endif  // OSTRA_TESTS_TASKS_FAILINGALLOCATOR_H_
