// Test data for the archiver's encoders, made here from a seed: text,
// x86-like code, smooth signals and noise, and filter blocks over them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "pack/filter_encoder.h"

namespace bix {
namespace packtest {

using Bytes = std::vector<uint8_t>;

// English-like text from a small vocabulary, with capitals and line breaks.
inline Bytes makeText(size_t size, uint32_t seed) {
  static const char* kWords[] = {"the", "filter", "window", "block", "model", "order", "escape", "Table",
                                 "match", "length", "Distance", "stream", "entry", "solid", "of", "and",
                                 "a", "to", "is", "in", "symbol", "range", "coder", "context", "Memory"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rng() % 11 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

// x86-like code: short instruction-ish byte runs with calls and jumps to a
// few hundred targets, given as relative offsets.
inline Bytes makeCode(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> targets(300);
  for (auto& t : targets) t = rng() % uint32_t(size);
  static const uint8_t kOps[][3] = {{0x8B, 0x45, 0x08}, {0x89, 0x04, 0x24}, {0x83, 0xC4, 0x10}, {0x55, 0x89, 0xE5}};
  Bytes out;
  while (out.size() + 5 < size) {
    if (rng() % 3 == 0) {
      uint8_t op = rng() % 4 == 0 ? 0xE9 : 0xE8;
      uint32_t rel = targets[rng() % targets.size()] - uint32_t(out.size() + 5);
      out.push_back(op);
      for (int k = 0; k < 4; ++k) out.push_back(uint8_t(rel >> (8 * k)));
    } else {
      const uint8_t* o = kOps[rng() % 4];
      out.insert(out.end(), o, o + 3);
    }
  }
  out.resize(size, 0x90);
  return out;
}

// A smooth signal sampled into `channels` interleaved bytes per frame.
inline Bytes makeSignal(size_t size, uint32_t channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    size_t frame = i / channels, c = i % channels;
    out[i] = uint8_t(128 + 60 * std::sin(double(frame) * (0.01 + 0.003 * double(c))) + rng() % 5);
  }
  return out;
}

inline Bytes makeRandom(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Zeros, noise, more zeros, and the noise again: the last `noise` bytes
// repeat those `noise + gap` bytes before them, and nothing else in the
// data resembles them.
inline Bytes makeLateRepeat(size_t zeros, size_t noise, size_t gap, uint32_t seed) {
  Bytes repeated = makeRandom(noise, seed);
  return concat({Bytes(zeros), repeated, Bytes(gap), repeated});
}

// A filter block for the encoder: `length` bytes from `offset` on.
inline FilterBlock filterBlock(StandardFilter filter, uint32_t channels, size_t offset, size_t length) {
  FilterBlock b;
  b.params.filter = filter;
  b.params.channels = channels;
  b.offset = offset;
  b.length = uint32_t(length);
  return b;
}

}  // namespace packtest
}  // namespace bix
