// The names of the volumes of a set.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive/volume_names.h"

using namespace bix;

// Old numbering replaces the extension with .b00 and counts up, carrying into the letter (b99→c00,
// 999→A00). New numbering raises the part number, widening it when it overflows (9→10) and keeping
// its zero padding, ends with .bix, and leaves an "of" count alone. Without a digit, the first
// character is raised.
TEST(VolumeNames, NextName) {
  struct Case {
    const char* name;
    bool oldNumbering;
    const char* next;
  };
  const Case cases[] = {
      {"setup.exe", true, "setup.b00"},  {"arc.b00", true, "arc.b01"},
      {"arc.b09", true, "arc.b10"},      {"arc.b99", true, "arc.c00"},
      {"arc", true, "arc.b00"},          {"arc.999", true, "arc.A00"},
      {"arc.bix", true, "arc.b00"},      {"dir.v\\arc.SFX", true, "dir.v\\arc.b00"},
      {"arc.part1.exe", false, "arc.part2.bix"},
      {"arc.part9.bix", false, "arc.part10.bix"},
      {"arc.part99.bix", false, "arc.part100.bix"},
      {"arc.part1of3.bix", false, "arc.part2of3.bix"},
      {"arc.bix", false, "brc.bix"},
      {"arc.part01.bix", false, "arc.part02.bix"},
  };
  for (const Case& c : cases) {
    // The name is edited in place and can grow, as part9 becomes part10, so the buffer leaves
    // room.
    char buffer[1024] = {};
    std::snprintf(buffer, sizeof buffer, "%s", c.name);
    nextVolumeName(buffer, c.oldNumbering);
    EXPECT_STREQ(buffer, c.next) << c.name;
  }
}

// The position found is the last digit of the volume number: "arc.part12.bix" gives 9 (the '2'),
// "v2\\arc.part3.bix" gives 11 (the '3', not the folder's '2'), and a name without a digit gives
// 0.
TEST(VolumeNames, NumberPosition) {
  struct Case {
    const char* name;
    size_t offset;  // of the digit that counts the volumes
  };
  const Case cases[] = {
      {"arc.part1.bix", 8},     {"arc.part12.bix", 9},
      {"arc.part1of3.bix", 8},  // the number, not the count behind it
      {"arc.bix", 0},           // no digit: the first character
      {"v2\\arc.part3.bix", 11}, {"arc7.bix", 3},
      {"2arc.bix", 0},          {"", 0},
  };
  for (const Case& c : cases) {
    char buffer[1024] = {};
    std::snprintf(buffer, sizeof buffer, "%s", c.name);
    EXPECT_EQ(size_t(volumeNumberPosition(buffer) - buffer), c.offset) << c.name;
  }
}
