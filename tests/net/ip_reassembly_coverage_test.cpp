// Byte-range bookkeeping of one fragmented IP packet.
#include "net/ip_reassembly_coverage.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quarlin::net::ip_reassembly_internal {
namespace {

using Range = std::pair<uint32_t, uint32_t>;

// One AddRange call over the half-open range [first, second), and the sub-ranges the callback is
// expected to report for it, in ascending order.
struct Step {
  Range add;
  std::vector<Range> filled;  // uncovered parts reported for this range
};

// The state expected after all steps. ContiguousEnd is how far coverage runs from 0 without a gap,
// MaxEnd is the highest end added, and RangeCount is the number of disjoint ranges kept.
struct Case {
  const char* reason;
  std::vector<Step> steps;
  uint32_t contiguousEnd;
  uint32_t maxEnd;
  size_t rangeCount;
};

// Ranges that touch, like [0,8) and [8,16), merge into one. In the gap row ContiguousEnd stops at
// 8 while MaxEnd reaches 24. In the spanning row, [4,36) over [0,8), [16,24) and [32,40) reports
// [8,16) and [24,32) and joins everything into [0,40).
const Case kCases[] = {
    {"in order ranges merge into one", {{{0, 8}, {{0, 8}}}, {{8, 16}, {{8, 16}}}}, 16, 16, 1},
    {"reversed order also merges", {{{8, 16}, {{8, 16}}}, {{0, 8}, {{0, 8}}}}, 16, 16, 1},
    {"a gap keeps two ranges", {{{0, 8}, {{0, 8}}}, {{16, 24}, {{16, 24}}}}, 8, 24, 2},
    {"a duplicate fills nothing", {{{0, 8}, {{0, 8}}}, {{0, 8}, {}}}, 8, 8, 1},
    {"overlap fills only the uncovered tail", {{{0, 16}, {{0, 16}}}, {{8, 24}, {{16, 24}}}}, 24, 24, 1},
    {"overlap fills only the uncovered head", {{{8, 24}, {{8, 24}}}, {{0, 16}, {{0, 8}}}}, 24, 24, 1},
    {"a range spanning two holes fills both and joins three ranges",
     {{{0, 8}, {{0, 8}}}, {{16, 24}, {{16, 24}}}, {{32, 40}, {{32, 40}}}, {{4, 36}, {{8, 16}, {24, 32}}}},
     40, 40, 1},
    {"a range inside a covered range fills nothing", {{{0, 64}, {{0, 64}}}, {{8, 16}, {}}}, 64, 64, 1},
    {"a range between two others stays separate when not touching",
     {{{0, 8}, {{0, 8}}}, {{40, 48}, {{40, 48}}}, {{16, 24}, {{16, 24}}}}, 8, 48, 3},
};

TEST(FragmentCoverage, ReportsOnlyUncoveredParts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reason);
    FragmentCoverage cov;
    for (const Step& s : c.steps) {
      std::vector<Range> filled;
      // The return value must equal the summed length of the reported parts. In the spanning row
      // that is 8 + 8 = 16, and a duplicate returns 0.
      uint32_t added = cov.AddRange(s.add.first, s.add.second,
                                    [&](uint32_t b, uint32_t e) { filled.emplace_back(b, e); });
      EXPECT_EQ(filled, s.filled);
      uint32_t sum = 0;
      for (auto& r : s.filled) sum += r.second - r.first;
      EXPECT_EQ(added, sum);
    }
    EXPECT_EQ(cov.ContiguousEnd(), c.contiguousEnd);
    EXPECT_EQ(cov.MaxEnd(), c.maxEnd);
    EXPECT_EQ(cov.RangeCount(), c.rangeCount);
  }
}

// Covers(total) needs the data from 0 to total to have no hole. [8,16) alone does not cover 16,
// since bytes 0 to 8 are missing. [0,16) does cover 16 but not 24.
TEST(FragmentCoverage, CoversOnlyWhenOneRangeFromZeroToTotal) {
  FragmentCoverage cov;
  auto none = [](uint32_t, uint32_t) {};
  cov.AddRange(8, 16, none);
  EXPECT_FALSE(cov.Covers(16));
  cov.AddRange(0, 8, none);
  EXPECT_TRUE(cov.Covers(16));
  EXPECT_FALSE(cov.Covers(24));
}

}  // namespace
}  // namespace quarlin::net::ip_reassembly_internal
