// Initialize and Uninitialize on several threads at once, which hosts should
// not do but may: every handle traces to the callbacks that its own
// Initialize was given, and to no other. Each thread has callbacks of its
// own and checks that the lines of its handles' construction and teardown,
// which the thread itself traces, reach them and only them.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostra/ostra.h"
#include "ostra/simulation.h"
#include "support/Utf8Text.h"

namespace ostra::library_testing {
namespace {

constexpr int kThreads = 8;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCycles = 25;
#else
constexpr int kCycles = 100;
#endif

// The lines that one thread's callbacks were told, with the thread that
// told each.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> lines;
};
std::array<Received, kThreads> received;

template <int kThread>
void OSTRA_CALL keep(const OstraWideChar* line) {
  std::string text = ostra::testing::utf8Of(line);
  std::lock_guard<std::mutex> held(received[kThread].mutex);
  received[kThread].lines.emplace_back(std::move(text), std::this_thread::get_id());
}

using Callback = OstraTraceCallback;
template <size_t... k>
constexpr std::array<Callback, sizeof...(k)> callbacksOf(std::index_sequence<k...>) {
  return {keep<static_cast<int>(k)>...};
}
constexpr std::array<Callback, kThreads> kCallbacks =
    callbacksOf(std::make_index_sequence<kThreads>());

// The scopes that Initialize and Uninitialize trace on their own thread.
constexpr const char* kHostThreadScopes[] = {"Blocker::Blocker - ", "Blocker::initialize - ",
                                              "Blocker::uninitialize - ", "Blocker::~Blocker - "};

TEST(ConcurrentInitializeTest, EachHandleTracesToItsOwnInitializesCallbacks) {
  OstraSim_Reset();
  std::array<std::thread::id, kThreads> threadIds;
  std::array<int, kThreads> failures{};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    received[k].lines.clear();
    threads.emplace_back([k, &threadIds, &failures] {
      threadIds[k] = std::this_thread::get_id();
      const Callback own = kCallbacks[k];
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        OstraHandle handle = nullptr;
        if (Initialize(nullptr, nullptr, 0, own, own, own, own, own, &handle) != 0) {
          ++failures[k];
          continue;
        }
        if (cycle % 4 == 0) {
          SetAddressLists(handle, "192.0.2.7", "", "", "");
          Enable(handle, OSTRA_NO_INTERFACE, OSTRA_NO_INTERFACE);
        }
        if (Uninitialize(&handle) != 0) ++failures[k];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int k = 0; k < kThreads; ++k) {
    SCOPED_TRACE("thread " + std::to_string(k));
    EXPECT_EQ(0, failures[k]);
    for (const char* scope : kHostThreadScopes) {
      const std::string enter = std::string(scope) + "enter";
      const std::string leave = std::string(scope) + "leave";
      int enters = 0;
      int leaves = 0;
      for (const auto& [line, thread] : received[k].lines) {
        const bool isEnter = line.rfind(enter, 0) == 0;
        const bool isLeave = line.rfind(leave, 0) == 0;
        if (!isEnter && !isLeave) continue;
        EXPECT_EQ(threadIds[k], thread) << line;
        enters += isEnter;
        leaves += isLeave;
      }
      // A handle is constructed and destroyed once, and initialized and
      // uninitialized once each besides the destructor's own uninitialize.
      const int expected = std::string(scope) == "Blocker::uninitialize - " ? 2 * kCycles : kCycles;
      EXPECT_EQ(expected, enters) << scope;
      EXPECT_EQ(expected, leaves) << scope;
    }
  }
  EXPECT_EQ(0u, OstraSim_Count("sessions"));
  EXPECT_EQ(0u, OstraSim_Count("sublayers"));
  EXPECT_EQ(0u, OstraSim_Count("filters"));
}

}  // namespace
}  // namespace ostra::library_testing
