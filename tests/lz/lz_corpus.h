// Generated test inputs of the kinds an archiver meets.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lztest {

// Builds exactly size bytes of space-separated words from a fixed list of 32; std::mt19937 is
// deterministic, so the same seed always gives the same text.
inline std::vector<uint8_t> makeText(size_t size, uint32_t seed) {
  static const char* words[] = {"the", "of", "and", "to", "in", "archive", "window", "decoder", "table",
                                "symbol", "length", "distance", "block", "entry", "solid", "filter",
                                "output", "input", "buffer", "match", "literal", "header", "format",
                                "a", "is", "that", "for", "it", "with", "as", "was", "on"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    // Zipf-like: low word indexes far more often.
    uint32_t r = rng() % 1000;
    // Half of the draws (r below 500) pick among words 0..7, the next 30% among words 8..19, and
    // the rest among all 32. For example, r = 623 gives 8 + 623 % 12 = 19, which is "match".
    size_t w = r < 500 ? r % 8 : r < 800 ? 8 + r % 12 : r % 32;
    s += words[w];
    // About one word in eleven ends a line with a period, and about one in 97 is followed by a
    // number below 100000.
    s += (rng() % 11 == 0) ? ".\n" : " ";
    if (rng() % 97 == 0) s += std::to_string(rng() % 100000);
  }
  // Truncation may cut the last word, so the length is always exact.
  s.resize(size);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// x86-like code: prologues, moves, relative calls with growing targets.
inline std::vector<uint8_t> makeCode(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < size) {
    switch (rng() % 6) {
      case 0: v.insert(v.end(), {0x55, 0x89, 0xE5, 0x83, 0xEC, uint8_t(rng() % 64)}); break;
      case 1: {
        // The target is a multiple of 16 below 65536 taken relative to the current offset. The
        // same absolute targets therefore recur, while their stored 4-byte fields, written low
        // byte first, differ.
        uint32_t target = uint32_t(rng() % 4096) * 16 - uint32_t(v.size());
        v.push_back(0xE8);
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(target >> (8 * i)));
        break;
      }
      case 2: v.insert(v.end(), {0x8B, 0x45, uint8_t(0xF8 - 4 * (rng() % 4))}); break;
      case 3: v.insert(v.end(), {0xC9, 0xC3}); break;
      case 4: v.insert(v.end(), {0x89, uint8_t(0x40 + rng() % 64), uint8_t(rng() % 32)}); break;
      default: v.push_back(uint8_t(rng() % 256)); break;
    }
  }
  // A cut may end the output inside an instruction.
  v.resize(size);
  return v;
}

// 24-bit rows of a smooth picture with a little noise.
inline std::vector<uint8_t> makeImage(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  // Rows of 320 three-byte pixels. The value grows with x times the channel number (1..3) and with
  // twice y, plus noise of 0..3, wrapping at 256. For example, i = 963 gives x = 1, y = 1 and c =
  // 0, so the value is 3 plus noise.
  const size_t row = 3 * 320;
  for (size_t i = 0; i < size; ++i) {
    size_t x = (i % row) / 3, y = i / row, c = i % 3;
    v[i] = uint8_t((x * (c + 1) + y * 2 + (rng() % 4)) & 0xFF);
  }
  return v;
}

inline std::vector<uint8_t> makeRandom(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Runs of 1..5000 copies of the value 0, 1 or 2; the resize trims the last run.
inline std::vector<uint8_t> makeRuns(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < size) v.insert(v.end(), 1 + rng() % 5000, uint8_t(rng() % 3));
  v.resize(size);
  return v;
}

// Larger than the window, with repeats from just inside its reach.
inline std::vector<uint8_t> makeBeyondWindow(uint32_t seed) {
  std::vector<uint8_t> v = makeRandom(600000, seed);
  std::vector<uint8_t> text = makeText(3500000, seed + 1);
  v.insert(v.end(), text.begin(), text.end());
  v.insert(v.end(), v.begin(), v.begin() + 400000);  // about 4.1 MB back: beyond reach
  // This copy starts at offset 4,500,000 and reads from 600,000, so every match lies 3,900,000
  // bytes back. The copy before it starts 4,100,000 bytes back.
  v.insert(v.end(), v.begin() + 600000, v.begin() + 700000);  // just within reach
  return v;
}

}  // namespace lztest
