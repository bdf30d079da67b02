/*
 * Checks TaskThread, which runs named tasks on one worker thread, by comparing its return codes
 * and trace lines with expected text. The fixture gives it the fake kernel and TraceWatch's
 * callbacks. A typical test starts the worker, holds it inside a task with a latch or pauses a
 * caller at a chosen trace line, arranges the calls it wants to overlap, then lets go and reads
 * the result. Time limits run out when a test moves the fake clock, so elapsed times can be
 * compared exactly. Expected lines contain task ids counted from 1, so adding or moving a schedule
 * or stop call in a test shifts the ids after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeKernel.h"
#include "TraceWatch.h"
#include "platform/ErrorCodes.h"
#include "tasks/TaskThread.h"

namespace ostra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Lets a test claim that nothing at all was traced; a level left out here would go unchecked.
constexpr Level kAllLevels[] = {Level::kError, Level::kEvent, Level::kNotice, Level::kDebug,
                                Level::kVerbose};

std::vector<std::string> lines(Level level) { return TraceCapture::instance().lines(level); }

// The handle that a line ends with ("... event handle 00007F...").
std::string lastWord(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

// Keeps order and repeats, so element i belongs to line i. Tests rely on this to match a handle
// with the caller that created it.
std::vector<std::string> handlesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> handles;
  for (const std::string& line : lines) handles.push_back(lastWord(line));
  return handles;
}

// Worker-side lines of the queue: takes, task starts and released waiters.
std::vector<std::string> workerQueueLines() {
  std::vector<std::string> picked;
  for (const std::string& line : lines(Level::kDebug)) {
    // rfind with position 0 can match only at the start, so it is a "starts with" test. The
    // raising lines begin with the worker's tid, which varies, and are therefore searched for
    // their middle part.
    if (line.rfind("retrieved ", 0) == 0 || line.rfind("executing ", 0) == 0 ||
        line.find(" raising event ") != std::string::npos) {
      picked.push_back(line);
    }
  }
  return picked;
}

// A "queued task" line taken apart.
struct QueuedLine {
  uint64_t id;
  // The task's place in the batch being filled, itself included: the first push after a take shows
  // 1, the second 2.
  uint32_t outstanding;
  // Kept as text because it serves only as a key that tells one producer from another.
  std::string callerId;
};

// The name goes into the regular expression as it is, so it must contain no characters with a
// special meaning there; "filler" is fine.
std::vector<QueuedLine> queuedLines(const std::string& name) {
  std::vector<QueuedLine> parsed;
  const std::regex form("queued task '" + name +
                        R"(' \(id (\d+)\); (\d+) outstanding tasks \(tid: (\d+)\))");
  // Lines are picked by prefix first and matched in full afterwards, so a line of this name with a
  // malformed tail fails the test instead of being passed over.
  for (const std::string& line : linesStartingWith(Level::kDebug, "queued task '" + name + "'")) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, form)) << line;
    // The EXPECT above does not end the function. Without this skip, stoull would get an empty
    // group and throw.
    if (match.empty()) continue;
    parsed.push_back(
        {std::stoull(match[1]), static_cast<uint32_t>(std::stoul(match[2])), match[3]});
  }
  return parsed;
}

// The ids of the "executing task" lines of a name, in the order they ran.
std::vector<uint64_t> executedIds(const std::string& name) {
  std::vector<uint64_t> ids;
  const std::string prefix = "executing task '" + name + "' (id ";
  for (const std::string& line : linesStartingWith(Level::kDebug, prefix)) {
    // stoull stops at the first character that is not a digit, so a rest of "12) on tid 7" gives
    // 12.
    ids.push_back(std::stoull(line.substr(prefix.size())));
  }
  return ids;
}

// Gives each test a fresh task thread that has not been started. Tests start it themselves, since
// several of them must set kernel knobs or call schedule first.
class TaskThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace capture is shared by all tests in the program, so lines of an earlier test must go
    // before this one counts its own.
    TraceWatch::instance().reset();
    tasks = std::make_unique<TaskThread>(TraceWatch::callbacks(), kernel);
  }

  // Runs after the locals of the test body are gone, so a task that refers to them must have
  // finished, or been dropped, before the body ends. A test that already destroyed the task thread
  // leaves a null pointer, for which reset does nothing.
  void TearDown() override { tasks.reset(); }

  // Call it again after each restart, because the new worker has another id. A failed ASSERT
  // returns from this helper only; the test body goes on.
  void startWorker() {
    ASSERT_EQ(tasks->start(), kErrorSuccess);
    worker = std::to_string(tasks->threadId());
  }

  // Asks the fake kernel because the result is compared with the tids in the trace. It names the
  // thread that calls it, so text about the test's own thread must be built there and not inside a
  // helper thread.
  std::string callerId() { return std::to_string(kernel.GetCurrentThreadId()); }

  // Destroys the task thread on a thread of its own and returns once the
  // destructor waits for the worker thread to end.
  std::thread destroyUntilItWaitsForTheWorker() {
    std::thread destroyer([this] { tasks.reset(); });
    // The worker must be held back by one of the kernel's hold knobs. If it were free to end, the
    // destructor's wait could be over before it was noticed here. The caller then releases the
    // worker and joins the returned thread, and leaves `tasks` alone until that join.
    kernel.awaitThreadWaiters(1);
    return destroyer;
  }

  // Declared before the task thread so that it is destroyed after it: the destructor of the task
  // thread still waits on a thread of this kernel.
  FakeKernel kernel;
  std::unique_ptr<TaskThread> tasks;
  // Id of the worker started last, as text. It is kept here because threadId() gives 0 after a
  // stop, while the lines to compare still name the old worker.
  std::string worker;
};

// Both rounds expect the same refusals. The three-argument form must refuse without tracing
// anything, while the four-argument form traces its enter and leave lines, which is why each form
// is checked apart.
TEST_F(TaskThreadTest, RefusesEveryScheduleBeforeStartAndAfterStop) {
  bool ran = false;
  auto task = [&] { ran = true; };
  const std::string scheduleEnter = "TaskThread::schedule - enter (tid: " + callerId() + ")";
  // The fake clock stands still throughout this test, so the elapsed time is exactly 0.
  const std::string scheduleLeave = "TaskThread::schedule - leave (0 elapsed)";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before start" : "after stop");
    TraceWatch::instance().reset();
    EXPECT_EQ(tasks->schedule("refused", Wait::kNo, task), kErrorInvalidState);
    EXPECT_EQ(tasks->schedule("refused", Wait::kUntilHandled, task), kErrorInvalidState);
    for (Level level : kAllLevels) EXPECT_THAT(lines(level), IsEmpty());

    EXPECT_EQ(tasks->schedule("refused", Wait::kNo, StopAfter::kNo, task), kErrorInvalidState);
    EXPECT_EQ(tasks->schedule("refused", Wait::kUntilHandled, StopAfter::kYes, task),
              kErrorInvalidState);
    EXPECT_THAT(lines(Level::kVerbose),
                ElementsAre(scheduleEnter, scheduleLeave, scheduleEnter, scheduleLeave));
    EXPECT_THAT(lines(Level::kDebug), IsEmpty());
    EXPECT_THAT(lines(Level::kError), IsEmpty());

    if (round == 0) {
      startWorker();
      EXPECT_EQ(tasks->stop([] {}), kErrorSuccess);  // the stop task is id 1
      EXPECT_EQ(tasks->threadId(), 0u);
    }
  }
  EXPECT_FALSE(ran);

  // Refused schedules drew no id.
  TraceWatch::instance().reset();
  // The eight refusals above must not have used up ids: the stop took 1, so the next accepted task
  // has to be 2.
  startWorker();
  EXPECT_EQ(tasks->schedule("counted", Wait::kUntilHandled, task), kErrorSuccess);
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug,
      "queued task 'counted' (id 2); 1 outstanding tasks (tid: " + callerId() + ")"));
  EXPECT_TRUE(ran);
}

// Mixes the three-argument and four-argument forms, waiting and not, to show that they share one
// queue and one id sequence.
TEST_F(TaskThreadTest, IdsStartAtOneAndTasksRunInQueuingOrder) {
  startWorker();
  std::vector<int> order;  // touched by the worker; read after a synchronous schedule
  EXPECT_EQ(tasks->schedule("first", Wait::kNo, [&] { order.push_back(1); }), kErrorSuccess);
  EXPECT_EQ(tasks->schedule("second", Wait::kUntilHandled, [&] { order.push_back(2); }),
            kErrorSuccess);
  EXPECT_EQ(tasks->schedule("third", Wait::kNo, StopAfter::kNo, [&] { order.push_back(3); }),
            kErrorSuccess);
  EXPECT_EQ(
      tasks->schedule("fourth", Wait::kUntilHandled, StopAfter::kNo, [&] { order.push_back(4); }),
      kErrorSuccess);
  EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));

  const std::string names[] = {"first", "second", "third", "fourth"};
  std::vector<std::string> executing;
  std::vector<std::string> queued;
  for (int i = 0; i < 4; ++i) {
    const std::string id = std::to_string(i + 1);
    executing.push_back("executing task '" + names[i] + "' (id " + id + ") on tid " + worker);
    // Only the start of the line is fixed. The outstanding count that follows depends on how far
    // the worker got between two calls, so the checks below leave it open.
    queued.push_back("queued task '" + names[i] + "' (id " + id + "); ");
  }
  EXPECT_THAT(linesStartingWith(Level::kDebug, "executing "), ElementsAreArray(executing));
  const auto queuedLines = linesStartingWith(Level::kDebug, "queued ");
  ASSERT_EQ(queuedLines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(queuedLines[i].rfind(queued[i], 0), 0u) << queuedLines[i];
    EXPECT_NE(queuedLines[i].find(" outstanding tasks (tid: " + callerId() + ")"),
              std::string::npos);
  }
}

// The task thread keeps one copy of each name; past its table's size, records
// carry copies of their own. Either way the traces show the caller's text.
TEST_F(TaskThreadTest, EveryTaskIsTracedUnderItsOwnNameHoweverManyNamesThereAre) {
  startWorker();
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("task number " + std::to_string(i));
  // The second round queues the same hundred names again, so each name is checked both when it is
  // new and when it has been seen before.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) {
      std::string buffer = name;  // the caller's text ends with the call
      EXPECT_EQ(
          tasks->schedule(buffer.c_str(), round == 1 ? Wait::kUntilHandled : Wait::kNo, [] {}),
          kErrorSuccess);
      // Overwrites the text while the task may still be waiting in the queue. A record that had
      // kept the caller's pointer would be traced with a row of # signs.
      buffer.assign(buffer.size(), '#');
    }
  }
  // Covers the null name, which is traced as (null). Being the last task and synchronous, it also
  // makes sure that the 200 tasks before it have run when the lines are read.
  EXPECT_EQ(tasks->schedule(nullptr, Wait::kUntilHandled, [] {}), kErrorSuccess);

  std::vector<std::string> executing;
  uint64_t id = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) {
      executing.push_back("executing task '" + name + "' (id " + std::to_string(++id) +
                          ") on tid " + worker);
    }
  }
  executing.push_back("executing task '(null)' (id " + std::to_string(++id) + ") on tid " + worker);
  EXPECT_THAT(linesStartingWith(Level::kDebug, "executing "), ElementsAreArray(executing));
  // Two rounds of 100 names take the ids 1 to 200, so the null name gets 201.
  EXPECT_EQ(linesStartingWith(Level::kDebug, "queued task '(null)' (id 201); ").size(), 1u);
}

TEST_F(TaskThreadTest, SynchronousScheduleReturnsAfterItsTaskAndEveryTaskBeforeIt) {
  startWorker();
  // Keeps the worker in the first task until the caller of "c" is blocked, so "a", "b" and "c" are
  // all still pending when the wait begins.
  std::latch gate(1);
  std::vector<std::string> order;
  static_cast<void>(tasks->schedule("gate", Wait::kNo, [&] {
    gate.wait();
    order.push_back("gate");
  }));
  static_cast<void>(tasks->schedule("a", Wait::kNo, [&] { order.push_back("a"); }));
  static_cast<void>(tasks->schedule("b", Wait::kNo, [&] { order.push_back("b"); }));
  const std::string blocked = "tid " + callerId() + " blocked; waiting on event ";
  // The test's own thread is about to block in schedule, so another thread has to open the gate.
  // It does so only after the blocked line appears, which proves that the caller was really
  // waiting.
  std::thread opener([&] {
    TraceWatch::instance().awaitLines(Level::kDebug, blocked);
    gate.count_down();
  });
  EXPECT_EQ(tasks->schedule("c", Wait::kUntilHandled, [&] { order.push_back("c"); }),
            kErrorSuccess);
  opener.join();
  EXPECT_THAT(order, ElementsAre("gate", "a", "b", "c"));

  const auto created = linesStartingWith(Level::kVerbose, "TaskThread::schedule - created");
  ASSERT_EQ(created.size(), 1u);
  // One synchronous call makes one event. Its handle is followed through the wait, the worker's
  // raise and the return to the pool, all of which must name the same event and, where an id is
  // given, task 4.
  const std::string event = lastWord(created[0]);
  EXPECT_TRUE(
      TraceCapture::instance().has(Level::kDebug, blocked + event + " for task id 4 to complete"));
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug,
      "tid " + worker + " raising event " + event + " to notify completion of task id 4"));
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kVerbose, "TaskThread::schedule - recycling event handle " + event));
}

TEST_F(TaskThreadTest, TaskThatThrowsIsTracedItsCallerReleasedAndTheNextTaskRuns) {
  startWorker();
  struct Case {
    const char* name;
    std::function<void()> task;
  };
  // An exception derived from std::exception, a thrown value that is not, and an empty
  // std::function, whose call throws std::bad_function_call. Catching only std::exception would
  // let the second one end the worker.
  const Case cases[] = {
      {"throws a standard exception", [] { throw std::runtime_error("no"); }},
      {"throws a number", [] { throw 7; }},
      {"has no body", std::function<void()>()},
  };
  std::vector<std::string> errors;
  uint64_t id = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(tasks->schedule(c.name, Wait::kUntilHandled, c.task), kErrorSuccess) << c.name;
    errors.push_back("Unexpected exception while executing task '" + std::string(c.name) +
                     "' (id " + std::to_string(++id) + ") on tid " + worker);
  }
  bool ran = false;
  EXPECT_EQ(tasks->schedule("after", Wait::kUntilHandled, [&] { ran = true; }), kErrorSuccess);
  EXPECT_TRUE(ran);
  EXPECT_THAT(lines(Level::kError), ElementsAreArray(errors));
  // Three failing tasks plus "after" make four: a task that throws must still raise its caller's
  // event, or that caller would wait on.
  EXPECT_EQ(linesStartingWith(Level::kDebug, "tid " + worker + " raising event ").size(), 4u);
}

// A batch holding A, S (stop after) and B: A and S run, B is skipped and its
// waiter released; C, which passed its state test before S was queued but
// arrives only while S runs, is released by the final drain.
TEST_F(TaskThreadTest, TasksAfterTheStopTaskAreSkippedAndTheirWaitersReleased) {
  startWorker();
  // The first latch keeps the worker in G while the batch behind it is filled, the second reports
  // that S is running, and the third keeps S running until C has been queued.
  std::latch gate(1), inStop(1), stopMayEnd(1);
  std::vector<std::string> ran;  // worker only until the worker has ended
  const std::string caller = callerId();

  static_cast<void>(tasks->schedule("G", Wait::kNo, [&] {
    gate.wait();
    ran.push_back("G");
  }));
  // G must have been taken before A is queued. Otherwise both could land in one batch and the
  // counts expected below would be off.
  TraceWatch::instance().awaitLines(Level::kDebug, "executing task 'G'");
  static_cast<void>(tasks->schedule("A", Wait::kNo, [&] { ran.push_back("A"); }));

  // Stops B after its state test but before it is queued. That is why S, scheduled later, gets id
  // 3 and B gets id 4.
  auto pauseB = TraceWatch::instance().pauseAt("TaskThread::schedule - created event handle");
  // A value that the check for success would reject, so a result that was never written is
  // noticed.
  uint32_t resultB = 99;
  std::thread threadB(
      [&] { resultB = tasks->schedule("B", Wait::kUntilHandled, [&] { ran.push_back("B"); }); });
  // B must be held before the second pause is set at the same line. This fixes which thread each
  // pause catches and makes the first created handle B's.
  pauseB->awaitReached();
  auto pauseC = TraceWatch::instance().pauseAt("TaskThread::schedule - created event handle");
  uint32_t resultC = 99;
  std::thread threadC(
      [&] { resultC = tasks->schedule("C", Wait::kUntilHandled, [&] { ran.push_back("C"); }); });
  pauseC->awaitReached();

  EXPECT_EQ(tasks->schedule("S", Wait::kNo, StopAfter::kYes,
                            [&] {
                              inStop.count_down();
                              stopMayEnd.wait();
                              ran.push_back("S");
                            }),
            kErrorSuccess);
  // With the stop queued nothing more is accepted; the three-argument form
  // refuses without a trace.
  const size_t verboseBefore = lines(Level::kVerbose).size();
  EXPECT_EQ(tasks->schedule("late", Wait::kNo, [] {}), kErrorInvalidState);
  EXPECT_EQ(lines(Level::kVerbose).size(), verboseBefore);
  EXPECT_EQ(tasks->schedule("late", Wait::kUntilHandled, StopAfter::kNo, [] {}),
            kErrorInvalidState);

  // B goes on after S is queued and before the gate opens, so it lands behind S in the batch that
  // the worker takes next: A, S, B.
  pauseB->resume();
  TraceWatch::instance().awaitLines(Level::kDebug, "queued task 'B' (id 4)");
  gate.count_down();
  // Once S runs, its batch has been taken, so C can only land in a later one. That is the
  // "retrieved 1" line of the final drain.
  inStop.wait();
  pauseC->resume();
  TraceWatch::instance().awaitLines(Level::kDebug, "queued task 'C' (id 5)");
  // S may end only now. Had the worker ended before C was queued, C would have been refused
  // instead of drained.
  stopMayEnd.count_down();
  threadB.join();
  threadC.join();
  // The worker's leave line shows that it is done with the queue; only then is it right to read
  // `ran` and the full set of its lines.
  TraceWatch::instance().awaitLines(Level::kVerbose, "TaskThread::threadProc - leave");

  // A skipped task still returns success to its waiting caller, so success from a synchronous
  // schedule does not prove that the task ran.
  EXPECT_EQ(resultB, kErrorSuccess);
  EXPECT_EQ(resultC, kErrorSuccess);
  EXPECT_THAT(ran, ElementsAre("G", "A", "S"));
  EXPECT_EQ(tasks->threadId(), 0u);

  const auto created =
      handlesOf(linesStartingWith(Level::kVerbose, "TaskThread::schedule - created"));
  ASSERT_EQ(created.size(), 2u);  // B's, then C's
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug, "queued task 'A' (id 2); 1 outstanding tasks (tid: " + caller + ")"));
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug, "queued task 'S' (id 3); 2 outstanding tasks (tid: " + caller + ")"));
  const std::string w = worker;
  // Tasks that were skipped or drained are released with "to unblock wait for incomplete task",
  // not with the "to notify completion" line of a task that ran. The two handles show that each
  // waiter was woken through its own event.
  EXPECT_THAT(workerQueueLines(), ElementsAre("retrieved 1 tasks from task queue (tid: " + w + ")",
                                              "executing task 'G' (id 1) on tid " + w,
                                              "retrieved 3 tasks from task queue (tid: " + w + ")",
                                              "executing task 'A' (id 2) on tid " + w,
                                              "executing task 'S' (id 3) on tid " + w,
                                              "tid " + w + " raising event " + created[0] +
                                                  " to unblock wait for incomplete task id 4",
                                              "retrieved 1 tasks from task queue (tid: " + w + ")",
                                              "tid " + w + " raising event " + created[1] +
                                                  " to unblock wait for incomplete task id 5"));
}

TEST_F(TaskThreadTest, SecondStartIsRefusedAndARestartKeepsCountingIds) {
  startWorker();
  EXPECT_EQ(tasks->start(), kErrorInvalidState);
  EXPECT_EQ(kernel.threadsCreated(), 1u);
  EXPECT_EQ(tasks->schedule("one", Wait::kUntilHandled, [] {}), kErrorSuccess);  // id 1
  EXPECT_EQ(tasks->stop([] {}), kErrorSuccess);                                  // id 2
  EXPECT_EQ(tasks->threadId(), 0u);

  // startWorker overwrites `worker`, so the old id is saved first for the comparison.
  const std::string firstWorker = worker;
  startWorker();
  EXPECT_EQ(kernel.threadsCreated(), 2u);
  EXPECT_NE(worker, firstWorker);
  uint32_t ranOn = 0;
  EXPECT_EQ(
      tasks->schedule("two", Wait::kUntilHandled, [&] { ranOn = kernel.GetCurrentThreadId(); }),
      kErrorSuccess);
  EXPECT_EQ(std::to_string(ranOn), worker);
  // "one" took id 1 and the stop id 2; a restart that began counting anew would show 1 here.
  EXPECT_TRUE(
      TraceCapture::instance().has(Level::kDebug, "executing task 'two' (id 3) on tid " + worker));
}

TEST_F(TaskThreadTest, StopRunsCleanupOnTheWorkerAsItsLastTask) {
  startWorker();
  std::vector<std::string> order;
  uint32_t cleanupThread = 0;
  static_cast<void>(tasks->schedule("before", Wait::kNo, [&] { order.push_back("before"); }));
  EXPECT_EQ(tasks->stop([&] {
    order.push_back("cleanup");
    cleanupThread = kernel.GetCurrentThreadId();
  }),
            kErrorSuccess);
  // The worker wrote `order` without a lock. Reading it is fine because stop returned only after
  // the cleanup had run.
  EXPECT_THAT(order, ElementsAre("before", "cleanup"));
  EXPECT_EQ(std::to_string(cleanupThread), worker);
  EXPECT_EQ(tasks->threadId(), 0u);
  EXPECT_EQ(tasks->schedule("after", Wait::kNo, [] {}), kErrorInvalidState);

  const auto created =
      handlesOf(linesStartingWith(Level::kVerbose, "TaskThread::schedule - created"));
  // The one event belongs to the stop, which waits for its cleanup; "before" was queued without
  // waiting and needs none.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug, "executing task 'stop task thread with cleanup' (id 2) on tid " + worker));
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug,
      "tid " + worker + " raising event " + created[0] + " to notify completion of task id 2"));
  // The worker's scope brackets everything it traced.
  EXPECT_EQ(linesStartingWith(Level::kVerbose, "TaskThread::threadProc - ").size(), 2u);
  // The worker's own leave line has to come earlier, which shows that stop waited for the thread
  // to finish and not just for the cleanup task.
  EXPECT_EQ(lines(Level::kVerbose).back(), "TaskThread::stop - leave (0 elapsed)");
}

// With no worker, the schedule inside stop is refused. Stop takes that as nothing to do: it
// returns success, drops the cleanup and waits for no thread, as the four lines show.
TEST_F(TaskThreadTest, StopWithoutAWorkerReturnsAtOnceWithoutCleanup) {
  TraceWatch::instance().reset();
  bool cleaned = false;
  EXPECT_EQ(tasks->stop([&] { cleaned = true; }), kErrorSuccess);
  EXPECT_FALSE(cleaned);
  EXPECT_EQ(kernel.threadsCreated(), 0u);
  const std::string tid = callerId();
  EXPECT_THAT(lines(Level::kVerbose), ElementsAre("TaskThread::stop - enter (tid: " + tid + ")",
                                                  "TaskThread::schedule - enter (tid: " + tid + ")",
                                                  "TaskThread::schedule - leave (0 elapsed)",
                                                  "TaskThread::stop - leave (0 elapsed)"));
  EXPECT_THAT(lines(Level::kDebug), IsEmpty());
}

TEST_F(TaskThreadTest, DestructorOfATaskThreadNeverStartedQueuesNothing) {
  TraceWatch::instance().reset();
  tasks.reset();
  const std::string tid = callerId();
  // The destructor takes the same path as a stop: it tries to schedule a stop task, is refused
  // because nothing was started, and leaves without waiting.
  EXPECT_THAT(lines(Level::kVerbose),
              ElementsAre("TaskThread::~TaskThread - enter (tid: " + tid + ")",
                          "TaskThread::schedule - enter (tid: " + tid + ")",
                          "TaskThread::schedule - leave (0 elapsed)",
                          "TaskThread::~TaskThread - leave (0 elapsed)"));
  EXPECT_THAT(lines(Level::kDebug), IsEmpty());
  EXPECT_THAT(lines(Level::kError), IsEmpty());
}

TEST_F(TaskThreadTest, TenSynchronousCallersLeaveTenPooledEventsThatLaterCallersReuse) {
  startWorker();
  // With the worker held in the gate task, no caller can finish and give its event back. The tenth
  // caller therefore finds the pool as empty as the first did.
  std::latch gate(1);
  static_cast<void>(tasks->schedule("gate", Wait::kNo, [&] { gate.wait(); }));
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back(
        [&] { EXPECT_EQ(tasks->schedule("caller", Wait::kUntilHandled, [] {}), kErrorSuccess); });
  }
  // Every caller holds its event before any is recycled.
  TraceWatch::instance().awaitLines(Level::kDebug, "queued task 'caller'", 10);
  gate.count_down();
  for (std::thread& caller : callers) caller.join();

  const auto created =
      handlesOf(linesStartingWith(Level::kVerbose, "TaskThread::schedule - created"));
  ASSERT_EQ(created.size(), 10u);
  // Compared without order, since the ten callers wake and recycle in whatever order the system
  // runs them.
  EXPECT_THAT(handlesOf(linesStartingWith(Level::kVerbose, "TaskThread::schedule - recycling")),
              ::testing::UnorderedElementsAreArray(created));

  // Later callers, one at a time, make no event of their own.
  TraceWatch::instance().reset();
  // Each call gives its event back before the next one begins, so one pooled event is enough for
  // all twenty. The check leaves open which of the ten is picked.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(tasks->schedule("again", Wait::kUntilHandled, [] {}), kErrorSuccess);
  }
  EXPECT_THAT(linesStartingWith(Level::kVerbose, "TaskThread::schedule - created"), IsEmpty());
  EXPECT_THAT(
      handlesOf(linesStartingWith(Level::kVerbose, "TaskThread::schedule - reusing")),
      ::testing::AllOf(::testing::SizeIs(20), ::testing::Each(::testing::AnyOfArray(created))));

  // The destructor closes each of them once.
  tasks.reset();
  EXPECT_THAT(handlesOf(linesStartingWith(Level::kVerbose, "TaskThread::~TaskThread; closing")),
              ::testing::UnorderedElementsAreArray(created));
}

TEST_F(TaskThreadTest, ThreadCreationFailureIsReturnedAndLeavesTheTaskThreadIdle) {
  kernel.failNextThreadCreation(kErrorNotEnoughMemory);
  // Start passes on the kernel's own error code. It must also leave the state as it was before, or
  // the start that follows would be refused.
  EXPECT_EQ(tasks->start(), kErrorNotEnoughMemory);
  EXPECT_EQ(tasks->threadId(), 0u);
  EXPECT_EQ(tasks->schedule("refused", Wait::kNo, [] {}), kErrorInvalidState);
  startWorker();
  EXPECT_EQ(tasks->schedule("accepted", Wait::kUntilHandled, [] {}), kErrorSuccess);
}

// The worker does not begin within 10 seconds; a second start creates no
// other thread, and the destructor still ends the worker once it begins.
TEST_F(TaskThreadTest, StartTimesOutWhenTheWorkerDoesNotAnnounceItself) {
  kernel.holdThreadStarts(true);
  // The clock jumps by 10000 during the creation of the thread, so start's time limit is used up
  // without any real waiting. Both knobs must be set before start.
  kernel.advanceClockOnThreadCreation(10000);
  EXPECT_EQ(tasks->start(), kErrorTimeout);
  EXPECT_TRUE(
      TraceCapture::instance().has(Level::kVerbose, "TaskThread::start - leave (10000 elapsed)"));
  // The thread exists although start reported a timeout, so its id is set while schedules are
  // still refused.
  EXPECT_NE(tasks->threadId(), 0u);
  EXPECT_EQ(tasks->schedule("refused", Wait::kUntilHandled, [] {}), kErrorInvalidState);
  // Success here means that a worker thread is already there, as the unchanged creation count
  // shows; it does not mean that the worker has begun.
  EXPECT_EQ(tasks->start(), kErrorSuccess);
  EXPECT_EQ(kernel.threadsCreated(), 1u);

  // Read before the task thread is destroyed. startWorker was not used here, so `worker` is empty.
  const std::string w = std::to_string(tasks->threadId());
  std::thread destroyer = destroyUntilItWaitsForTheWorker();
  // Released only once the destructor waits. The late worker then finds the stop task, which has
  // id 1 because the refused schedule drew none.
  kernel.holdThreadStarts(false);
  destroyer.join();
  EXPECT_TRUE(TraceCapture::instance().has(Level::kDebug,
                                           "executing task 'stop task thread' (id 1) on tid " + w));
  EXPECT_EQ(linesStartingWith(Level::kVerbose, "TaskThread::threadProc - leave").size(), 1u);
}

TEST_F(TaskThreadTest, StopThatTimesOutKeepsTheHandleForTheDestructor) {
  // The worker can run its last task and leave its thread procedure, but its handle does not count
  // as ended, so stop has something to time out on.
  kernel.holdThreadEnds(true);
  startWorker();
  bool cleaned = false;
  uint32_t result = 99;
  std::thread stopper([&] { result = tasks->stop([&] { cleaned = true; }); });
  kernel.awaitThreadWaiters(1);
  // The clock moves only once the stop is known to wait, so the full 30 seconds fall into that
  // wait.
  kernel.advanceClock(30000);
  stopper.join();
  // The timeout is not reported: the cleanup has run, and only the end of the thread is
  // outstanding.
  EXPECT_EQ(result, kErrorSuccess);
  EXPECT_TRUE(cleaned);
  TraceWatch::instance().awaitLines(Level::kVerbose, "TaskThread::threadProc - leave");
  EXPECT_EQ(tasks->threadId(), 0u);

  // The thread id is already 0, yet the destructor must still wait for the old thread. This call
  // returns only if it does.
  std::thread destroyer = destroyUntilItWaitsForTheWorker();
  kernel.holdThreadEnds(false);
  destroyer.join();
}

TEST_F(TaskThreadTest, StartAfterAStopThatTimedOutWaitsForTheOldWorker) {
  kernel.holdThreadEnds(true);
  startWorker();
  std::thread stopper([&] { static_cast<void>(tasks->stop([] {})); });
  kernel.awaitThreadWaiters(1);
  kernel.advanceClock(30000);
  stopper.join();
  TraceWatch::instance().awaitLines(Level::kVerbose, "TaskThread::threadProc - leave");

  uint32_t result = 99;
  std::thread starter([&] { result = tasks->start(); });
  kernel.awaitThreadWaiters(1);
  // The new start is waiting on the old thread's handle at this point, so a second thread created
  // too early would show up in the count.
  EXPECT_EQ(kernel.threadsCreated(), 1u);
  kernel.holdThreadEnds(false);
  starter.join();
  EXPECT_EQ(result, kErrorSuccess);
  EXPECT_EQ(kernel.threadsCreated(), 2u);
  EXPECT_EQ(tasks->schedule("on the new worker", Wait::kUntilHandled, [] {}), kErrorSuccess);
}

// A schedule that passed its state test and reaches its push only after the
// worker has ended is refused instead of queuing a task that nobody runs.
TEST_F(TaskThreadTest, ScheduleThatPassedItsStateTestBeforeAStopIsNeverStranded) {
  startWorker();
  auto pause = TraceWatch::instance().pauseAt("TaskThread::schedule - created event handle");
  bool ran = false;
  uint32_t result = 99;
  std::thread late(
      [&] { result = tasks->schedule("late", Wait::kUntilHandled, [&] { ran = true; }); });
  // The schedule has to be past its state test before the stop begins; otherwise it would be
  // refused there and the later check, at the push, would go untested.
  pause->awaitReached();
  EXPECT_EQ(tasks->stop([] {}), kErrorSuccess);
  EXPECT_EQ(tasks->threadId(), 0u);
  pause->resume();
  late.join();
  EXPECT_EQ(result, kErrorInvalidState);
  EXPECT_FALSE(ran);
  EXPECT_THAT(linesStartingWith(Level::kDebug, "queued task 'late'"), IsEmpty());
}

// Names not queued before, so that keeping their copy allocates.
TEST_F(TaskThreadTest, AllocationFailureWhileQueuingReturnsOutOfMemory) {
  startWorker();
  bool ran = false;
  // Without waiting, the call makes no event, so the first allocation after the enter line belongs
  // to the queuing itself.
  TraceWatch::instance().failAllocationAfter("TaskThread::schedule - enter");
  EXPECT_EQ(tasks->schedule("a task whose name is too long to be kept in the record itself",
                            Wait::kNo, [&] { ran = true; }),
            kErrorOutOfMemory);
  EXPECT_THAT(lines(Level::kError),
              ElementsAre("TaskThread::schedule - memory allocation failure while queuing a task"));
  EXPECT_THAT(linesStartingWith(Level::kDebug, "queued "), IsEmpty());

  // With an event: it is closed, not pooled.
  TraceWatch::instance().failAllocationAfter("TaskThread::schedule - created event handle");
  EXPECT_EQ(tasks->schedule("a task whose name is too long to be kept in the record itself",
                            Wait::kUntilHandled, [&] { ran = true; }),
            kErrorOutOfMemory);
  EXPECT_EQ(lines(Level::kError).size(), 2u);

  // Both failed ids are gaps.
  EXPECT_EQ(tasks->schedule("next", Wait::kUntilHandled, [] {}), kErrorSuccess);
  EXPECT_TRUE(
      TraceCapture::instance().has(Level::kDebug, "executing task 'next' (id 3) on tid " + worker));
  // One event for the failed synchronous call and a second for "next". Had the first been pooled,
  // "next" would have reused it.
  EXPECT_EQ(linesStartingWith(Level::kVerbose, "TaskThread::schedule - created").size(), 2u);
  EXPECT_THAT(linesStartingWith(Level::kVerbose, "TaskThread::schedule - reusing"), IsEmpty());
  EXPECT_FALSE(ran);
}

TEST_F(TaskThreadTest, WithoutACompletionEventTheTaskIsQueuedAndNotWaitedFor) {
  startWorker();
  std::latch gate(1);
  bool ran = false;
  // The same trigger as for a failed queuing, but this call waits, so the first allocation after
  // the enter line is the one for its event.
  TraceWatch::instance().failAllocationAfter("TaskThread::schedule - enter");
  // Waiting here would never end: the task waits for the gate opened below.
  EXPECT_EQ(tasks->schedule("waits for the gate", Wait::kUntilHandled,
                            [&] {
                              gate.wait();
                              ran = true;
                            }),
            kErrorSuccess);
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kVerbose, "TaskThread::schedule - created event handle " + pointerText(nullptr)));
  EXPECT_THAT(linesStartingWith(Level::kDebug, "tid " + callerId() + " blocked"), IsEmpty());
  gate.count_down();
  // The first call did not wait, so this synchronous one makes sure that the task has run before
  // `ran` is read.
  EXPECT_EQ(tasks->schedule("flush", Wait::kUntilHandled, [] {}), kErrorSuccess);
  EXPECT_TRUE(ran);
}

TEST_F(TaskThreadTest, StopThatFailedToQueueRefusesLaterTasksAndTheDestructorStillEndsTheWorker) {
  startWorker();
  // The failure hits a stop task after the state has been changed to refuse new work. The worker
  // never sees a stop, so it lives on with its thread id still set.
  TraceWatch::instance().failAllocationAfter("TaskThread::schedule - enter");
  EXPECT_EQ(tasks->schedule("a stop whose name is too long to be kept in the record itself",
                            Wait::kNo, StopAfter::kYes, [] {}),
            kErrorOutOfMemory);  // id 1
  EXPECT_EQ(tasks->schedule("refused", Wait::kUntilHandled, [] {}), kErrorInvalidState);
  EXPECT_NE(tasks->threadId(), 0u);
  // The destructor must queue its own stop task even in the refusing state. It gets id 2, because
  // the failed stop used 1 and the refused task none.
  tasks.reset();
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug, "executing task 'stop task thread' (id 2) on tid " + worker));
  EXPECT_EQ(linesStartingWith(Level::kVerbose, "TaskThread::threadProc - leave").size(), 1u);
}

// Producers, synchronous and not, race a stop: every caller returns, every
// accepted synchronous task has its event raised exactly once, and nothing
// runs after the cleanup.
TEST_F(TaskThreadTest, ProducersRacingAStopNeverStrandAWaiter) {
  constexpr int kRounds = 20;
  constexpr int kProducers = 8;
  constexpr int kTasksPerProducer = 150;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TraceWatch::instance().reset();
    tasks = std::make_unique<TaskThread>(TraceWatch::callbacks(), kernel);
    startWorker();
    std::atomic<int> accepted{0}, acceptedSynchronous{0}, ran{0};
    std::atomic<bool> cleanedUp{false}, ranAfterCleanup{false};
    // The extra count is for the test's own thread, so that it and the producers set off together.
    std::latch go(kProducers + 1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        go.arrive_and_wait();
        for (int i = 0; i < kTasksPerProducer; ++i) {
          // Makes a third of the calls synchronous, 50 of 150 per producer, at shifted steps:
          // producer 0 waits at i = 0, 3, 6 and producer 1 at i = 2, 5, 8.
          const bool wait = (i + p) % 3 == 0;
          const uint32_t result =
              tasks->schedule("stress", wait ? Wait::kUntilHandled : Wait::kNo, [&] {
                if (cleanedUp.load()) ranAfterCleanup.store(true);
                ran.fetch_add(1);
              });
          if (result == kErrorSuccess) {
            // Counted after schedule returns, when the task may already have run. The counters are
            // therefore compared only after the stop and the joins.
            accepted.fetch_add(1);
            if (wait) acceptedSynchronous.fetch_add(1);
          } else {
            EXPECT_EQ(result, kErrorInvalidState);
          }
        }
      });
    }
    go.arrive_and_wait();
    // Moves the stop further into the run each round, from after the first queued task to after
    // the 191st of 1200.
    TraceWatch::instance().awaitLines(Level::kDebug, "queued task 'stress'", 10 * round + 1);
    EXPECT_EQ(tasks->stop([&] { cleanedUp.store(true); }), kErrorSuccess);
    for (std::thread& producer : producers) producer.join();

    EXPECT_FALSE(ranAfterCleanup.load());
    // Not an equality: tasks accepted behind the stop task are skipped, so fewer may run than were
    // accepted.
    EXPECT_LE(ran.load(), accepted.load());
    EXPECT_EQ(static_cast<int>(linesStartingWith(Level::kDebug, "executing task 'stress'").size()),
              ran.load());
    // One raised event per accepted synchronous task, plus the stop's own.
    EXPECT_EQ(
        static_cast<int>(linesStartingWith(Level::kDebug, "tid " + worker + " raising").size()),
        acceptedSynchronous.load() + 1);
    // Destroys the task thread while the counters its tasks refer to still exist, and before the
    // next round clears the trace.
    tasks.reset();
  }
}

// Many producers fill one batch while the worker is busy. Each push is told
// its place (its outstanding count), the places are 1 to N without a gap or
// a repeat however the pushes interleave, and the batch runs in that order.
TEST_F(TaskThreadTest, ProducersFillingOneBatchRunInTheOrderOfTheirPlaces) {
  constexpr int kProducers = 8;
  constexpr int kTasksPerProducer = 120;  // the batch spans several levels
  constexpr int kTasks = kProducers * kTasksPerProducer;
  startWorker();
  std::latch gate(1);
  static_cast<void>(tasks->schedule("gate", Wait::kNo, [&] { gate.wait(); }));
  // The gate task must be out of the queue first, so that the first filler gets place 1.
  TraceWatch::instance().awaitLines(Level::kDebug, "executing task 'gate'");

  std::latch go(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < kTasksPerProducer; ++i) {
        EXPECT_EQ(tasks->schedule("filler", Wait::kNo, [] {}), kErrorSuccess);
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Queued after all producers have been joined, so it holds the last place, 961. Once it runs,
  // the lines of all 960 fillers are complete.
  EXPECT_EQ(tasks->schedule("last", Wait::kNo, [] {}), kErrorSuccess);
  gate.count_down();
  TraceWatch::instance().awaitLines(Level::kDebug, "executing task 'last'");

  std::vector<QueuedLine> queued = queuedLines("filler");
  ASSERT_EQ(queued.size(), static_cast<size_t>(kTasks));
  // Each producer's places rise with its pushes.
  std::map<std::string, uint32_t> lastPlace;
  for (const QueuedLine& line : queued) {
    // A producer seen for the first time starts at 0 in the map, so its first place has to be at
    // least 1.
    EXPECT_GT(line.outstanding, lastPlace[line.callerId]) << "id " << line.id;
    lastPlace[line.callerId] = line.outstanding;
  }
  std::sort(queued.begin(), queued.end(),
            [](const QueuedLine& a, const QueuedLine& b) { return a.outstanding < b.outstanding; });
  std::vector<uint64_t> idsByPlace;
  for (int i = 0; i < kTasks; ++i) {
    // After sorting, a repeated or missing place would shift the sequence: places 1, 2, 2 would
    // fail at i = 2, where 3 is expected.
    EXPECT_EQ(queued[i].outstanding, static_cast<uint32_t>(i + 1));
    idsByPlace.push_back(queued[i].id);
  }
  // The run order is compared with the places and not with rising ids, since pushes of different
  // producers may take their places in another order than their ids.
  EXPECT_THAT(executedIds("filler"), ElementsAreArray(idsByPlace));
  EXPECT_TRUE(TraceCapture::instance().has(
      Level::kDebug,
      "retrieved " + std::to_string(kTasks + 1) + " tasks from task queue (tid: " + worker + ")"));
}

// When the queue needs more room than it can allocate, the push that finds
// out and every later push into that room before the worker's next take fail
// with ERROR_OUTOFMEMORY; the tasks queued before them run, in order, as one
// batch of their own count, and the room is tried again afterwards.
TEST_F(TaskThreadTest, QueueThatCannotGrowRefusesThePushesBeyondItsRoomUntilTheNextTake) {
  startWorker();
  // Names that the task thread keeps already: queuing them allocates nothing.
  for (const char* name : {"gate", "filler", "beyond", "flush"}) {
    EXPECT_EQ(tasks->schedule(name, Wait::kUntilHandled, [] {}), kErrorSuccess);
  }
  const std::string w = worker;
  auto retrieved = [&](int count) {
    return "retrieved " + std::to_string(count) + " tasks from task queue (tid: " + w + ")";
  };
  // Round 0 makes the growth fail; the two rounds after it repeat the same load without a failure
  // and must get all 66 tasks through.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const bool fails = round == 0;
    TraceWatch::instance().reset();
    std::latch gate(1);
    static_cast<void>(tasks->schedule("gate", Wait::kNo, [&] { gate.wait(); }));
    TraceWatch::instance().awaitLines(Level::kDebug, "executing task 'gate'");
    // The queue's first room holds 64 tasks; the next two need more.
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(tasks->schedule("filler", Wait::kNo, [] {}), kErrorSuccess);
    }
    // The name is known and no event is needed, so the allocation left to fail in this call is the
    // queue's own.
    if (fails) TraceWatch::instance().failAllocationAfter("TaskThread::schedule - enter");
    const uint32_t expected = fails ? kErrorOutOfMemory : kErrorSuccess;
    EXPECT_EQ(tasks->schedule("beyond", Wait::kNo, [] {}), expected);
    // Only one allocation was made to fail, so this second refusal shows that the queue remembers
    // the missing room instead of trying again before the next take.
    EXPECT_EQ(tasks->schedule("beyond", Wait::kNo, [] {}), expected);
    if (fails) {
      // Refused at once, without waiting for the gate.
      EXPECT_EQ(tasks->schedule("beyond", Wait::kUntilHandled, [] {}), kErrorOutOfMemory);
    }
    gate.count_down();
    // 64 fillers alone, or 64 fillers plus the two "beyond" tasks.
    const int taken = fails ? 64 : 66;
    // The worker must have taken the batch before "flush" is queued. In the failing round "flush"
    // would otherwise be refused too, and in the others it could join the batch and change its
    // count.
    TraceWatch::instance().awaitLines(Level::kDebug, retrieved(taken));
    EXPECT_EQ(tasks->schedule("flush", Wait::kUntilHandled, [] {}), kErrorSuccess);

    EXPECT_EQ(executedIds("filler").size(), 64u);
    EXPECT_EQ(executedIds("beyond").size(), fails ? 0u : 2u);
    EXPECT_EQ(lines(Level::kError).size(), fails ? 3u : 0u);
    // The gate alone, the batch behind it, then "flush" alone.
    EXPECT_THAT(linesStartingWith(Level::kDebug, "retrieved "),
                ElementsAre(retrieved(1), retrieved(taken), retrieved(1)));
  }
}

// The same task thread stopped and started again and again while producers
// keep queuing: every caller returns, every accepted task runs at most once,
// and every accepted synchronous task has its event raised exactly once.
TEST_F(TaskThreadTest, RestartsWhileProducersQueueStrandNothing) {
  constexpr int kRestarts = 20;
  constexpr int kProducers = 6;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0}, acceptedSynchronous{0}, ran{0}, ranTwice{0};
  std::vector<std::thread> producers;
  startWorker();
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; !done.load(); ++i) {
        const bool wait = (i + p) % 4 == 0;
        // One run counter per task, shared with the task by value, because a task queued without
        // waiting can run after this loop step has ended.
        auto runs = std::make_shared<std::atomic<int>>(0);
        const uint32_t result =
            tasks->schedule("restarted", wait ? Wait::kUntilHandled : Wait::kNo, [&, runs] {
              // fetch_add gives the value before the addition, so anything but 0 means that this
              // task has run before.
              if (runs->fetch_add(1) != 0) ranTwice.fetch_add(1);
              ran.fetch_add(1);
            });
        if (result == kErrorSuccess) {
          accepted.fetch_add(1);
          if (wait) acceptedSynchronous.fetch_add(1);
        } else {
          // Refusals are expected between a stop and the next start; yielding lets the restarting
          // thread get on.
          EXPECT_EQ(result, kErrorInvalidState);
          std::this_thread::yield();
        }
      }
    });
  }
  for (int restart = 0; restart < kRestarts; ++restart) {
    // The trace is not cleared between restarts, so the bound is a running total: 1, 21, 41 and so
    // on up to 381. It keeps producers queuing between the restarts.
    TraceWatch::instance().awaitLines(Level::kDebug, "queued task 'restarted'", 20 * restart + 1);
    EXPECT_EQ(tasks->stop([] {}), kErrorSuccess);
    startWorker();
  }
  // Comes before `done` is set, so the final stop also races with producers that are still
  // queuing.
  EXPECT_EQ(tasks->stop([] {}), kErrorSuccess);
  done.store(true);
  for (std::thread& producer : producers) producer.join();

  EXPECT_EQ(ranTwice.load(), 0);
  EXPECT_LE(ran.load(), accepted.load());
  EXPECT_EQ(static_cast<int>(linesStartingWith(Level::kDebug, "queued task 'restarted'").size()),
            accepted.load());
  EXPECT_EQ(static_cast<int>(executedIds("restarted").size()), ran.load());
  // One raised event per accepted synchronous task, plus each stop's own.
  const auto debug = lines(Level::kDebug);
  // Counts raises under any tid, since each restart brought a new worker. The stops add 21: 20 in
  // the loop and the final one.
  EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                          [](const std::string& line) {
                            return line.find(" raising event ") != std::string::npos;
                          }),
            acceptedSynchronous.load() + kRestarts + 1);
}

}  // namespace
}  // namespace ostra::testing
