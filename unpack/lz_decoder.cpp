#include "unpack/lz_decoder.h"

#include <cstring>

#include "platform/memory.h"

namespace bix {

using namespace lz;

namespace {

// Free window bytes that must lie ahead of the write position before an
// item is decoded: the longest LZ item writes kMaxItemBytes. A PPMd match
// can be coded up to 287 bytes long, but the margin is the same for both
// kinds of block, so a valid stream's PPMd match fits the room it has.
constexpr uint32_t kFlushMargin = kMaxItemBytes;

// Compaction point of the input buffer: unread bytes move to the front only
// once more than half of the buffer has been consumed.
constexpr int32_t kCompactAt = BitReader::kBufferSize / 2;

// Input margins. A step starts only when its bits cannot run past the valid
// input (readTop_); the refill thresholds below are bytes before that end.
// Bits starting at any offset of a byte touch at most this many bytes:
constexpr int32_t bytesSpanned(int32_t bits) { return (7 + bits + 7) / 8; }

// One LZ item: main symbol, 5 length bits, distance slot, 18 - 4 plain
// distance bits and a low-distance symbol, codes of at most 15 bits:
// 15 + 5 + 15 + 14 + 15 = 64 bits. A filter definition (symbol 257) reads
// more, but refills before each of its bytes (readFilterLz).
constexpr int32_t kMaxItemBits = 15 + 5 + 15 + 14 + 15;
constexpr int32_t kItemLookahead = 30;

// Bit budgets of the cursor: every field is read from bits that the last
// refill brought in (BitCursor::kRefillBits: 56 in a 64-bit word, 24 in a
// 32-bit one). The longest code is 15 bits.
constexpr int kRefillBits = BitCursor::kRefillBits;
constexpr int kMaxCodeBits = 15;
constexpr int maxOf(const uint8_t* v, int n) {
  int m = 0;
  for (int i = 0; i < n; ++i) m = v[i] > m ? v[i] : m;
  return m;
}
// Bits read since the last refill when an item's fields start: its main
// code, behind up to 7 bits of a byte that a new cursor skips after its
// refill, or two quick-table codes of the literal loop.
constexpr int kItemStartBits =
    kMaxCodeBits + 7 > 2 * HuffTable::kQuickBits ? kMaxCodeBits + 7 : 2 * HuffTable::kQuickBits;
static_assert(2 * HuffTable::kQuickBits <= kRefillBits && kMaxCodeBits + 7 <= kRefillBits, "an item start");
// A short match's distance bits, a repeat's length code and bits: behind
// the item start where a refill's bits hold them, else after a refill.
constexpr bool kRefillBeforeShortMatch = kItemStartBits + maxOf(kShortBits, 8) > kRefillBits;
constexpr int kRepeatFieldBits = kMaxCodeBits + maxOf(kLengthBits, 28);
constexpr bool kRefillBeforeRepeat = kItemStartBits + kRepeatFieldBits > kRefillBits;
static_assert(kRepeatFieldBits <= kRefillBits, "a repeat's fields");
// A long match refills behind its main symbol, then reads its length bits
// and distance slot, the high distance bits and a low-distance code, each
// part from one refill, and refills between parts where the word cannot
// hold them together: a 64-bit word holds all three.
constexpr int kMatchSlotBits = maxOf(kLengthBits, 28) + kMaxCodeBits;
constexpr int kMatchHighBits = maxOf(kDistSlots.bits, kDistSymbols) - kLowDistanceBits;
constexpr int kMatchLowBits = kMaxCodeBits;
constexpr bool kRefillBeforeHighBits = kMatchSlotBits + kMatchHighBits > kRefillBits;
constexpr bool kRefillBeforeLowCode =
    (kRefillBeforeHighBits ? 0 : kMatchSlotBits) + kMatchHighBits + kMatchLowBits > kRefillBits;
static_assert(kMatchSlotBits <= kRefillBits && kMatchHighBits <= kRefillBits && kMatchLowBits <= kRefillBits,
              "each part of a long match fits one refill");
static_assert(kMatchSlotBits + kLowDistanceBits - 1 <= kRefillBits,
              "the plain distance bits of a slot below the low-coded ones follow it");
static_assert(kRefillBits < 56 || !(kRefillBeforeShortMatch || kRefillBeforeRepeat || kRefillBeforeHighBits ||
                                    kRefillBeforeLowCode),
              "a 64-bit word needs no refill inside an item");

static_assert(bytesSpanned(HuffTable::kQuickBits + kMaxItemBits) <= kItemLookahead,
              "an item, also one behind a literal of the same refill, stays inside the valid input");

// A block header up to its code-length code: the alignment to a byte, 2
// flag bits and 20 four-bit lengths, each with a 4-bit zero count at most.
constexpr int32_t kHeaderBits = 2 + kCodeLenSymbols * 8;
constexpr int32_t kHeaderLookahead = 25;
static_assert(1 + bytesSpanned(kHeaderBits) <= kHeaderLookahead, "a header stays inside the valid input");

// One symbol of the code-length code (15 bits) with its run bits.
constexpr int32_t kCodeLengthLookahead = 5;
static_assert(bytesSpanned(15 + kLongRunBits) <= kCodeLengthLookahead, "a code length stays inside the valid input");

// The PPMd range decoder takes whole bytes through nextByte, one
// normalisation per escape to a shorter context, so no fixed look-ahead
// covers a symbol: nextByte refills by itself once fewer than 30 bytes of
// the buffer are left (the main loop's refill at readBorder_ keeps it rare).
constexpr int32_t kPpmRefillAt = BitReader::kBufferSize - 30;

// The values the length and distance tables decode to: what each symbol
// stands for, so that a match waits on no table load beyond its codes.
// A length code: kLengthMark | base << 3 | extra bits. The mark keeps the
// main table's long matches above all its other symbols.
constexpr uint32_t kLengthMark = 1u << 11;
constexpr uint32_t lengthBase(uint32_t value) { return (value >> 3) & 0xFF; }
constexpr int lengthBits(uint32_t value) { return int(value & 7); }
// A distance slot: (base + 1) << 5 | extra bits.
constexpr uint32_t distanceBase(uint32_t value) { return value >> 5; }
constexpr int distanceBits(uint32_t value) { return int(value & 31); }

struct CodeValues {
  uint32_t length[28];
  uint32_t distance[kDistSymbols];
};

constexpr CodeValues makeCodeValues() {
  CodeValues v{};
  for (int i = 0; i < 28; ++i) v.length[i] = kLengthMark | uint32_t(kLengthBase[i]) << 3 | kLengthBits[i];
  for (int i = 0; i < kDistSymbols; ++i) v.distance[i] = (kDistSlots.base[i] + 1) << 5 | kDistSlots.bits[i];
  return v;
}

constexpr CodeValues kCodeValues = makeCodeValues();
static_assert(kLengthMark > kMainSymbols && lengthBase(kCodeValues.length[27]) == kLengthBase[27] &&
                  lengthBits(kCodeValues.length[27]) == kLengthBits[27],
              "length values");
static_assert(distanceBase(kCodeValues.distance[59]) == kDistSlots.base[59] + 1 &&
                  distanceBits(kCodeValues.distance[59]) == kDistSlots.bits[59] &&
                  distanceBase(kCodeValues.distance[59]) <= HuffTable::kMaxValue >> 5,
              "distance values");

inline void copy8(uint8_t* out, const uint8_t* in) {
  uint64_t v;
  std::memcpy(&v, in, 8);
  std::memcpy(out, &v, 8);
}

inline void copy4(uint8_t* out, const uint8_t* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  std::memcpy(out, &v, 4);
}

// A match copy inside the window whose source and destination lie at least
// 8 bytes apart: each word reads only bytes that hold their final values,
// and the last word, which may overlap the one before, rewrites bytes with
// the values they already hold. No byte past the match is written.
inline void copyAtLeast8Apart(uint8_t* out, const uint8_t* in, uint32_t length) {
  if (length >= 8) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) copy8(out + i, in + i);
    if (i < length) copy8(out + length - 8, in + length - 8);
  } else if (length >= 4) {
    copy4(out, in);
    copy4(out + length - 4, in + length - 4);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = in[i];
  }
}

}  // namespace

LzDecoder::LzDecoder(UnpackIO* io) : io_(io) {}

LzDecoder::~LzDecoder() { releaseLarge(window_, kWindowSize); }

bool LzDecoder::setWindow() {
  if (window_ == nullptr) {
    // Zero-filled from the start, as untouched zero pages: the output never
    // touches the pages it does not reach. Large pages where the system has
    // them: a 2 MB output then costs two page faults instead of 512.
    window_ = static_cast<uint8_t*>(allocateLarge(kWindowSize, true));
    if (window_ == nullptr) return false;
    dirtyTop_ = 0;
  }
  startEntry(false);
  return true;
}

DecodeResult LzDecoder::decode(int version, bool solid) {
  if (window_ == nullptr) return DecodeResult::OutOfMemory;
  if (version != 29 && version != 36) return DecodeResult::Damaged;
  return decodeEntry(solid);
}

void LzDecoder::startEntry(bool solid) {
  if (!solid) {
    tablesRead_ = false;
    distances_ = DistanceState();
    std::memset(oldLengths_, 0, sizeof oldLengths_);
    // Everything written since the last clear: up to the write position, or
    // all of it when the run wrapped (the write position is then behind the
    // unflushed data).
    if (windowPos_ < flushedPos_) dirtyTop_ = kWindowSize;
    if (windowPos_ > dirtyTop_) dirtyTop_ = windowPos_;
    std::memset(window_, 0, dirtyTop_);
    dirtyTop_ = 0;
    windowPos_ = 0;
    flushedPos_ = 0;
    ppmEscape_ = kDefaultPpmEscape;
    filters_.clear();
  }
  input_.reset();
  entryEnded_ = false;
  writtenSize_ = 0;
  readTop_ = 0;
  readBorder_ = 0;
}

DecodeResult LzDecoder::refillInput() {
  int32_t dataSize = readTop_ - input_.position;
  // Reading went past the valid input: the data ran out before its end.
  if (dataSize < 0) return DecodeResult::InputEnded;
  uint8_t* buffer = input_.buffer();
  if (input_.position > kCompactAt) {
    if (dataSize > 0) std::memmove(buffer, buffer + input_.position, size_t(dataSize));
    inputBytesHandled_ += uint64_t(dataSize);
    input_.position = 0;
    readTop_ = dataSize;
  }
  int count = (BitReader::kBufferSize - readTop_) & ~15;
  int result = count > 0 ? io_->readPacked(buffer + readTop_, count) : 0;
  if (result > 0) {
    int taken = result > count ? count : result;
    readTop_ += taken;
    inputBytesHandled_ += uint64_t(taken);
  }
  readBorder_ = readTop_ - kItemLookahead;
  return result >= 0 ? DecodeResult::Ok : DecodeResult::InputEnded;
}

uint8_t LzDecoder::nextByte() {
  if (input_.position > kPpmRefillAt) refillInput();
  int32_t at = input_.position++;
  if (dataDamaged(uint32_t(at) >= uint32_t(BitReader::kBufferSize))) return 0;
  return input_.buffer()[at];
}

DecodeResult LzDecoder::decodeEntry(bool solid) {
  startEntry(solid);
  DecodeResult result = refillInput();
  if (result == DecodeResult::Ok && (!solid || !tablesRead_)) result = readBlockHeader();
  if (result != DecodeResult::Ok) return result;
  while (!entryEnded_) {
    windowPos_ &= kWindowMask;
    if (input_.position > readBorder_) {
      if ((result = refillInput()) != DecodeResult::Ok) break;
      filters_.decoded({window_, kWindowMask, windowPos_, flushedPos_, writtenSize_, expectedSize});
    }
    // More than the margin stays free before an item: a write position that
    // met the unflushed data would read as an empty window.
    if (freeBytes() <= kFlushMargin) {
      if (windowPos_ < flushedPos_) dirtyTop_ = kWindowSize;
      flushWindow();
      // More output than the entry holds: the data does not match its header.
      if (dataDamaged(writtenSize_ > expectedSize)) return DecodeResult::Damaged;
    }
    result = blockType_ == 1 ? decodePpmItem() : decodeLzItems();
    if (result != DecodeResult::Ok) break;
  }
  if (windowPos_ < flushedPos_) dirtyTop_ = kWindowSize;
  flushWindow();
  // An end marker read from the zeros behind the valid input is no end.
  if (result == DecodeResult::Ok && input_.overran(readTop_)) result = DecodeResult::InputEnded;
  return result;
}

DecodeResult LzDecoder::readBlockHeader() {
  if (input_.position > readTop_ - kHeaderLookahead) {
    DecodeResult refilled = refillInput();
    if (refilled != DecodeResult::Ok) return refilled;
  }
  input_.alignToByte();
  ++blockHeaders_;
  uint32_t bits = input_.peek16();
  if (bits & 0x8000) {
    blockType_ = 1;
    return startPpmBlock();
  }
  blockType_ = 0;
  prevLowDistance_ = 0;
  lowDistanceRepeats_ = 0;
  // Second bit 1: the new lengths are coded as changes to the old ones.
  if (!(bits & 0x4000)) std::memset(oldLengths_, 0, sizeof oldLengths_);
  input_.skipBits(2);
  return readTables();
}

DecodeResult LzDecoder::readTables() {
  uint8_t codeLengths[kCodeLenSymbols];
  for (int i = 0; i < kCodeLenSymbols;) {
    uint32_t length = input_.getBits(4);
    if (length != kCodeLenEscape) {
      codeLengths[i++] = uint8_t(length);
      continue;
    }
    uint32_t zeros = input_.getBits(4);
    if (zeros == 0) {
      codeLengths[i++] = uint8_t(kCodeLenEscape);
    } else {
      for (uint32_t n = zeros + kCodeLenZeroRunBias; n > 0 && i < kCodeLenSymbols; --n) codeLengths[i++] = 0;
    }
  }
  codeLenTable_.build(codeLengths, kCodeLenSymbols);

  uint8_t table[kTableSize];
  for (int i = 0; i < kTableSize;) {
    if (input_.position > readTop_ - kCodeLengthLookahead) {
      DecodeResult refilled = refillInput();
      if (refilled != DecodeResult::Ok) return refilled;
    }
    uint32_t s = codeLenTable_.decodeSymbol(input_);
    if (s < uint32_t(kCodeLenRepeatShort)) {
      table[i] = uint8_t((s + oldLengths_[i]) & 15);
      ++i;
      continue;
    }
    const bool shortRun = s == uint32_t(kCodeLenRepeatShort) || s == uint32_t(kCodeLenZerosShort);
    uint32_t n = shortRun ? kShortRunBase + input_.getBits(kShortRunBits) : kLongRunBase + input_.getBits(kLongRunBits);
    if (s < uint32_t(kCodeLenZerosShort)) {
      // A repeat of the previous length at the first entry has nothing to
      // repeat; no valid stream does this.
      if (dataDamaged(i == 0)) return DecodeResult::Damaged;
      for (; n > 0 && i < kTableSize; --n, ++i) table[i] = table[i - 1];
    } else {
      for (; n > 0 && i < kTableSize; --n, ++i) table[i] = 0;
    }
  }
  tablesRead_ = true;
  if (input_.position > readTop_) return DecodeResult::InputEnded;
  mainTable_.build(table, kMainSymbols, kCodeValues.length, kSymLongMatch);
  distTable_.build(table + kMainSymbols, kDistSymbols, kCodeValues.distance);
  lowDistTable_.build(table + kMainSymbols + kDistSymbols, kLowDistSymbols);
  repLenTable_.build(table + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols, kCodeValues.length);
  std::memcpy(oldLengths_, table, sizeof oldLengths_);
  return DecodeResult::Ok;
}

DecodeResult LzDecoder::handleBlockEnd() {
  uint32_t bits = input_.peek16();
  bool entryEnds = !(bits & 0x8000);
  bool newTables = true;
  if (entryEnds) {
    newTables = (bits & 0x4000) != 0;
    input_.skipBits(2);
  } else {
    input_.skipBits(1);
  }
  // Without new tables the next solid entry goes on with the current ones;
  // with them it starts by reading a block header.
  tablesRead_ = !newTables;
  if (entryEnds) {
    entryEnded_ = true;
    return DecodeResult::Ok;
  }
  return readBlockHeader();
}

// Copies length bytes from distance back, byte by byte in effect: a distance
// below the length repeats the pattern. Three cases:
//  - source and destination both clear of the window end and at least 8
//    bytes apart either way round the window: wide copies, where the last
//    word may overlap the one before (it rewrites bytes with the values they
//    already hold, since no source byte lies within 8 bytes of a destination);
//  - clear of the window end but closer: a splat for distance 1, otherwise a
//    plain forward loop (distance 0 or a full window leaves bytes as they are);
//  - the window end inside either range: the masked loop.
void LzDecoder::copyMatch(uint32_t length, uint32_t distance) {
  uint32_t dest = windowPos_;
  uint32_t src = (dest - distance) & kWindowMask;
  windowPos_ = (dest + length) & kWindowMask;
  if (dest + length <= kWindowSize && src + length <= kWindowSize) {
    uint8_t* out = window_ + dest;
    const uint8_t* in = window_ + src;
    uint32_t behind = (dest - src) & kWindowMask;
    uint32_t ahead = (src - dest) & kWindowMask;
    if (behind >= 8 && ahead >= 8) {
      copyAtLeast8Apart(out, in, length);
    } else if (behind == 1) {
      std::memset(out, out[-1], length);
    } else {
      for (uint32_t i = 0; i < length; ++i) out[i] = in[i];
    }
    return;
  }
  for (uint32_t i = 0; i < length; ++i) {
    window_[(dest + i) & kWindowMask] = window_[(src + i) & kWindowMask];
  }
}

// The read position lives in a local cursor while items are decoded (see
// BitCursor); it goes back to input_ before every return and before the
// steps that read input_ themselves (block end, filter definition). Every
// item starts at most readBorder_ bytes into the buffer, kItemLookahead
// bytes before the end of the valid input, which covers its 64 bits, so
// the cursor never reads past the buffer's spare. The checks look at the
// bytes loaded, up to 8 ahead of the read position: the loop may stop that
// much early, and the caller then comes back for one item at a time.
// The usual match in line with the decoding: source and destination clear
// of the window end, the source at least 8 bytes behind. Anything else
// takes copyMatch.
inline void LzDecoder::copyMatchFast(uint32_t length, uint32_t distance) {
  const uint32_t dest = windowPos_;
  if (distance < 8 || distance > dest || length > kWindowSize - dest) {
    copyMatch(length, distance);
    return;
  }
  uint8_t* out = window_ + dest;
  const uint8_t* in = out - distance;
  windowPos_ = (dest + length) & kWindowMask;
  copyAtLeast8Apart(out, in, length);
}

DecodeResult LzDecoder::decodeLzItems() {
  BitCursor in(input_);
  uint32_t s = mainTable_.decodeSymbol(in);  // the constructor refilled
  for (;;) {
    if (s < 256) {
      // Literal runs stay in this inner loop while the input look-ahead and
      // the free window bytes last: no member is reloaded around the store.
      // Each literal is stored as soon as it is decoded, through a pointer:
      // few values live across the loop, which suits the few registers of a
      // 32-bit target.
      uint8_t* out = window_ + windowPos_;
      const uint8_t* const border = in.bufferAt(readBorder_);
      const uint32_t room = freeBytes() - kFlushMargin;  // > 0: checked before the item
      uint8_t* const stop = out + (room < kWindowSize - windowPos_ ? room : kWindowSize - windowPos_);
      *out++ = uint8_t(s);
      // Two symbols per refill where they can: two quick-table codes take
      // at most 20 bits, and the item behind them refills as its fields
      // need (kItemStartBits). The second is taken when it has a quick code
      // and the window has room for the first and more than the margin
      // behind it; its item then starts at most one quick code past the
      // border (kItemLookahead covers that).
      while (out < stop && !in.loadedPast(border)) {
        in.refill();
        const uint32_t first = mainTable_.quickEntry(in.peek());
        if (first == 0) {
          s = mainTable_.decodeSymbol(in);
          if (s >= 256) break;
          *out++ = uint8_t(s);
          continue;
        }
        in.skipBits(int(first & 15));
        s = first >> 4;
        if (s >= 256) break;
        *out++ = uint8_t(s);
        if (out >= stop) break;
        const uint32_t second = mainTable_.quickEntry(in.peek());
        if (second == 0) continue;
        in.skipBits(int(second & 15));
        s = second >> 4;
        if (s >= 256) break;
        *out++ = uint8_t(s);
      }
      windowPos_ = uint32_t(out - window_) & kWindowMask;
      // Still a literal: the run met a margin, and no branch below takes it.
    }
    if (s >= kSymLongMatch) {  // s is the length value of its symbol
      uint32_t length = lengthBase(s) + 3;
      in.refill();
      BitWord word(in);
      if (lengthBits(s)) length += word.getBits(lengthBits(s));

      uint32_t slot = distTable_.decodeSymbol(word);
      uint32_t distance = distanceBase(slot);
      int width = distanceBits(slot);
      if (width >= kLowDistanceBits) {  // the slots of usesLowDistanceCode
        // The high bits are read directly, the low four through their own
        // table, or repeated from the last explicit value.
        if (kRefillBeforeHighBits) word.refill();
        if (width > kLowDistanceBits) distance += word.getBits(width - kLowDistanceBits) << kLowDistanceBits;
        if (lowDistanceRepeats_ > 0) {
          --lowDistanceRepeats_;
          distance += prevLowDistance_;
        } else {
          if (kRefillBeforeLowCode) word.refill();
          uint32_t low = lowDistTable_.decodeSymbol(word);
          if (low == kLowDistanceRepeatSymbol) {
            lowDistanceRepeats_ = kLowDistanceRepeats;
            distance += prevLowDistance_;
          } else {
            distance += low;
            prevLowDistance_ = low;
          }
        }
      } else if (width > 0) {
        distance += word.getBits(width);
      }
      in.skipBits(word.used());
      if (distance >= kBonusDistance1) {
        ++length;
        if (distance >= kBonusDistance2) ++length;
      }
      distances_.newMatch(distance, length);
      copyMatchFast(length, distance);
    } else if (s >= kSymShortMatch) {
      uint32_t i = s - kSymShortMatch;
      if (kRefillBeforeShortMatch) in.refill();
      uint32_t distance = kShortBase[i] + 1 + in.getBits(kShortBits[i]);
      distances_.newMatch(distance, 2);
      copyMatchFast(2, distance);
    } else if (s >= kSymRepeatDist) {
      if (kRefillBeforeRepeat) in.refill();
      uint32_t c = repLenTable_.decodeSymbol(in);
      uint32_t length = lengthBase(c) + 2;
      if (lengthBits(c)) length += in.getBits(lengthBits(c));
      copyMatchFast(length, distances_.repeatOld(s - kSymRepeatDist, length));
    } else if (s == kSymRepeatLast) {
      if (distances_.lastLength != 0) copyMatch(distances_.lastLength, distances_.lastDistance);
    } else if (s >= kSymEndOfBlock) {  // the block end or a filter definition
      in.storeTo(input_);
      DecodeResult result = s == kSymEndOfBlock ? handleBlockEnd() : readFilterLz();
      if (result != DecodeResult::Ok || entryEnded_ || blockType_ != 0) return result;
      in = BitCursor(input_);
    }
    // Stay in this loop while the next item has its input look-ahead and its
    // free window bytes; otherwise the caller refills or flushes first.
    if (in.loadedPast(in.bufferAt(readBorder_)) || freeBytes() <= kFlushMargin) break;
    in.refill();
    s = mainTable_.decodeSymbol(in);
  }
  in.storeTo(input_);
  return DecodeResult::Ok;
}

}  // namespace bix
