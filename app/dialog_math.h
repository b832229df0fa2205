// The arithmetic of the dialogs, portable so that tests can run it anywhere:
// the size factors of a translated dialog and the progress percentage.
#pragma once

#include <cstdint>

namespace bix {

// Percent of the work done, for the progress bar: large counts are shifted
// right by 8 bits first so that done * 100 cannot overflow.
inline uint32_t percentOf(uint32_t done, uint32_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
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
