// Decoder of unpack method 29 (also accepted as 36): LZ blocks with Huffman
// coding and PPMd blocks writing into one 4 MB window, with filters applied
// to window ranges when the window is flushed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/decode_result.h"
#include "unpack/filter_scheduler.h"
#include "unpack/huffman.h"
#include "unpack/lz_format.h"
#include "unpack/ppm_model.h"
#include "unpack/unpack_io.h"

namespace bix {

class LzDecoder {
 public:
  explicit LzDecoder(UnpackIO* io);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (once) and resets as for a non-solid entry.
  // False when the memory cannot be had; the caller reports it.
  bool setWindow();

  // Runs standard filters ahead of the window flush (null: never; not owned).
  void setFilterAhead(FilterAhead* ahead) { filters_.setAhead(ahead); }

  // Unpacked size of the entry; the caller sets it before each decode.
  uint64_t expectedSize = 0;

  // Decodes one entry of unpack version 29 or 36 (others: Damaged, nothing
  // written). solid: continue the window, tables, distances and models of
  // the previous entry. Whatever the result, the bytes decoded before the
  // decoder stopped have been written; the caller passes the result to
  // reportDecodeResult.
  DecodeResult decode(int version, bool solid);

  // Bytes produced for the current entry so far (may pass expectedSize).
  uint64_t writtenSize() const { return writtenSize_; }

  // Work counters for tests that check degenerate streams cost linear work:
  // input bytes read or moved by refills, block headers read, and the
  // filter scheduler and PPMd model (over the decoder's life).
  uint64_t inputBytesHandled() const { return inputBytesHandled_; }
  uint64_t blockHeaders() const { return blockHeaders_; }
  const FilterScheduler& filters() const { return filters_; }
  const PpmModel& ppm() const { return ppm_; }

  // Byte input of the PPMd range decoder: the next whole byte of the packed
  // stream, refilling the buffer when fewer than 30 bytes remain. A position
  // run past the buffer (damaged data) reads as zero.
  uint8_t nextByte();

 private:
  // Every step below returns Ok to go on; the entry's end marker sets
  // entryEnded_ (with Ok), anything else stops the decoding.

  // --- LZ core (lz_decoder.cpp) ---
  void startEntry(bool solid);
  DecodeResult decodeEntry(bool solid);
  DecodeResult refillInput();
  DecodeResult readBlockHeader();
  DecodeResult readTables();
  DecodeResult handleBlockEnd();
  // Decodes LZ items while the input look-ahead and the window margin last.
  DecodeResult decodeLzItems();
  void copyMatch(uint32_t length, uint32_t distance);
  // The usual match, inline: see the definition.
  inline void copyMatchFast(uint32_t length, uint32_t distance);
  uint32_t freeBytes() const {
    return flushedPos_ == windowPos_ ? lz::kWindowSize : (flushedPos_ - windowPos_) & lz::kWindowMask;
  }

  // --- Hand-off points (lz_decoder_handoff.cpp): PPMd blocks and filters ---
  // A block header whose first bit is 1: reads the PPMd block header from
  // the byte at `input_.position` on (may set ppmEscape_).
  DecodeResult startPpmBlock();
  // A run of literals or one control of a PPMd block.
  DecodeResult decodePpmItem();
  // Symbol 257 of an LZ block: a filter definition.
  DecodeResult readFilterLz();
  // Escape 3 of a PPMd block: a filter definition.
  DecodeResult readFilterPpm();
  // Writes the window from flushedPos_ up to windowPos_ through the filter
  // scheduler, which applies due filters to their ranges and cuts the output
  // at expectedSize; sets flushedPos_ = windowPos_ (or to the start of a
  // block that is not complete yet).
  void flushWindow();

  BitReader input_;
  UnpackIO* io_;
  PpmModel ppm_;
  FilterScheduler filters_;
  int32_t ppmEscape_ = lz::kDefaultPpmEscape;
  bool entryEnded_ = false;

  bool tablesRead_ = false;
  HuffTable mainTable_, distTable_, lowDistTable_, repLenTable_, codeLenTable_;
  lz::DistanceState distances_;
  uint32_t windowPos_ = 0;
  uint32_t flushedPos_ = 0;
  int32_t readTop_ = 0;
  int32_t readBorder_ = 0;
  uint8_t oldLengths_[lz::kTableSize] = {};
  int blockType_ = 0;  // 0 LZ, 1 PPMd
  uint8_t* window_ = nullptr;
  uint64_t writtenSize_ = 0;
  uint64_t inputBytesHandled_ = 0;
  uint64_t blockHeaders_ = 0;
  uint32_t prevLowDistance_ = 0;
  int32_t lowDistanceRepeats_ = 0;
  // Window bytes [0, dirtyTop_) may hold data of an earlier run; they are
  // zeroed at a non-solid start so that a damaged match reaching before the
  // first byte of an entry reads zeros, not another entry's data.
  uint32_t dirtyTop_ = 0;
};

}  // namespace bix
