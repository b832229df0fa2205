// The archiver's LZ compressor for unpack method 29: matches over the full
// 4 MB window (hash chains with greedy or lazy parsing for levels 1..4, a
// binary tree with a price-based parse for level 5), repeat and short
// distances, the low-distance code, and Huffman tables rebuilt per block. Solid streams continue the window, distances and tables across
// entries exactly as the decoder keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bix {

class LzEncoder {
 public:
  // level 1 (fast, greedy) .. 5 (strongest); values outside are clamped.
  explicit LzEncoder(int level);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Appends the packed stream of one entry to out. solidContinue: the entry
  // continues the previous one (decode it with solid = true); otherwise
  // everything starts afresh. The first entry is never solid.
  void encode(const uint8_t* data, size_t size, bool solidContinue, std::vector<uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bix
