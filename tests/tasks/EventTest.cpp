// The manual-reset event: a wait answers at once once set, until a reset; a
// wait on an unset event runs out its time; a set releases every waiter.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "tasks/Event.h"

namespace ostra::testing {
namespace {

TEST(EventTest, AWaitAnswersByWhetherTheEventIsSet) {
  enum class Step { kSet, kReset };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t answer;  // of wait(0)
  };
  const Case cases[] = {
      {"new", {}, kWaitTimeout},
      {"set", {Step::kSet}, kWaitObject0},
      {"set twice", {Step::kSet, Step::kSet}, kWaitObject0},
      {"set, reset", {Step::kSet, Step::kReset}, kWaitTimeout},
      {"set, reset, set", {Step::kSet, Step::kReset, Step::kSet}, kWaitObject0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event event;
    for (const Step step : c.steps) {
      if (step == Step::kSet) {
        event.set();
      } else {
        event.reset();
      }
    }
    EXPECT_EQ(c.answer, event.wait(0));
    // A wait leaves the event as it was.
    EXPECT_EQ(c.answer, event.wait(0));
    if (c.answer == kWaitObject0) {
      EXPECT_EQ(kWaitObject0, event.wait(kInfinite));
    }
  }
}

TEST(EventTest, ASetReleasesEveryWaiterWithOrWithoutATimeLimit) {
  Event event;
  std::vector<uint32_t> answers(4, kWaitTimeout);
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < answers.size(); ++i) {
    // Half wait without a limit, half with one far longer than the test.
    const uint32_t limit = i % 2 == 0 ? kInfinite : 600000;
    waiters.emplace_back([&event, &answers, i, limit] { answers[i] = event.wait(limit); });
  }
  event.set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(std::vector<uint32_t>(answers.size(), kWaitObject0), answers);
}

}  // namespace
}  // namespace ostra::testing
