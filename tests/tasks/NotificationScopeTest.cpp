// Nested notification scopes: the thread is inside every handle whose scope
// is open, each closing scope puts back the one it was nested in, and other
// threads are inside none of them.
#include <gtest/gtest.h>

#include <thread>

#include "tasks/NotificationScope.h"

namespace ostra::testing {
namespace {

TEST(NotificationScopeTest, NestedScopesAreKnownOnTheirThreadUntilEachCloses) {
  EXPECT_FALSE(NotificationScope::inside(1));
  {
    const NotificationScope outer(1);
    {
      const NotificationScope inner(2);
      EXPECT_TRUE(NotificationScope::inside(1));
      EXPECT_TRUE(NotificationScope::inside(2));
      EXPECT_FALSE(NotificationScope::inside(3));
      bool insideElsewhere = true;
      std::thread([&] {
        insideElsewhere = NotificationScope::inside(1) || NotificationScope::inside(2);
      }).join();
      EXPECT_FALSE(insideElsewhere);
    }
    EXPECT_TRUE(NotificationScope::inside(1));
    EXPECT_FALSE(NotificationScope::inside(2));
  }
  EXPECT_FALSE(NotificationScope::inside(1));
}

}  // namespace
}  // namespace ostra::testing
