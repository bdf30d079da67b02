// The splitting and the compression catch memory running out themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {
namespace {

TEST(ListMemoryTest, SplittingKeepsTheLinesSplitSoFar) {
  const std::string text =
      "192.0.2.1 and a line too long for the string itself\n"
      "192.0.2.2 and a line too long for the string itself\n"
      "192.0.2.3 and a line too long for the string itself";
  std::vector<std::string> all;
  ASSERT_TRUE(splitAddressList(text.c_str(), all, {}));
  bool failed = false;
  for (uint64_t number = 1;; ++number) {
    std::vector<std::string> lines;
    failAllocationNumber(number);
    const bool ok = splitAddressList(text.c_str(), lines, {});
    const uint64_t allocations = allocationsSinceArmed();
    failAllocationNumber(0);
    if (number > allocations) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(all, lines);
      break;
    }
    failed = true;
    EXPECT_FALSE(ok);
    ASSERT_LE(lines.size(), all.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + lines.size()), lines);
  }
  EXPECT_TRUE(failed);
}

TEST(ListMemoryTest, CompressionReportsFailureInsteadOfThrowing) {
  const std::vector<std::string> input = {"192.0.2.0", "192.0.2.1", "192.0.2.2",
                                          "a line that passes through unchanged", "10.0.0.0/8"};
  int failures = 0;
  for (uint64_t number = 1;; ++number) {
    std::vector<std::string> output;
    failAllocationNumber(number);
    const bool ok = compressCidrList(input, output);
    const uint64_t allocations = allocationsSinceArmed();
    failAllocationNumber(0);
    if (number > allocations) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(4u, output.size());
      break;
    }
    EXPECT_FALSE(ok);
    ++failures;
  }
  EXPECT_GT(failures, 3);
}

}  // namespace
}  // namespace ostra::testing
