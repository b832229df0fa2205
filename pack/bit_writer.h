// MSB-first bit output: the mirror of the decoders' bit input.
#pragma once

#include <cstdint>
#include <vector>

namespace bix {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // The low n bits of value, most significant first; n = 0..32.
  void putBits(uint32_t value, int n) {
    for (int chunk; n > 0; n -= chunk) {
      chunk = n > 24 ? 24 : n;
      uint32_t part = (value >> (n - chunk)) & ((1u << chunk) - 1);
      acc_ = (acc_ << chunk) | part;
      count_ += chunk;
      while (count_ >= 8) {
        count_ -= 8;
        out_.push_back(uint8_t(acc_ >> count_));
      }
      acc_ &= (uint64_t(1) << count_) - 1;
    }
  }

  // Pads with zero bits to the next byte boundary.
  void alignToByte() {
    if (count_ > 0) putBits(0, 8 - count_);
  }

  // Bits written so far, padding included.
  uint64_t bitCount() const { return uint64_t(out_.size()) * 8 + count_; }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int count_ = 0;  // pending bits in acc_, < 8 between calls
};

}  // namespace bix
