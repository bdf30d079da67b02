/*
 * Exercises the simulated machine's thread, clock, uuid and socket-start calls as a program would
 * make them. Each test builds its own machine, so clock values and counts start afresh, while a
 * thread's id is the same on two machines. Where a test needs a thread that is still running, the
 * body spins on an atomic flag that the test sets, so no check depends on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "machines/simulated/SimulatedMachine.h"

namespace ostra::testing {
namespace {

TEST(KernelTest, AThreadRunsItsBodyAndTheHandleWaitsForItsEnd) {
  SimulatedMachine machine;
  std::atomic<bool> release{false};
  std::atomic<uint32_t> idInside{0};
  std::unique_ptr<IThread> thread;
  uint32_t threadId = 0;
  ASSERT_EQ(0u, machine._beginthreadex(
                    [&] {
                      idInside = machine.GetCurrentThreadId();
                      while (!release) std::this_thread::yield();
                    },
                    &thread, &threadId));
  ASSERT_NE(nullptr, thread);
  EXPECT_NE(0u, threadId);
  // A zero timeout polls. The body cannot end before release is set, so this times out even if the
  // body has not begun to run.
  EXPECT_EQ(kWaitTimeout, thread->WaitForSingleObject(0));
  release = true;
  EXPECT_EQ(kWaitObject0, thread->WaitForSingleObject(kInfinite));
  EXPECT_EQ(kWaitObject0, thread->WaitForSingleObject(0));
  EXPECT_EQ(threadId, idInside.load());
  EXPECT_NE(threadId, machine.GetCurrentThreadId());
}

TEST(KernelTest, ThreadIdsAreStableAndDistinctAcrossThreadsAndMachines) {
  SimulatedMachine first;
  SimulatedMachine second;
  const uint32_t mine = first.GetCurrentThreadId();
  EXPECT_NE(0u, mine);
  EXPECT_EQ(mine, first.GetCurrentThreadId());
  EXPECT_EQ(mine, second.GetCurrentThreadId());
  std::mutex mutex;
  std::set<uint32_t> ids{mine};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const uint32_t id = first.GetCurrentThreadId();
      EXPECT_EQ(id, second.GetCurrentThreadId());
      std::lock_guard<std::mutex> lock(mutex);
      ids.insert(id);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The calling thread and eight others give 1 + 8 = 9 ids. A thread may end before the next one
  // starts, so an id reused after its thread's end would shrink the set.
  EXPECT_EQ(9u, ids.size());
}

TEST(KernelTest, DroppingAHandleOfARunningThreadLeavesTheBodyRunning) {
  SimulatedMachine machine;
  // The body shares ownership of both flags, because no handle is left to wait on and it may still
  // be returning when the test's own pointers go.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    std::unique_ptr<IThread> thread;
    uint32_t threadId = 0;
    ASSERT_EQ(0u, machine._beginthreadex(
                      [release, ended] {
                        while (!*release) std::this_thread::yield();
                        *ended = true;
                      },
                      &thread, &threadId));
  }
  *release = true;
  while (!*ended) std::this_thread::yield();
}

TEST(KernelTest, TheClockStartsAtFixedValuesAndMovesOnlyWhenTold) {
  SimulatedMachine machine;
  EXPECT_EQ(10000000u, machine.GetTickCount64());
  // 2026-01-01T00:00:00Z
  EXPECT_EQ(1767225600, unixSecondsFromFileTime(machine.GetSystemTimeAsFileTime()));
  EXPECT_EQ(10000000u, machine.GetTickCount64());
  machine.Sleep(50);
  EXPECT_EQ(10000050u, machine.GetTickCount64());
  machine.advanceClock(20000);
  EXPECT_EQ(10020050u, machine.GetTickCount64());
  // 50 ms slept plus 20000 ms advanced make 20050 ms, at 10000 units of 100 ns each.
  EXPECT_EQ(134116992000000000u + 20050u * 10000u, machine.GetSystemTimeAsFileTime());
}

TEST(KernelTest, UuidsAreRandomVersion4) {
  SimulatedMachine machine;
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 100; ++i) {
    Guid uuid;
    ASSERT_EQ(0u, machine.UuidCreate(&uuid));
    // The version is the top four bits of data3; the variant is the top two bits of data4[0],
    // which must be binary 10.
    EXPECT_EQ(0x4000, uuid.data3 & 0xF000);
    EXPECT_EQ(0x80, uuid.data4[0] & 0xC0);
    std::vector<uint8_t> bytes(sizeof uuid);
    std::memcpy(bytes.data(), &uuid, sizeof uuid);
    seen.insert(bytes);
  }
  EXPECT_EQ(100u, seen.size());
}

TEST(KernelTest, SocketStartsAreCounted) {
  SimulatedMachine machine;
  EXPECT_EQ(0u, machine.WSAStartup(0x0202));
  EXPECT_EQ(0u, machine.WSAStartup(0x0202));
  EXPECT_EQ(2u, machine.socketStarts());
  EXPECT_EQ(0u, machine.WSACleanup());
  EXPECT_EQ(0u, machine.WSACleanup());
  EXPECT_EQ(0u, machine.socketStarts());
  // With the count back at 0, one more cleanup fails instead of wrapping around.
  EXPECT_EQ(10093u, machine.WSACleanup());  // WSANOTINITIALISED
}

}  // namespace
}  // namespace ostra::testing
