#include "unpack/filter_standard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "unpack/filter_program.h"
#include "unpack/filter_vm.h"

namespace bix {

const StandardFilterSignature kStandardFilters[kStandardFilterCount] = {
    {53, 0xAD576887u, FilterE8},     {57, 0x3CD7E57Eu, FilterE8E9},
    {120, 0x3769893Fu, FilterItanium}, {29, 0x0E06077Du, FilterDelta},
    {149, 0x1C2C5DC8u, FilterRgb},   {216, 0xBC85E701u, FilterAudio},
    {40, 0x46B9C560u, FilterUpcase},
};

const uint8_t kItaniumSlotMask[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

uint32_t getBitField(const uint8_t* p, uint32_t bit, uint32_t width) {
  uint32_t word = getLe32(p + bit / 8) >> (bit % 8);
  return width >= 32 ? word : word & ((1u << width) - 1);
}

void setBitField(uint8_t* p, uint32_t value, uint32_t bit, uint32_t width) {
  uint32_t fieldMask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  uint32_t m = ~(fieldMask << (bit % 8));
  uint32_t v = value << (bit % 8);
  p += bit / 8;
  for (int k = 0; k < 4; k++) {
    p[k] = uint8_t((p[k] & m) | v);
    m = (m >> 8) | 0xFF000000u;
    v >>= 8;
  }
}

void AudioPredictor::adaptWeights() {
  int best = 0;
  for (int k = 1; k < 7; k++)
    if (dif_[k] < dif_[best]) best = k;
  for (uint32_t& x : dif_) x = 0;
  switch (best) {
    case 1: if (k1_ >= -16) k1_--; break;
    case 2: if (k1_ < 16) k1_++; break;
    case 3: if (k2_ >= -16) k2_--; break;
    case 4: if (k2_ < 16) k2_++; break;
    case 5: if (k3_ >= -16) k3_--; break;
    case 6: if (k3_ < 16) k3_++; break;
    default: break;
  }
}

namespace {

// Sizes and counts come from registers and are compared as signed 32-bit
// values; 64-bit arithmetic keeps "size - 4" and the like from overflowing.

// The first position from pos on, below end, whose byte may be an opcode,
// or end: most bytes are neither, so a block of them is tested at once
// while a whole block lies before end. With 0xE9 too, bit 0 is dropped so
// that both opcodes read as 0xE8.
inline int64_t skipToOpcode(const uint8_t* data, int64_t pos, int64_t end, bool e9Too) {
#ifdef __SSE2__
  const __m128i opcode = _mm_set1_epi8(char(0xE8));
  const __m128i keep = _mm_set1_epi8(char(e9Too ? 0xFE : 0xFF));
  for (; pos + 16 <= end; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, keep), opcode)));
    if (hits != 0) return pos + __builtin_ctz(hits);
  }
#else
  // A register's width at a time: XORed with 0xE8, an opcode byte becomes
  // zero, and (v - 0x01..) & ~v & 0x80.. is non-zero exactly when some byte
  // of v is zero; its lowest set bit marks the first such byte (a borrow
  // only flags bytes above a zero one).
  using Word = size_t;
  constexpr Word kOnes = ~Word(0) / 0xFF;
  const Word keep = e9Too ? ~kOnes : ~Word(0);
  for (; pos + int64_t(sizeof(Word)) <= end; pos += int64_t(sizeof(Word))) {
    Word v;
    std::memcpy(&v, data + pos, sizeof v);
    v = (v ^ (kOnes * 0xE8)) & keep;
    const Word zeros = (v - kOnes) & ~v & (kOnes * 0x80);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (zeros != 0) return pos + (sizeof(Word) == 8 ? __builtin_ctzll(zeros) : __builtin_ctz(unsigned(zeros))) / 8;
#else
    if (zeros != 0) return pos;
#endif
  }
#endif
  return pos;
}

void runE8(uint8_t* data, int64_t size, uint32_t offsetBase, bool e9Too) {
  if (size >= kE8SizeLimit) return;
  const uint8_t second = e9Too ? 0xE9 : 0xE8;
  const int64_t end = size - 4;
  for (int64_t pos = 0; pos < end;) {
    pos = skipToOpcode(data, pos, end, e9Too);
    if (pos >= end) break;
    uint8_t b = data[pos++];
    if (b != 0xE8 && b != second) continue;
    uint32_t at = uint32_t(pos) + offsetBase;
    uint32_t a = getLe32(data + pos);
    if (int32_t(a) < 0) {
      if (int32_t(a + at) >= 0) putLe32(data + pos, a + kE8FileSize);
    } else if (a < kE8FileSize) {
      putLe32(data + pos, a - at);
    }
    pos += 4;  // the operand is skipped whether or not it changed
  }
}

void runItanium(uint8_t* data, int64_t size, uint32_t fileOffset) {
  if (size >= kE8SizeLimit) return;
  uint32_t bundleNo = fileOffset >> 4;
  for (int64_t pos = 0; pos < size - 21; pos += 16, bundleNo++) {
    uint8_t* bundle = data + pos;
    int t = (bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    uint8_t mask = kItaniumSlotMask[t];
    for (uint32_t slot = 0; slot < 3; slot++) {
      if (!(mask & (1u << slot))) continue;
      uint32_t s = slot * 41 + 5;
      if (getBitField(bundle, s + 37, 4) != 5) continue;
      uint32_t v = getBitField(bundle, s + 13, 20);
      setBitField(bundle, (v - bundleNo) & 0xFFFFF, s + 13, 20);
    }
  }
}

void runDelta(uint8_t* data, int64_t size, int32_t channels) {
  putLe32(data + kVmGlobalAddress + kGlobalBlockPos, uint32_t(size));
  if (size >= kBufferedSizeLimit) return;
  int64_t src = 0;
  // Channels at or past the block size have no samples: stop there.
  for (int64_t c = 0; c < channels && c < size; c++) {
    uint8_t prev = 0;
    for (int64_t d = size + c; d < 2 * size; d += channels) {
      prev = uint8_t(prev - data[src++]);
      data[d] = prev;
    }
  }
}

// The neighbour that predicts an RGB byte: whichever of the left byte,
// the upper one and the upper-left one lies nearest to left + upper -
// upper-left, the left winning every tie and the upper one a tie with the
// upper-left. Selects, not branches: which one wins follows the image,
// which a branch predictor cannot learn.
inline uint32_t predictRgb(int32_t prev, int32_t u, int32_t ul) {
  const int32_t p = prev + u - ul;
  const int32_t pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - ul);
  const uint32_t upper = pb <= pc ? uint32_t(u) : uint32_t(ul);
  return (pa <= pb) & (pa <= pc) ? uint32_t(prev) : upper;
}

// RGB for the usual line width, a whole number of pixels of at least two:
// every byte's upper neighbours then belong to its own channel and to an
// earlier pixel, so the three channels can be restored side by side, a
// pixel at a time, with the same result as one channel after the other; the
// three prediction chains then overlap. Every position stays below 2 * size.
void runRgbByPixel(uint8_t* data, int64_t size, int64_t width) {
  uint8_t* const out = data + size;
  const int64_t pixels = size / 3;
  const uint8_t* src0 = data;
  const uint8_t* src1 = src0 + (size + 2) / 3;
  const uint8_t* src2 = src1 + (size + 1) / 3;
  uint8_t prev0 = 0, prev1 = 0, prev2 = 0;
  // Pixels before the first one with an upper neighbour (up = 3k - width >= 3).
  const int64_t flat = std::min(pixels, width / 3 + 1);
  int64_t k = 0;
  for (; k < flat; k++) {
    out[3 * k] = prev0 = uint8_t(prev0 - src0[k]);
    out[3 * k + 1] = prev1 = uint8_t(prev1 - src1[k]);
    out[3 * k + 2] = prev2 = uint8_t(prev2 - src2[k]);
  }
  for (; k < pixels; k++) {
    const uint8_t* up = out + 3 * k - width;
    out[3 * k] = prev0 = uint8_t(predictRgb(prev0, up[0], up[-3]) - src0[k]);
    out[3 * k + 1] = prev1 = uint8_t(predictRgb(prev1, up[1], up[-2]) - src1[k]);
    out[3 * k + 2] = prev2 = uint8_t(predictRgb(prev2, up[2], up[-1]) - src2[k]);
  }
  // A last partial pixel: channel 0, and 1 when two bytes are left.
  const uint8_t prevs[2] = {prev0, prev1};
  const uint8_t* srcs[2] = {src0, src1};
  for (int64_t i = 3 * pixels; i < size; i++) {
    const int64_t c = i - 3 * pixels;
    const int64_t up = i - width;
    const uint32_t predicted = up >= 3 ? predictRgb(prevs[c], out[up], out[up - 3]) : prevs[c];
    out[i] = uint8_t(predicted - srcs[c][pixels]);
  }
}

void runRgb(uint8_t* data, int64_t size, int32_t lineWidth, int32_t redPos) {
  putLe32(data + kVmGlobalAddress + kGlobalBlockPos, uint32_t(size));
  if (size >= kBufferedSizeLimit || size <= 0) return;
  if (lineWidth >= 6 && lineWidth % 3 == 0) {
    runRgbByPixel(data, size, lineWidth - 3);
  } else {
    // Positions are 32-bit values as in the machine: width and the upper
    // neighbour's position wrap rather than widen.
    const uint32_t width = uint32_t(lineWidth) - 3;
    // Neighbour reads are masked into the memory: a hostile line width could
    // otherwise point them anywhere. Valid widths only look back into the
    // already restored output.
    auto outAt = [&](int64_t i) -> uint8_t& { return data[uint64_t(size + i) & kVmMemoryMask]; };
    int64_t src = 0;
    for (int64_t c = 0; c < 3; c++) {
      uint8_t prev = 0;
      for (int64_t i = c; i < size; i += 3) {
        int32_t up = int32_t(uint32_t(i) - width);
        uint32_t predicted = up >= 3 ? predictRgb(prev, outAt(up), outAt(up - 3)) : prev;
        prev = uint8_t(predicted - data[src++]);
        outAt(i) = prev;
      }
    }
  }
  // A negative red position (never written by a valid stream) skips the
  // colour step rather than walking 2^31 masked positions.
  if (redPos < 0) return;
  uint8_t* const out = data + size;
  for (int64_t i = redPos; i < size - 2; i += 3) {
    uint8_t g = out[i + 1];
    out[i] = uint8_t(out[i] + g);
    out[i + 2] = uint8_t(out[i + 2] + g);
  }
}

void runAudio(uint8_t* data, int64_t size, int32_t channels) {
  putLe32(data + kVmGlobalAddress + kGlobalBlockPos, uint32_t(size));
  if (size >= kBufferedSizeLimit) return;
  uint8_t* out = data + size;
  int64_t src = 0;
  for (int64_t c = 0; c < channels && c < size; c++) {
    AudioPredictor predictor;
    for (int64_t i = c; i < size; i += channels) {
      uint32_t predicted = predictor.predict();
      uint8_t b = data[src++];
      uint8_t v = uint8_t(predicted - b);
      out[i] = v;
      predictor.update(b, v);
    }
  }
}

void runUpcase(uint8_t* data, int64_t size) {
  if (size >= kBufferedSizeLimit) return;
  int64_t src = 0, dst = size;
  while (src < size) {
    uint8_t b = data[src++];
    if (b == 2) {
      b = data[src++];  // may read data[size], the first result byte
      if (b != 2) b = uint8_t(b - 32);
    }
    data[dst++] = b;
  }
  putLe32(data + kVmGlobalAddress + kGlobalBlockLength, uint32_t(dst - size));
  putLe32(data + kVmGlobalAddress + kGlobalBlockPos, uint32_t(size));
}

}  // namespace

void runStandardFilter(uint32_t number, uint8_t* memory, const uint32_t* registers) {
  const int64_t size = int32_t(registers[4]);
  const uint32_t fileOffset = registers[6];
  switch (number) {
    case FilterE8: runE8(memory, size, fileOffset, false); break;
    case FilterE8E9: runE8(memory, size, fileOffset, true); break;
    case FilterItanium: runItanium(memory, size, fileOffset); break;
    case FilterDelta: runDelta(memory, size, int32_t(registers[0])); break;
    case FilterRgb: runRgb(memory, size, int32_t(registers[0]), int32_t(registers[1])); break;
    case FilterAudio: runAudio(memory, size, int32_t(registers[0])); break;
    case FilterUpcase: runUpcase(memory, size); break;
    default: break;
  }
}

}  // namespace bix
