// The seven standard filters as native routines. When the filter machine
// meets byte code whose length and CRC-32 match a row of kStandardFilters, it
// runs the routine instead of interpreting the code. Each routine works on the
// machine's memory exactly where an interpreted program would: the block at
// address 0, its parameters in the registers, and the place of the result
// told through the global area at 0x3C000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace bix {

enum StandardFilter : uint32_t {
  FilterNone = 0,
  FilterE8 = 1,
  FilterE8E9 = 2,
  FilterItanium = 3,
  FilterRgb = 4,
  FilterAudio = 5,
  FilterDelta = 6,
  FilterUpcase = 7,
};

struct StandardFilterSignature {
  uint32_t codeLength;
  uint32_t codeCrc;  // CRC-32 of the whole byte code, check byte included
  StandardFilter number;
};
constexpr size_t kStandardFilterCount = 7;
// In the order they are searched.
extern const StandardFilterSignature kStandardFilters[kStandardFilterCount];

// Block size limits: at or above them a filter changes nothing.
constexpr int32_t kE8SizeLimit = 0x3C000;       // E8, E8E9, Itanium
constexpr int32_t kBufferedSizeLimit = 0x1E000; // Delta, RGB, Audio, Upcase
constexpr uint32_t kE8FileSize = 0x1000000;

// Runs standard filter `number` over `memory` (the machine's memory plus its
// 4 spare bytes) with registers r0..r7. Numbers 0 and above 7 do nothing.
void runStandardFilter(uint32_t number, uint8_t* memory, const uint32_t* registers);

// Itanium bundle bit fields, bit positions counted from bit 0 of p[0]
// (little-endian); width 1..32. Both touch the 4 bytes at p + bit / 8.
uint32_t getBitField(const uint8_t* p, uint32_t bit, uint32_t width);
void setBitField(uint8_t* p, uint32_t value, uint32_t bit, uint32_t width);

// The adaptive predictor of the Audio filter for one channel, shared by the
// archiver's forward transform and the decoder where it has no vector path
// (with SSE2 the decoder runs eight channels side by side instead).
// predict() gives the next predicted byte; update() takes the coded byte
// and the real sample. Both run once per sample and are defined here,
// so that the filter loop holds the predictor's state in registers at every
// optimisation level (the module's filters are built for size).
class AudioPredictor {
 public:
  uint32_t predict() {
    d3_ = d2_;
    d2_ = prevDelta_ - d1_;
    d1_ = prevDelta_;
    const uint32_t sum = 8u * uint32_t(prevByte_) + uint32_t(k1_ * d1_) + uint32_t(k2_ * d2_) + uint32_t(k3_ * d3_);
    return (sum >> 3) & 0xFF;
  }

  void update(uint8_t coded, uint8_t sample) {
    prevDelta_ = int8_t(uint8_t(sample - prevByte_));
    prevByte_ = sample;
    // The error each change of a weight would have made, summed over 32
    // samples. Written out rather than looped over an array of candidates:
    // a loop that the compiler does not unroll keeps the sums in memory.
    const int32_t d = int32_t(int8_t(coded)) * 8;
    dif_[0] += uint32_t(std::abs(d));
    dif_[1] += uint32_t(std::abs(d - d1_));
    dif_[2] += uint32_t(std::abs(d + d1_));
    dif_[3] += uint32_t(std::abs(d - d2_));
    dif_[4] += uint32_t(std::abs(d + d2_));
    dif_[5] += uint32_t(std::abs(d - d3_));
    dif_[6] += uint32_t(std::abs(d + d3_));
    if ((count_++ & 31) == 0) adaptWeights();
  }

 private:
  // The weight change with the smallest summed error, if any; the sums
  // start again.
  void adaptWeights();

  int32_t prevByte_ = 0, prevDelta_ = 0;
  int32_t d1_ = 0, d2_ = 0, d3_ = 0;
  int32_t k1_ = 0, k2_ = 0, k3_ = 0;
  uint32_t dif_[7] = {};
  uint32_t count_ = 0;
};

// Itanium: which of the three instruction slots of a bundle can hold a
// branch, by bundle template (first byte & 0x1F) - 16.
extern const uint8_t kItaniumSlotMask[16];

}  // namespace bix
