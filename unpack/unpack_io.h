// How a decoder meets the data path: packed bytes in, unpacked bytes out.
//
// The data path's PackedDataIO (archive/packed_data_io.h) implements this
// (reading across volumes, decrypting, counting and checksumming); tests and
// fuzzers implement it over memory. Called once per buffer refill and per
// window flush, never per byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

class UnpackIO {
 public:
  // Places up to count packed bytes (the decoders ask for multiples of 16) in
  // buffer. Returns the number placed, 0 when the packed data is exhausted,
  // -1 when it cannot go on (archive closed, volume switch failed).
  virtual int readPacked(uint8_t* buffer, int count) = 0;

  // Hands on size unpacked bytes.
  virtual void writeUnpacked(const uint8_t* data, size_t size) = 0;

 protected:
  ~UnpackIO() = default;
};

}  // namespace bix
