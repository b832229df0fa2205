// The arithmetic of the dialogs, portable so that tests can run it anywhere:
// the size factors of a translated dialog and the progress percentage.
#pragma once

#include <cstdint>

namespace bix {

// Percent of the work done, for the progress bar, from 64-bit byte counts
// (an archive may pass 4 GiB). Counts are shifted right by 8 bits first when
// done is above 1000000, which keeps done * 100 within 64 bits for any count
// and gives the same percentages as ever below 4 GiB.
inline uint32_t percentOf(uint64_t done, uint64_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return uint32_t(done * 100 / total);
}

// The size factors of a translated dialog: "WIDTH*HEIGHT" in percent, from
// the message block.

struct SizeFactors {
  int width = 100;   // percent
  int height = 100;  // percent
  bool scaled() const { return width != 100 || height != 100; }
};

// The decimal digits before the first '*' give the width factor, those after
// it the height factor; each run ends at the first other character. Without
// an asterisk nothing is scaled. A factor without digits, 0, or above 1000
// would collapse or overflow the dialog and is taken as 100.
inline SizeFactors parseSizeFactors(const char* entry) {
  SizeFactors factors;
  const char* star = entry;
  while (*star != 0 && *star != '*') ++star;
  if (*star == 0) return factors;
  auto digits = [](const char* p) {
    int value = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
      any = true;
      value = value * 10 + (*p - '0');
      if (value > 1000) return 100;
    }
    return any && value > 0 ? value : 100;
  };
  factors.width = digits(entry);
  factors.height = digits(star + 1);
  return factors;
}

// A length or offset in pixels times a factor, truncated towards zero.
inline int scaleBy(int value, int percent) { return value * percent / 100; }

}  // namespace bix
