// The archiver's side of the standard filters: choosing filters for a file,
// the forward transforms (the inverse of each decoder routine), the byte code
// we emit for them, and filter definitions in the form the decoder reads.
//
// How the LZ or PPMd encoder uses it, per stream (one FilterDefinitionWriter
// per stream, kept across solid entries, reset at a non-solid start):
//   auto blocks = chooseFilters(data, size);
//   FilteredStream f = applyFilters(data, size, blocks, writer);
//   compress f.data; when the encoder's position in f.data reaches
//   f.definitions[k].position (before coding the byte there), emit main symbol
//   257 followed by each byte of f.definitions[k].record as an 8-bit field (or,
//   in a PPMd block, the escape, 3, then each byte as one symbol). No match
//   may run across a definition position: the decoder places the block
//   relative to its write position at the moment it reads the definition.
// The decoder filters each block when it flushes it and writes the original
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/filter_standard.h"

namespace bix {

struct FilterParams {
  StandardFilter filter = FilterNone;
  uint32_t channels = 0;  // r0: channels (Delta, Audio) or line width in bytes (RGB)
  uint32_t redPos = 0;    // r1, RGB: offset of the first pixel in the block
};

// One block of the source file to filter.
struct FilterBlock {
  FilterParams params;
  uint64_t offset = 0;  // in the source file
  uint32_t length = 0;  // source bytes
};

// The byte code emitted for a standard filter (recognised by the decoder by
// its length and CRC-32). Empty for FilterNone.
std::vector<uint8_t> standardFilterCode(StandardFilter filter);

// Forward transform of one block that starts at fileOffset in the source:
// out receives the bytes the decoder's routine turns back into in[0..size).
// False when the block cannot be filtered exactly (too large, parameters the
// decoder cannot restore from, or offsets where the E8 mapping is not
// invertible); the block must then be stored unfiltered.
bool forwardFilter(const FilterParams& params, const uint8_t* in, size_t size,
                   uint32_t fileOffset, std::vector<uint8_t>& out);

// Detectors: 24-bit BMP (RGB, or Delta for padded rows), 32-bit BMP (Delta),
// PCM WAV (Audio), x86 executables and E8-dense data (E8E9). Blocks are
// sorted, disjoint and within the size limits of their filter.
std::vector<FilterBlock> chooseFilters(const uint8_t* data, size_t size);

// Writes filter definitions and mirrors the decoder's filter table (numbers
// per filter, last number, remembered block lengths).
class FilterDefinitionWriter {
 public:
  void reset();  // non-solid start: the decoder clears its table too
  // The record behind symbol 257: flags, length byte(s), body. blockOffset is
  // the distance from the decoder's current write position to the block.
  std::vector<uint8_t> define(const FilterParams& params, uint32_t blockOffset,
                              uint32_t blockLength);

 private:
  std::vector<StandardFilter> numbers_;  // filter number -> filter
  std::vector<uint32_t> lengths_;        // last block length per number
  uint32_t last_ = 0;
};

struct FilteredStream {
  struct Definition {
    uint64_t position;            // in data: emit before coding this byte
    std::vector<uint8_t> record;  // flags, length, body
  };
  std::vector<uint8_t> data;  // the source with every accepted block transformed
  std::vector<Definition> definitions;
};

// Applies the blocks that forwardFilter accepts (the others stay plain) and
// writes their definitions with start offset 0 at each block's position.
FilteredStream applyFilters(const uint8_t* data, size_t size, const std::vector<FilterBlock>& blocks,
                            FilterDefinitionWriter& writer);

}  // namespace bix
