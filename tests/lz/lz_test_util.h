// Shared helpers of the LZ tests: memory I/O for the decoder, a small
// independent bit writer for hand-built streams, and a test corpus.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace lztest {

// Feeds packed bytes in chunks of at most chunk bytes (0: as asked) and
// collects the output.
class MemoryIO : public bix::UnpackIO {
 public:
  std::vector<uint8_t> packed;
  size_t readAt = 0;
  size_t chunk = 0;
  std::vector<uint8_t> output;
  std::vector<int> requests;

  int readPacked(uint8_t* buffer, int count) override {
    requests.push_back(count);
    size_t n = std::min(packed.size() - readAt, size_t(count));
    if (chunk != 0) n = std::min(n, chunk);
    if (n > 0) std::memcpy(buffer, packed.data() + readAt, n);
    readAt += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* data, size_t size) override { output.insert(output.end(), data, data + size); }

  void setEntry(const std::vector<uint8_t>& p) {
    packed = p;
    readAt = 0;
    output.clear();
  }
};

// Decodes one entry with a decoder that may carry state from earlier ones.
inline std::vector<uint8_t> decodeEntry(bix::LzDecoder& dec, MemoryIO& io, const std::vector<uint8_t>& packed,
                                        uint64_t size, bool solid, bix::DecodeResult* result = nullptr) {
  io.setEntry(packed);
  dec.expectedSize = size;
  bix::DecodeResult r = dec.decode(29, solid);
  if (result != nullptr) *result = r;
  return io.output;
}

// MSB-first bit writer of the tests, independent of the archiver's.
class Bits {
 public:
  std::vector<uint8_t> bytes;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  void align() { used_ = 0; }

 private:
  int used_ = 0;
};

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace lztest
