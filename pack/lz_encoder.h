// The archiver's LZ compressor for unpack method 29: matches over the full
// 4 MB window (hash chains with greedy or lazy parsing for levels 1..4, a
// binary tree with a price-based parse for level 5), repeat and short
// distances, the low-distance code, and Huffman tables rebuilt per block.
// Solid streams continue the window, distances and tables across entries
// exactly as the decoder keeps them. Through encodePiece it also codes the
// LZ parts of streams that mix LZ and PPMd blocks and carry filter
// definitions (pack/stream_encoder.h puts them together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bix {

class WorkPool;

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

  // ---- Pieces of a stream that mixes LZ and PPMd blocks (see pack/stream_encoder.h) ----

  // A filter definition: main symbol 257 and the record's bytes, coded before
  // the byte at `position` of the piece. Matches never run across it.
  struct FilterMark {
    size_t position;
    const std::vector<uint8_t>* record;
  };
  enum class PieceEnd {
    Block,           // symbol 256 + "new tables follow": another block header (LZ or PPMd) comes next
    Entry,           // the entry ends; the next solid entry starts with a block header
    EntryMayKeep,    // the entry ends; the encoder may leave its tables for the next solid entry
  };
  // Forgets everything: a non-solid start. What follows is packed exactly as
  // by a new encoder. expectedSize: the bytes the stream will hold, PPMd
  // blocks' included (0: unknown; the match tables then grow with it).
  void startStream(uint64_t expectedSize = 0);
  // Threads for the strongest level's match finding (null: none); the
  // packed bytes are the same with any number. Not owned.
  void setPool(WorkPool* pool);
  // Codes one piece. headerExpected: the decoder reads a block header first
  // (start of a stream, after "new tables follow", after a PPMd block);
  // otherwise a solid entry goes on in the LZ block of the previous one.
  // marks: sorted, positions below size.
  void encodePiece(const uint8_t* data, size_t size, const std::vector<FilterMark>& marks, bool headerExpected,
                   PieceEnd end, std::vector<uint8_t>& out);
  // Bytes that other blocks (PPMd) wrote into the decoder's window: later
  // matches may refer to them. now: they go into the match finder's tables
  // at once (else only when an LZ piece follows, and then only as far as
  // its matches reach: a stream that ends here, or goes on in PPMd blocks,
  // never needs them).
  void addHistory(const uint8_t* data, size_t size, bool now = true);
  // Waits for the work the encoder left running on the pool.
  void finishWork();
  // True when the decoder keeps the LZ tables for the next solid entry.
  bool tablesKept() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bix
