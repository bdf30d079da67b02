// The splitting and the compression catch memory running out themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addresses/CidrCompression.h"
#include "addresses/IpAddressRecord.h"
#include "support/AllocationFailure.h"

namespace ostra::testing {
namespace {

// A failed split returns false but leaves whole lines in the output, and these must be the first
// ones in their order.
TEST(ListMemoryTest, SplittingKeepsTheLinesSplitSoFar) {
  const std::string text =
      "192.0.2.1 and a line too long for the string itself\n"
      "192.0.2.2 and a line too long for the string itself\n"
      "192.0.2.3 and a line too long for the string itself";
  std::vector<std::string> all;
  ASSERT_TRUE(splitAddressList(text.c_str(), all, {}));
  std::vector<std::string> lines;
  bool ok = false;
  const uint64_t failures = failEachAllocationInTurn(
      [&] {
        // Swapping releases the capacity too; clear() would keep it, and later runs would make
        // fewer allocations that can fail.
        std::vector<std::string>().swap(lines);  // nothing kept from the run before
        ok = splitAddressList(text.c_str(), lines, {});
      },
      [&](bool failed) {
        EXPECT_EQ(!failed, ok);
        if (!failed) {
          EXPECT_EQ(all, lines);
          return;
        }
        // Must stop here if it fails: the range below would otherwise run past the end of `all`.
        ASSERT_LE(lines.size(), all.size());
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + lines.size()), lines);
      });
  // Guards against a run in which no allocation was ever made to fail.
  EXPECT_LT(0u, failures);
}

TEST(ListMemoryTest, CompressionReportsFailureInsteadOfThrowing) {
  const std::vector<std::string> input = {"192.0.2.0", "192.0.2.1", "192.0.2.2",
                                          "a line that passes through unchanged", "10.0.0.0/8"};
  std::vector<std::string> output;
  bool ok = false;
  const uint64_t failures = failEachAllocationInTurn(
      [&] {
        std::vector<std::string>().swap(output);
        ok = compressCidrList(input, output);
      },
      [&](bool failed) {
        EXPECT_EQ(!failed, ok);
        if (!failed) {
          EXPECT_EQ(4u, output.size());
        }
      });
  EXPECT_GT(failures, 3u);
}

}  // namespace
}  // namespace ostra::testing
