#include "app/dialog_math.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentOf, SmallAndLargeCounts) {
  constexpr uint64_t GiB = uint64_t(1) << 30;
  struct Case {
    uint64_t done, total;
    uint32_t percent;
  } cases[] = {
      {0, 0, 0},              // nothing to do
      {5, 0, 0},
      {1, 3, 33},             // truncated
      {2, 3, 66},
      {7, 5, 100},            // done beyond total
      {1000000, 1000000, 100},
      // Above 1000000 both are shifted by 8 bits: without the shift
      // 3000000000 * 100 would overflow 32 bits.
      {3000000000u, 4000000000u, 75},
      {1000001, 4000000000u, 0},
      {2000000, 2000255, 99},   // 7812 of 7813 after the shift
      // Archives over 4 GiB: counts cut to 32 bits would give 0 % (8 GiB is
      // 0 in its low half) or 100 % (done's low half above total's) here.
      {6 * GiB, 8 * GiB, 75},
      {4 * GiB + 100, 5 * GiB, 80},
      {1 * GiB, 5 * GiB, 20},
      {5 * GiB, 5 * GiB, 100},
      {9 * GiB, 8 * GiB, 100},
      {~uint64_t(0) / 2, ~uint64_t(0), 49},  // no overflow at the top of the range
      {~uint64_t(0), ~uint64_t(0), 100},
  };
  for (const Case& c : cases) EXPECT_EQ(bix::percentOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(SizeFactors, ParsedFromTheDialogEntry) {
  struct Case {
    const char* entry;
    int width, height;
    bool scaled;
  } cases[] = {
      {"120*110", 120, 110, true},
      {"", 100, 100, false},           // no record
      {"120", 100, 100, false},        // no asterisk
      {"90*100", 90, 100, true},
      {"150x*80%", 150, 80, true},     // digits end at the first other character
      {"*120", 100, 120, true},        // no width digits
      {"0*0", 100, 100, false},        // a zero factor would collapse the dialog
      {"99999999999*50", 100, 50, true},  // too large to scale safely
  };
  for (const Case& c : cases) {
    bix::SizeFactors f = bix::parseSizeFactors(c.entry);
    EXPECT_EQ(f.width, c.width) << c.entry;
    EXPECT_EQ(f.height, c.height) << c.entry;
    EXPECT_EQ(f.scaled(), c.scaled) << c.entry;
  }
}

TEST(SizeFactors, ScaleTruncatesTowardsZero) {
  EXPECT_EQ(bix::scaleBy(531, 120), 637);  // 637.2
  EXPECT_EQ(bix::scaleBy(-7, 120), -8);    // -8.4 -> -8
  EXPECT_EQ(bix::scaleBy(333, 110), 366);  // 366.3
}

}  // namespace
