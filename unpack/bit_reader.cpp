/*
 * Rewinds the reader and fills its buffer from memory.
 */
#include "unpack/bit_reader.h"

namespace bix {

void BitReader::loadBytes(const uint8_t* data, size_t size) {
  reset();
  size_t count = size < size_t(kBufferSize) ? size : size_t(kBufferSize);
  if (count > 0) std::memcpy(buffer_, data, count);
  // The spare bytes are zeroed as well.
  std::memset(buffer_ + count, 0, sizeof buffer_ - count);
}

}  // namespace bix
