// The worker sequence's check, which each work body makes once at its
// entry: where it passes, and the one line where it does not.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "FakeKernel.h"
#include "TraceWatch.h"
#include "platform/ErrorCodes.h"
#include "tasks/TaskThread.h"
#include "tasks/WorkerSequence.h"

namespace ostra::testing {
namespace {

TEST(WorkerSequenceTest, PassesOnTheWorkerAndWhileNoneRunsAndRefusesOtherThreads) {
  TraceWatch::instance().reset();
  FakeKernel kernel;
  TaskThread tasks(TraceWatch::callbacks(), kernel);
  const Tracer tracer(TraceWatch::callbacks());
  const WorkerSequence worker(tasks, kernel, tracer);

  // No worker runs: every thread passes, without a line.
  EXPECT_TRUE(worker.check("Test::beforeStart"));
  bool elsewhere = false;
  std::thread([&] { elsewhere = worker.check("Test::beforeStartElsewhere"); }).join();
  EXPECT_TRUE(elsewhere);

  ASSERT_EQ(kErrorSuccess, tasks.start());
  bool onWorker = false;
  ASSERT_EQ(kErrorSuccess, tasks.schedule("check", Wait::kUntilHandled,
                                          [&] { onWorker = worker.check("Test::onWorker"); }));
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(TraceCapture::instance().lines(Level::kError).empty());

  // Another thread while the worker runs: refused, with the line that names
  // the operation, the worker and the caller.
  EXPECT_FALSE(worker.check("Test::offWorker"));
  EXPECT_EQ((std::vector<std::string>{"Test::offWorker is being called from the wrong thread; "
                                      "expected " +
                                      std::to_string(tasks.threadId()) + ", is " +
                                      std::to_string(kernel.GetCurrentThreadId())}),
            TraceCapture::instance().lines(Level::kError));

  ASSERT_EQ(kErrorSuccess, tasks.stop([] {}));
  EXPECT_TRUE(worker.check("Test::afterStop"));
  EXPECT_EQ(1u, TraceCapture::instance().lines(Level::kError).size());
}

}  // namespace
}  // namespace ostra::testing
