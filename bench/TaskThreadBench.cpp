// TaskThread::schedule against two baselines in the same program: a minimal
// queue on std::mutex and std::condition_variable, and a boost::asio
// io_context run by one thread.
//
// Asynchronous throughput: one iteration queues kBatch tasks and then waits
// until they have run, so what is measured is the sustained rate at which
// producers and the one worker get through tasks (items/s), with the queue
// bounded by the batch. Run with 1 and with 8 producer threads.
// Synchronous round trip: one iteration is one call that returns after the
// worker has run its task.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ErrorCodes.h"
#include "platform/Kernel.h"
#include "tasks/TaskThread.h"

namespace ostra::bench {
namespace {

constexpr int kBatch = 1000;
// A task name as the Blocker uses them; longer than a short-string buffer.
constexpr char kTaskName[] = "handle route added";

// The kernel services on the system's clock and threads, cheap and lock-free
// as on the real platform (the simulated machine counts every call under its
// lock, which would be measured instead of the queue).
class SystemKernel : public IKernel {
 public:
  uint32_t _beginthreadex(std::function<void()> body, std::unique_ptr<IThread>* thread,
                          uint32_t* threadId) override {
    auto handle = std::make_unique<Thread>();
    const uint32_t id = nextId_.fetch_add(1);
    Thread* raw = handle.get();
    raw->thread = std::thread([raw, id, body = std::move(body)] {
      currentId() = id;
      body();
      std::lock_guard<std::mutex> lock(raw->mutex);
      raw->ended = true;
      raw->signal.notify_all();
    });
    *threadId = id;
    *thread = std::move(handle);
    return kErrorSuccess;
  }

  uint32_t GetCurrentThreadId() override {
    uint32_t& id = currentId();
    if (id == 0) id = nextId_.fetch_add(1);
    return id;
  }

  uint64_t GetTickCount64() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  uint64_t GetSystemTimeAsFileTime() override {
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return 116444736000000000ULL + static_cast<uint64_t>(since1970.count()) * 10;
  }

  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  struct Thread : IThread {
    ~Thread() override { thread.join(); }
    uint32_t WaitForSingleObject(uint32_t milliseconds) override {
      std::unique_lock<std::mutex> lock(mutex);
      if (milliseconds == kInfinite) {
        signal.wait(lock, [this] { return ended; });
        return kWaitObject0;
      }
      return signal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return ended; })
                 ? kWaitObject0
                 : kWaitTimeout;
    }
    std::mutex mutex;
    std::condition_variable signal;
    bool ended = false;
    std::thread thread;
  };

  static uint32_t& currentId() {
    thread_local uint32_t id = 0;
    return id;
  }

  std::atomic<uint32_t> nextId_{1};
};

// A caller's wait for one task.
class Completion {
 public:
  void done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    signal_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    signal_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool done_ = false;
};

// The minimal queue: push under the lock and notify; the worker swaps the
// whole queue out under the lock and runs it without.
class MinimalQueue {
 public:
  MinimalQueue() : worker_([this] { run(); }) {}
  ~MinimalQueue() {
    post(nullptr);
    worker_.join();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    signal_.notify_one();
  }

  void call(const std::function<void()>& task) {
    Completion completion;
    post([&] {
      task();
      completion.done();
    });
    completion.wait();
  }

 private:
  void run() {
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        signal_.wait(lock, [this] { return !tasks_.empty(); });
        batch.swap(tasks_);
      }
      for (auto& task : batch) {
        if (!task) return;
        task();
      }
      batch.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<std::function<void()>> tasks_;
  std::thread worker_;
};

class AsioWorker {
 public:
  AsioWorker() : guard_(boost::asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {}
  ~AsioWorker() {
    guard_.reset();
    worker_.join();
  }

  template <typename Task>
  void post(Task&& task) {
    boost::asio::post(io_, std::forward<Task>(task));
  }

  template <typename Task>
  void call(Task&& task) {
    Completion completion;
    post([&] {
      task();
      completion.done();
    });
    completion.wait();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread worker_;
};

// One object shared by the benchmark's threads, made by thread 0 before the
// timed loop and destroyed by it after (the loop's start and end are barriers).
template <typename T>
struct Shared {
  static std::unique_ptr<T>& instance() {
    static std::unique_ptr<T> object;
    return object;
  }
};

std::unique_ptr<TaskThread> startedTaskThread() {
  static SystemKernel kernel;
  auto tasks = std::make_unique<TaskThread>(TraceCallbacks{}, kernel);
  if (tasks->start() != kErrorSuccess) std::abort();
  return tasks;
}

void finishThroughput(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TaskThreadAsync(benchmark::State& state) {
  auto& tasks = Shared<TaskThread>::instance();
  if (state.thread_index() == 0) tasks = startedTaskThread();
  uint64_t ran = 0;  // counted by the worker
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      static_cast<void>(tasks->schedule(kTaskName, Wait::kNo, [&ran] { ++ran; }));
    }
    static_cast<void>(tasks->schedule(kTaskName, Wait::kUntilHandled, [] {}));
  }
  if (state.thread_index() == 0) tasks.reset();
  finishThroughput(state);
  benchmark::DoNotOptimize(ran);
}

void BM_MinimalQueueAsync(benchmark::State& state) {
  auto& queue = Shared<MinimalQueue>::instance();
  if (state.thread_index() == 0) queue = std::make_unique<MinimalQueue>();
  uint64_t ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue->post([&ran] { ++ran; });
    queue->call([] {});
  }
  if (state.thread_index() == 0) queue.reset();
  finishThroughput(state);
  benchmark::DoNotOptimize(ran);
}

void BM_AsioAsync(benchmark::State& state) {
  auto& worker = Shared<AsioWorker>::instance();
  if (state.thread_index() == 0) worker = std::make_unique<AsioWorker>();
  uint64_t ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) worker->post([&ran] { ++ran; });
    worker->call([] {});
  }
  if (state.thread_index() == 0) worker.reset();
  finishThroughput(state);
  benchmark::DoNotOptimize(ran);
}

void BM_TaskThreadSync(benchmark::State& state) {
  auto tasks = startedTaskThread();
  uint64_t ran = 0;
  for (auto _ : state) {
    static_cast<void>(tasks->schedule(kTaskName, Wait::kUntilHandled, [&ran] { ++ran; }));
  }
  benchmark::DoNotOptimize(ran);
}

void BM_MinimalQueueSync(benchmark::State& state) {
  MinimalQueue queue;
  uint64_t ran = 0;
  for (auto _ : state) queue.call([&ran] { ++ran; });
  benchmark::DoNotOptimize(ran);
}

void BM_AsioSync(benchmark::State& state) {
  AsioWorker worker;
  uint64_t ran = 0;
  for (auto _ : state) worker.call([&ran] { ++ran; });
  benchmark::DoNotOptimize(ran);
}

BENCHMARK(BM_TaskThreadAsync)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MinimalQueueAsync)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_AsioAsync)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_TaskThreadSync)->UseRealTime();
BENCHMARK(BM_MinimalQueueSync)->UseRealTime();
BENCHMARK(BM_AsioSync)->UseRealTime();

}  // namespace
}  // namespace ostra::bench
