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

#ifdef __SSE2__
// One step of the RGB chain for the pixels in lanes 0..2 (and 4..6): a, the
// left pixel, becomes the restored one. Which neighbour predicts depends on
// the left byte a only through where a lies against values taken from the
// upper bytes u and ul alone. With y = u - ul and far = ul - 2y: a itself
// wins at or outside min(u, far) and max(u, far); inside, u wins a tie with
// ul, and u is nearer when 2a >= 2ul - y for y > 0, 2a <= 2ul - y for y < 0
// (y = 0 leaves nothing inside). The chain from one pixel to the next is
// then a few compares and selects.
inline __m128i restoreRgbPixels(__m128i a, __m128i u, __m128i ul, __m128i coded) {
  const __m128i zero = _mm_setzero_si128(), low8 = _mm_set1_epi16(0xFF);
  const __m128i y = _mm_sub_epi16(u, ul), far = _mm_sub_epi16(_mm_sub_epi16(ul, y), y);
  const __m128i lo = _mm_min_epi16(u, far), hi = _mm_max_epi16(u, far);
  const __m128i yPositive = _mm_cmpgt_epi16(y, zero);
  // 2ul - y, less 1 for y > 0: then "ul nearer" is 2a > split for y <= 0,
  // and its negation for y > 0.
  const __m128i split = _mm_add_epi16(_mm_add_epi16(far, u), yPositive);
  // The candidates, already less the coded byte.
  const __m128i aOut = _mm_and_si128(_mm_sub_epi16(a, coded), low8);
  const __m128i uOut = _mm_and_si128(_mm_sub_epi16(u, coded), low8);
  const __m128i ulOut = _mm_and_si128(_mm_sub_epi16(ul, coded), low8);
  const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, lo), _mm_cmpgt_epi16(hi, a));
  const __m128i takeUl = _mm_xor_si128(_mm_cmpgt_epi16(_mm_add_epi16(a, a), split), yPositive);
  const __m128i upper = _mm_xor_si128(uOut, _mm_and_si128(_mm_xor_si128(uOut, ulOut), takeUl));
  return _mm_xor_si128(aOut, _mm_and_si128(_mm_xor_si128(aOut, upper), inside));
}

// The restored pixel k's neighbours: ul in lanes 0..2, u in lanes 3..5 (u
// lies 3 bytes behind ul).
inline __m128i rgbAbove(const uint8_t* out, int64_t width, int64_t k) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + 3 * k - width - 3)),
                           _mm_setzero_si128());
}

// The coded bytes of pixel k in lanes 0..2.
inline __m128i rgbCoded(const uint8_t* src0, const uint8_t* src1, const uint8_t* src2, int64_t k) {
  return _mm_insert_epi16(_mm_cvtsi32_si128(int(src0[k] | uint32_t(src1[k]) << 16)), src2[k], 2);
}

// Stores the pixel in bytes 0..2 of v as 4 bytes, the fourth rewritten by
// the next pixel.
inline void storeRgbPixel(uint8_t* at, __m128i v) {
  const int restored = _mm_cvtsi128_si32(v);
  std::memcpy(at, &restored, 4);
}

// RGB pixels first..end-1, the three channels side by side in 16-bit lanes
// 0..2; returns the last pixel restored. end must lie before the last pixel
// of the block.
__m128i runRgbLanes(uint8_t* out, const uint8_t* src0, const uint8_t* src1, const uint8_t* src2, int64_t width,
                    int64_t first, int64_t end, __m128i a) {
  for (int64_t k = first; k < end; k++) {
    const __m128i above = rgbAbove(out, width, k);
    a = restoreRgbPixels(a, _mm_srli_si128(above, 6), above, rgbCoded(src0, src1, src2, k));
    storeRgbPixel(out + 3 * k, _mm_packus_epi16(a, a));
  }
  return a;
}

#ifndef BIX_SMALL_FILTERS
// Restores again a run of `length` pixels that was restored from a guess at
// the pixel before it, now from the real one, left, up to where each
// channel meets the value restored from the guess: from there on its chain
// is the same. Returns the run's last pixel (`guessed` when all three meet).
// The first pixel is restored again whatever it holds: the run before may
// have overwritten its first byte.
__m128i redoRgbRun(uint8_t* out, const uint8_t* src0, const uint8_t* src1, const uint8_t* src2, int64_t width,
                   int64_t first, int64_t length, __m128i left, __m128i guessed) {
  // Each store overwrites the next pixel's first byte: that pixel is read
  // before.
  __m128i a = left;
  uint32_t next = 0;
  int converged = 0;
  for (int64_t k = first; k < first + length; k++) {
    const __m128i above = rgbAbove(out, width, k);
    a = restoreRgbPixels(a, _mm_srli_si128(above, 6), above, rgbCoded(src0, src1, src2, k));
    const __m128i bytes = _mm_packus_epi16(a, a);
    if (k > first) {
      converged |= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_cvtsi32_si128(int(next)))) & 7;
      if (converged == 7) {
        std::memcpy(out + 3 * k, &next, 3);
        return guessed;
      }
    }
    std::memcpy(&next, out + 3 * (k + 1), 4);
    storeRgbPixel(out + 3 * k, bytes);
  }
  return a;
}

// Upper neighbours are read this many pixels after they were stored at
// least: a load that spans stores still on their way to the cache waits for
// them, and the wait would hold up every run in the vector.
constexpr int64_t kRgbStoreDistance = 16;
constexpr int64_t kMinRgbRun = 32;

// The longest run for runRgbRuns on lines of width + 3 bytes (0: too short).
// Pixel k's upper neighbours are pixels k - w and k - w + 1, w the line's
// pixels: for each run they must lie before the first run, or in a run
// before at least kRgbStoreDistance pixels behind, so three runs span at
// most w - 1 - kRgbStoreDistance pixels.
int64_t rgbRunLength(int64_t width) {
  const int64_t length = (width / 3 - kRgbStoreDistance) / 3;
  return length >= kMinRgbRun ? length : 0;
}

// Four runs of `length` pixels from first on, side by side, two to a
// vector (lanes 0..2 and 4..6), so that four prediction chains overlap: the
// first run goes on from the pixel left, each other one from a guess at the
// pixel before it, and is then done again from the real one (redoRgbRun),
// which is usually a few pixels' work. Returns the last run's last pixel.
__m128i runRgbRuns(uint8_t* out, const uint8_t* src0, const uint8_t* src1, const uint8_t* src2, int64_t width,
                   int64_t first, int64_t length, __m128i left) {
  // The guesses: a run's upper-left neighbour.
  const int64_t run1 = first + length, run2 = run1 + length, run3 = run2 + length;
  __m128i runs01 = _mm_unpacklo_epi64(left, rgbAbove(out, width, run1));
  __m128i runs23 = _mm_unpacklo_epi64(rgbAbove(out, width, run2), rgbAbove(out, width, run3));
  auto step = [&](__m128i& lanes, int64_t k0, int64_t k1) {
    const __m128i above0 = rgbAbove(out, width, k0), above1 = rgbAbove(out, width, k1);
    const __m128i ul = _mm_unpacklo_epi64(above0, above1);
    const __m128i u = _mm_unpacklo_epi64(_mm_srli_si128(above0, 6), _mm_srli_si128(above1, 6));
    const __m128i coded = _mm_unpacklo_epi64(rgbCoded(src0, src1, src2, k0), rgbCoded(src0, src1, src2, k1));
    lanes = restoreRgbPixels(lanes, u, ul, coded);
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    storeRgbPixel(out + 3 * k1, _mm_srli_si128(bytes, 4));
    storeRgbPixel(out + 3 * k0, bytes);
  };
  for (int64_t k = first; k < first + length; k++) {
    step(runs01, k, k + length);
    step(runs23, k + 2 * length, k + 3 * length);
  }
  __m128i last = redoRgbRun(out, src0, src1, src2, width, run1, length, runs01, _mm_srli_si128(runs01, 8));
  last = redoRgbRun(out, src0, src1, src2, width, run2, length, last, runs23);
  return redoRgbRun(out, src0, src1, src2, width, run3, length, last, _mm_srli_si128(runs23, 8));
}
#endif  // BIX_SMALL_FILTERS
#endif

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
#ifdef __SSE2__
  // All but the last pixel in one vector (their stores run 1 byte into the
  // next pixel).
  if (k + 1 < pixels) {
    __m128i left = _mm_setr_epi16(prev0, prev1, prev2, 0, 0, 0, 0, 0);
    const int64_t end = pixels - 1;
#ifndef BIX_SMALL_FILTERS
    // Lines of enough pixels go four runs at a time.
    if (const int64_t run = rgbRunLength(width))
      for (; k + 4 * run <= end; k += 4 * run) left = runRgbRuns(out, src0, src1, src2, width, k, run, left);
#endif
    left = runRgbLanes(out, src0, src1, src2, width, k, end, left);
    prev0 = uint8_t(_mm_extract_epi16(left, 0));
    prev1 = uint8_t(_mm_extract_epi16(left, 1));
    prev2 = uint8_t(_mm_extract_epi16(left, 2));
    k = pixels - 1;
  }
#endif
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
  int64_t i = redPos;
#if defined(__SSE2__) && !defined(BIX_SMALL_FILTERS)
  // Sixteen pixels at a time, in three vectors: the green bytes, moved a
  // byte up and a byte down, land on the blue and the red ones. Only the
  // middle vector has green bytes at its ends (16 and 31).
  const __m128i green0 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const __m128i green1 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
  const __m128i green2 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
  auto spread = [](__m128i g) { return _mm_or_si128(_mm_slli_si128(g, 1), _mm_srli_si128(g, 1)); };
  for (; i + 48 <= size; i += 48) {
    __m128i* const at = reinterpret_cast<__m128i*>(out + i);
    const __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1), v2 = _mm_loadu_si128(at + 2);
    const __m128i g0 = _mm_and_si128(v0, green0), g1 = _mm_and_si128(v1, green1), g2 = _mm_and_si128(v2, green2);
    _mm_storeu_si128(at, _mm_add_epi8(v0, _mm_or_si128(spread(g0), _mm_slli_si128(g1, 15))));
    _mm_storeu_si128(at + 1, _mm_add_epi8(v1, spread(g1)));
    _mm_storeu_si128(at + 2, _mm_add_epi8(v2, _mm_or_si128(spread(g2), _mm_srli_si128(g1, 15))));
  }
#endif
  for (; i < size - 2; i += 3) {
    uint8_t g = out[i + 1];
    out[i] = uint8_t(out[i] + g);
    out[i + 2] = uint8_t(out[i + 2] + g);
  }
}

#ifdef __SSE2__
// Audio, eight channels at a time: the channels do not depend on one
// another, so a row of samples (one per channel) goes through the predictor
// together, one 16-bit lane per channel. Sixteen bits hold everything that
// matters: the prediction keeps bits 3..10 of its sum, which wrap-around in
// 16 bits leaves exact; a term of the error sums is at most 1024 + 255 and
// at most 32 of them add up before the sums start again (under 65536).
// Lane l's coded bytes lie together at coded[l], counts[l] of them (the
// first lanes may have one more); the restored bytes of a row lie together
// in the output, from channel `first` on.
void runAudioLanes(uint8_t* out, int64_t size, int64_t channels, int64_t first, int lanes,
                   const uint8_t* const coded[8], const int64_t counts[8]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i prevByte = zero, prevDelta = zero, d1 = zero, d2 = zero;
  __m128i weight[3] = {zero, zero, zero};
  __m128i k12x32 = zero, k2x32 = zero, k3x32 = zero;  // k1 + k2, k2 and k3 times 32
  __m128i dif[7] = {zero, zero, zero, zero, zero, zero, zero};
  for (int64_t r = 0; r < counts[0]; r++) {
    uint64_t row = 0;
    for (int l = 0; l < lanes; l++)
      if (r < counts[l]) row |= uint64_t(coded[l][r]) << (8 * l);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&row)), zero);

    // The new delta is the signed byte (sum >> 3) - prevByte - b, where the
    // sum is 8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3 with the d's moved
    // on: only (k1 + k2) * prevDelta waits for the row before. With the
    // weights times 32, bits 8..15 of a lane hold that byte.
    const __m128i known = _mm_sub_epi16(_mm_sub_epi16(_mm_mullo_epi16(k3x32, d2), _mm_mullo_epi16(k2x32, d1)),
                                        _mm_slli_epi16(b, 8));
    const __m128i delta = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(k12x32, prevDelta), known), 8);
    const __m128i d[3] = {prevDelta, _mm_sub_epi16(prevDelta, d1), d2};
    d1 = d[0];
    d2 = d[1];
    prevDelta = delta;
    prevByte = _mm_and_si128(_mm_add_epi16(prevByte, delta), _mm_set1_epi16(0xFF));

    // Past the row's own bytes, a whole-row store writes only bytes of
    // later rows, written again then.
    uint8_t* const at = out + r * channels + first;
    const __m128i bytes = _mm_packus_epi16(prevByte, prevByte);
    if (channels <= 8 && r * channels + 8 <= size) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
    } else {
      uint64_t restored;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&restored), bytes);
      for (int l = 0; l < lanes && r < counts[l]; l++, restored >>= 8) at[l] = uint8_t(restored);
    }

    // The error sums: |e|, |e - d1|, |e + d1|, .. |e + d3| for the coded
    // byte e, signed, times 8.
    const __m128i e = _mm_srai_epi16(_mm_slli_epi16(b, 8), 5);
    const auto absolute = [](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); };
    dif[0] = _mm_add_epi16(dif[0], absolute(e));
    for (int k = 0; k < 3; k++) {
      dif[2 * k + 1] = _mm_add_epi16(dif[2 * k + 1], absolute(_mm_sub_epi16(e, d[k])));
      dif[2 * k + 2] = _mm_add_epi16(dif[2 * k + 2], absolute(_mm_add_epi16(e, d[k])));
    }
    if ((r & 31) != 0) continue;

    // Each lane's smallest sum, the first on ties, compared unsigned
    // (biased into signed order), picks the step of a weight: sum 2k + 1
    // lowers weight k, sum 2k + 2 raises it. A mask lane is -1 where the
    // step applies: adding it steps down, subtracting it up.
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    __m128i best = _mm_xor_si128(dif[0], bias), index = zero;
    for (int k = 1; k < 7; k++) {
      const __m128i x = _mm_xor_si128(dif[k], bias);
      const __m128i less = _mm_cmplt_epi16(x, best);
      best = _mm_min_epi16(best, x);
      index = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi16(int16_t(k))), _mm_andnot_si128(less, index));
      dif[k] = zero;
    }
    dif[0] = zero;
    for (int k = 0; k < 3; k++) {
      const __m128i lower = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(int16_t(2 * k + 1))),
                                          _mm_cmpgt_epi16(weight[k], _mm_set1_epi16(-17)));
      const __m128i raise = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(int16_t(2 * k + 2))),
                                          _mm_cmplt_epi16(weight[k], _mm_set1_epi16(16)));
      weight[k] = _mm_sub_epi16(_mm_add_epi16(weight[k], lower), raise);
    }
    k12x32 = _mm_slli_epi16(_mm_add_epi16(weight[0], weight[1]), 5);
    k2x32 = _mm_slli_epi16(weight[1], 5);
    k3x32 = _mm_slli_epi16(weight[2], 5);
  }
}
#endif

void runAudio(uint8_t* data, int64_t size, int32_t channels) {
  putLe32(data + kVmGlobalAddress + kGlobalBlockPos, uint32_t(size));
  if (size >= kBufferedSizeLimit) return;
  uint8_t* out = data + size;
#ifdef __SSE2__
  if (channels <= 0) return;
  // Channel c has a sample in each whole row and, below `rest`, one in the
  // last partial row; channels at or past the block size have none.
  const int64_t rows = size / channels, rest = size % channels;
  const int64_t used = std::min<int64_t>(channels, size);
  for (int64_t first = 0; first < used; first += 8) {
    const int lanes = int(std::min<int64_t>(8, used - first));
    const uint8_t* coded[8] = {};
    int64_t counts[8] = {};
    for (int l = 0; l < lanes; l++) {
      const int64_t c = first + l;
      counts[l] = rows + (c < rest ? 1 : 0);
      coded[l] = data + c * rows + std::min(c, rest);
    }
    runAudioLanes(out, size, channels, first, lanes, coded, counts);
  }
#else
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
#endif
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
