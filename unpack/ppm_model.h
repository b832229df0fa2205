// PPMd (variant H) context model with its range coder, as used by the PPMd
// blocks of method-2.9 streams.
//
// The model predicts each byte from the longest context seen before (up to
// `maxOrder` bytes), escaping to shorter contexts for unseen bytes. All its
// contexts and statistics live in a PpmArena; when the arena is full the
// model restarts from scratch, at the same symbol in encoder and decoder.
//
// Byte input and output are template parameters so that no virtual call is
// made per byte:
//   Source: any type with `uint8_t nextByte()`; past the end of the data it
//           must return 0 (and never read outside its buffer).
//   Sink:   any type with `void putByte(uint8_t)` (encoder only).
//
// How the LZ decoder uses it (PPMd blocks):
//   * A block header whose first bit is 1 is a PPMd block: call
//     `startBlock(source, escape)` with the byte reader positioned on that
//     header byte (bit offset 0). It reads the header:
//        flags byte: 0x80 block type, 0x20 reset model (memory byte follows),
//                    0x40 new escape byte follows, low 5 bits: order - 1
//                    (values above 16 map to 19, 22, ..., 64);
//        [memory byte: arena size in MB - 1] [escape byte]
//     then four bytes to start the range decoder. Damaged: a reset with
//     order 1 (it also frees the model) or a header without reset when no
//     model exists; OutOfMemory: the arena could not be had. The escape byte
//     (lz::kDefaultPpmEscape after a non-solid start) changes only when the
//     header carries one.
//   * Then `decodeChar(source, symbol)` per byte (Damaged when the model
//     meets a record it cannot hold: damaged data). A byte equal to the
//     escape is followed by a control byte, PpmControl below; the controls
//     that carry arguments take them as further decodeChar bytes.
//   * The model and the arena persist across blocks and solid entries until
//     the next header with the reset flag.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/decode_result.h"
#include "unpack/ppm_arena.h"

namespace bix {

// A Source over a memory buffer; reads 0 past the end.
struct PpmMemorySource {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
  PpmMemorySource(const uint8_t* d, size_t n) : data(d), size(n) {}
  uint8_t nextByte() { return position < size ? data[position++] : 0; }
};

// The controls that follow the escape byte in a PPMd block; any other value
// after the escape (1 and 6..255) stands for the escape byte itself.
enum PpmControl : uint8_t {
  PpmNewBlock = 0,       // a new block header (LZ or PPMd) follows
  PpmLiteralEscape = 1,  // the escape byte itself
  PpmEndOfData = 2,      // the entry's data ends
  PpmFilter = 3,         // a filter definition follows
  PpmMatch = 4,          // match: bytes b1 b2 b3 b4, distance (b1 << 16 | b2 << 8 | b3) + 2, length b4 + 32
  PpmRun = 5,            // run of the last byte: byte b, b + 4 copies at distance 1
};

struct PpmSeeContext {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;
};

class PpmModel {
 public:
  static constexpr int kMaxOrder = 64;
  static constexpr uint8_t kFlagBlockType = 0x80;
  static constexpr uint8_t kFlagNewEscape = 0x40;
  static constexpr uint8_t kFlagReset = 0x20;

  PpmModel();

  // Maps the low five bits of a header's flags byte to the model order.
  static int orderFromFlags(uint8_t flags) {
    int order = (flags & 0x1F) + 1;
    return order > 16 ? 16 + (order - 16) * 3 : order;
  }

  // Reads a PPMd block header and starts the range decoder (see above).
  template <class Source>
  DecodeResult startBlock(Source& source, int& escape);

  // The next byte of a block into symbol; Damaged leaves symbol unchanged.
  template <class Source>
  DecodeResult decodeChar(Source& source, uint8_t& symbol) {
    int coded = codeSymbol<false>(source, 0);
    if (dataDamaged(coded < 0)) return DecodeResult::Damaged;
    symbol = uint8_t(coded);
    return DecodeResult::Ok;
  }

  // Encoder side: the same model and arithmetic, writing the bytes that
  // decodeChar reads. startEncoding is what a header with the reset flag does
  // (order 2..64, memory 1..256 MB; false otherwise or without the memory);
  // startRangeCoder begins a block's coded data and flushRangeCoder ends it
  // with four bytes.
  bool startEncoding(int order, uint32_t memoryMB) { return startModel(order, memoryMB) == DecodeResult::Ok; }
  void startRangeCoder() {
    low_ = 0;
    code_ = 0;
    range_ = 0xFFFFFFFF;
  }
  template <class Sink>
  bool encodeChar(Sink& sink, uint8_t symbol) {
    return codeSymbol<true>(sink, symbol) >= 0;
  }
  template <class Sink>
  void flushRangeCoder(Sink& sink) {
    for (int i = 0; i < 4; ++i) {
      sink.putByte(uint8_t(low_ >> 24));
      low_ <<= 8;
    }
  }

  // Frees the model and its arena.
  void stop();

  bool hasModel() const { return currentContext_ != 0; }
  int maxOrder() const { return maxOrder_; }
  // Restarts because the arena ran full (not counting header resets).
  uint32_t restartCount() const { return restartCount_; }
  const PpmArena& arena() const { return arena_; }

 private:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  struct State {
    uint8_t symbol;
    uint8_t freq;
    uint32_t child;
  };

  template <bool Encode, class Io>
  int codeSymbol(Io& io, int symbol);
  template <bool Encode, class Io>
  void normalize(Io& io) {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) return;
        range_ = (0u - low_) & (kBottom - 1);
      }
      if constexpr (Encode)
        io.putByte(uint8_t(low_ >> 24));
      else
        code_ = (code_ << 8) | io.nextByte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void applyInterval() {
    low_ += range_ * lowCount_;
    range_ *= highCount_ - lowCount_;
  }

  // The model steps of codeSymbol return the symbol (0..255) or one of
  // these; codeSymbol's callers turn kDamaged into DecodeResult::Damaged.
  static constexpr int kDamaged = -1;
  static constexpr int kEscaped = -2;  // not found, the next shorter context follows

  // A header with the reset flag, and the encoder's start: order and memory
  // checked, the arena taken and the model built afresh.
  DecodeResult startModel(int order, uint32_t memoryMB);
  template <bool Encode>
  int codeInLongestContext(int symbol);
  template <bool Encode>
  int codeAfterEscape(int symbol);
  void restartModel();
  template <bool Encode>
  DecodeResult codeInFirstContext(int symbol);
  template <bool Encode>
  void codeInSingleContext(int symbol);
  template <bool Encode>
  DecodeResult codeInMaskedContext(int symbol);
  DecodeResult escapeToShorterContext();
  int finishSymbol();
  void rescaleContext();
  void updateModel();
  uint32_t createChildren(bool skip, uint32_t state1);
  uint32_t findState(uint32_t context, uint8_t symbol) const;

  // Record access by arena position. PpmContext (12 bytes): stateCount u16
  // at 0; totalFreq u16 at 2 and states u32 at 4, or the only state (6
  // bytes) at 2; shorterContext u32 at 8. PpmState (6 bytes): symbol,
  // freq, child u32.
  uint16_t stateCount(uint32_t c) const { return arena_.load16(c); }
  uint16_t totalFreq(uint32_t c) const { return arena_.load16(c + 2); }
  uint32_t states(uint32_t c) const { return arena_.load32(c + 4); }
  uint32_t shorter(uint32_t c) const { return arena_.load32(c + 8); }
  static uint32_t onlyState(uint32_t c) { return c + 2; }
  void setStateCount(uint32_t c, unsigned v) { arena_.store16(c, uint16_t(v)); }
  void setTotalFreq(uint32_t c, unsigned v) { arena_.store16(c + 2, uint16_t(v)); }
  void setStates(uint32_t c, uint32_t v) { arena_.store32(c + 4, v); }
  void setShorter(uint32_t c, uint32_t v) { arena_.store32(c + 8, v); }
  uint8_t symbolOf(uint32_t s) const { return arena_.load8(s); }
  uint8_t freqOf(uint32_t s) const { return arena_.load8(s + 1); }
  uint32_t childOf(uint32_t s) const { return arena_.load32(s + 2); }
  void setFreq(uint32_t s, unsigned v) { arena_.store8(s + 1, uint8_t(v)); }
  void setChild(uint32_t s, uint32_t v) { arena_.store32(s + 2, v); }
  State readState(uint32_t s) const { return {symbolOf(s), freqOf(s), childOf(s)}; }
  void writeState(uint32_t s, const State& v) {
    arena_.store8(s, v.symbol);
    arena_.store8(s + 1, v.freq);
    arena_.store32(s + 2, v.child);
  }
  void swapStates(uint32_t a, uint32_t b) {
    State t = readState(a);
    writeState(a, readState(b));
    writeState(b, t);
  }
  // A record of `bytes` bytes at pos lies in the unit area (above the text
  // written so far) and inside the memory. Valid models always pass; the
  // check keeps a damaged or dead model from leaving the arena.
  bool isRecord(uint32_t pos, uint32_t bytes) const {
    return pos > arena_.textPos && pos <= arena_.arenaEnd &&
           bytes <= arena_.arenaEnd + PpmArena::kUnitSize - pos;
  }

  PpmSeeContext seeTable_[25][16];
  PpmSeeContext seeDummy_;
  uint32_t currentContext_ = 0;
  uint32_t longestContext_ = 0;
  uint32_t lastState_ = 0;
  int32_t maskedCount_ = 0;
  int32_t escapeInit_ = 0;
  int32_t orderDrop_ = 0;
  int32_t maxOrder_ = 0;
  int32_t successRun_ = 0;
  int32_t successRunStart_ = 0;
  uint8_t symbolMask_[256];
  uint8_t seeRowOfCount_[256];
  uint8_t binColumnOfCount_[256];
  uint8_t highBitFlag_[256];
  uint8_t maskStamp_ = 0;
  uint8_t lastWasHit_ = 0;
  uint8_t prevHighBit_ = 0;
  uint16_t binProbs_[128][64];
  uint32_t low_ = 0, code_ = 0, range_ = 0;
  uint32_t lowCount_ = 0, highCount_ = 0, scale_ = 0;
  PpmArena arena_;
  uint32_t restartCount_ = 0;
};

template <class Source>
DecodeResult PpmModel::startBlock(Source& source, int& escape) {
  uint8_t flags = source.nextByte();
  bool reset = (flags & kFlagReset) != 0;
  uint32_t megabytes = 0;
  if (reset)
    megabytes = uint32_t(source.nextByte()) + 1;
  else if (dataDamaged(!arena_.hasMemory()))
    return DecodeResult::Damaged;
  if (flags & kFlagNewEscape) escape = source.nextByte();
  startRangeCoder();
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | source.nextByte();
  if (reset) return startModel(orderFromFlags(flags), megabytes);
  return dataDamaged(currentContext_ == 0) ? DecodeResult::Damaged : DecodeResult::Ok;
}

template <bool Encode, class Io>
int PpmModel::codeSymbol(Io& io, int symbol) {
  // The model work of a symbol takes one call when it is found in the first
  // context, the usual case, and one more per escape.
  int result = codeInLongestContext<Encode>(symbol);
  while (result == kEscaped) {
    normalize<Encode>(io);
    result = codeAfterEscape<Encode>(symbol);
  }
  if (result >= 0) normalize<Encode>(io);
  return result;
}

}  // namespace bix
