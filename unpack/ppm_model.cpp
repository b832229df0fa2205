#include "unpack/ppm_model.h"

namespace bix {

namespace {

// Every constant here is part of the data format: encoder and decoder must
// compute the same frequencies and restart at the same symbol, so none of
// them may be tuned.

// A state's frequency is kept below a byte: a context whose top frequency
// passes this is rescaled (halved), which also lets old statistics fade.
// Each hit adds 4, so 124 leaves room for the last increment.
constexpr int kMaxFreq = 124;
// Single-state contexts code a binary decision whose probability of "the
// one symbol again" is held in 14 bits; the range coder's range is shifted
// right by 14 for it.
constexpr uint32_t kBinScale = 1u << 14;
// That probability moves towards the outcome by 1/128 of the distance per
// symbol (kPeriodBits = 7): a hit adds kBinInterval minus the running mean.
constexpr int kBinInterval = 128;
constexpr int kPeriodBits = 7;
// A state record: symbol, frequency and the 32-bit position of its child.
constexpr uint32_t kStateSize = 6;

// After a miss in a single-state context the escape count the next longer
// context starts with, by the probability the miss had (its top 4 bits): a
// likely miss means escapes are common here.
constexpr uint8_t kEscapeEstimate[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Starting escape weights of the single-state probabilities, one per column
// group of binProbs_ (the shorter context's size and the high-bit flags);
// row i starts at kBinScale - kInitialEscape[k] / (i + 2).
constexpr uint16_t kInitialEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                        0x64A1, 0x5ABC, 0x6632, 0x6051};

// Running mean used to adapt the single-state probabilities, rounded.
inline unsigned meanOf(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

PpmModel::PpmModel() {
  std::memset(seeTable_, 0, sizeof(seeTable_));
  seeDummy_ = {0, kPeriodBits, 64};
  std::memset(symbolMask_, 0, sizeof(symbolMask_));
  std::memset(binProbs_, 0, sizeof(binProbs_));
  // Lookup tables, fixed for the life of the model. The column of a
  // single-state probability packs six facts into bits 0..5: the last
  // symbol was a confident hit (bit 0), the shorter context's state count
  // as 1, 2, 3..11 or more (bits 1-2, from binColumnOfCount_), the previous
  // and the predicted symbol at 0x40 or above (bits 3 and 4, highBitFlag_)
  // and a success run still short (bit 5).
  binColumnOfCount_[0] = 0;
  binColumnOfCount_[1] = 2;
  for (int i = 2; i < 11; ++i) binColumnOfCount_[i] = 4;
  for (int i = 11; i < 256; ++i) binColumnOfCount_[i] = 6;
  for (int i = 0; i < 3; ++i) seeRowOfCount_[i] = uint8_t(i);
  // From 3 on, row r is held for runs of growing length 1, 2, 3, ...
  for (int i = 3, row = 3, run = 1, left = 1; i < 256; ++i) {
    seeRowOfCount_[i] = uint8_t(row);
    if (--left == 0) {
      left = ++run;
      ++row;
    }
  }
  for (int i = 0; i < 256; ++i) highBitFlag_[i] = i < 0x40 ? 0 : 8;
}

void PpmModel::stop() {
  arena_.stopArena();
  currentContext_ = longestContext_ = lastState_ = 0;
}

DecodeResult PpmModel::startModel(int order, uint32_t memoryMB) {
  // Order 1 is how a header asks to drop the model; the memory byte cannot
  // say more than kMaxMegabytes, the encoder can.
  if (dataDamaged(order < 2 || order > kMaxOrder || memoryMB < 1 || memoryMB > PpmArena::kMaxMegabytes)) {
    stop();
    return DecodeResult::Damaged;
  }
  if (!arena_.startArena(memoryMB)) {
    stop();
    return DecodeResult::OutOfMemory;
  }
  maskStamp_ = 1;
  maxOrder_ = order;
  restartModel();
  seeDummy_.shift = kPeriodBits;
  // A fresh arena of at least 1 MB always holds the root context.
  return currentContext_ != 0 ? DecodeResult::Ok : DecodeResult::OutOfMemory;
}

void PpmModel::restartModel() {
  std::memset(symbolMask_, 0, sizeof(symbolMask_));
  arena_.initArena();
  // successRun_ counts confident hits up from this negative start (a found
  // symbol after an escape sets it back); while it is negative its sign bit
  // gives column bit 5 through (successRun_ >> 26) & 0x20.
  successRunStart_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;

  uint32_t root = arena_.allocContext();
  // The root context (order 0) holds all 256 bytes with frequency 1, so every
  // byte can always be coded: 256 states of 6 bytes are 128 units of 12.
  uint32_t rootStates = arena_.allocUnits(128);
  currentContext_ = longestContext_ = root;
  setShorter(root, 0);
  orderDrop_ = maxOrder_;
  setStateCount(root, 256);
  setTotalFreq(root, 257);
  setStates(root, rootStates);
  lastState_ = rootStates;
  successRun_ = successRunStart_;
  lastWasHit_ = 0;
  for (unsigned i = 0; i < 256; ++i) writeState(rootStates + kStateSize * i, {uint8_t(i), 1, 0});

  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 8; ++k)
      for (int m = 0; m < 64; m += 8) binProbs_[i][k + m] = uint16_t(kBinScale - kInitialEscape[k] / (i + 2));
  // Escape estimators: the estimate is sum >> shift; rows by the number of
  // unmasked symbols, columns by the context's properties (see
  // codeInMaskedContext). Each starts at the estimate 5 * row + 10 (sum
  // scaled up by the shift): more candidate symbols, more escapes expected.
  for (int row = 0; row < 25; ++row)
    for (int k = 0; k < 16; ++k) seeTable_[row][k] = {uint16_t((5 * row + 10) << (kPeriodBits - 4)), kPeriodBits - 4, 4};
}

uint32_t PpmModel::findState(uint32_t context, uint8_t symbol) const {
  uint32_t s = states(context);
  for (unsigned i = 0, n = stateCount(context); i < n; ++i, s += kStateSize)
    if (symbolOf(s) == symbol) return s;
  return 0;
}

// A context with one state codes a binary decision with an adaptive 14-bit
// probability chosen by the state's frequency, the shorter context's size,
// the high bits of this and the previous symbol and the recent success run.
template <bool Encode>
void PpmModel::codeInSingleContext(int symbol) {
  uint32_t only = onlyState(currentContext_);
  prevHighBit_ = highBitFlag_[symbolOf(lastState_)];
  unsigned freq = freqOf(only);
  unsigned row = freq == 0 ? 0 : (freq > 128 ? 127 : freq - 1);
  unsigned shorterCount = stateCount(shorter(currentContext_));
  uint16_t& prob = binProbs_[row][lastWasHit_ + binColumnOfCount_[(shorterCount - 1) & 0xFF] + prevHighBit_ +
                                  2 * highBitFlag_[symbolOf(only)] + ((successRun_ >> 26) & 0x20)];
  range_ >>= 14;
  bool hit;
  if constexpr (Encode)
    hit = symbol == symbolOf(only);
  else
    hit = (code_ - low_) / range_ < prob;
  if (hit) {
    lastState_ = only;
    if (freq < 128) setFreq(only, freq + 1);
    lowCount_ = 0;
    highCount_ = prob;
    prob = uint16_t(prob + kBinInterval - meanOf(prob));
    lastWasHit_ = 1;
    successRun_ += 1;
  } else {
    lowCount_ = prob;
    highCount_ = kBinScale;
    prob = uint16_t(prob - meanOf(prob));
    escapeInit_ = kEscapeEstimate[prob >> 10];
    maskedCount_ = 1;
    symbolMask_[symbolOf(only)] = maskStamp_;
    lastWasHit_ = 0;
    lastState_ = 0;
  }
}

template <bool Encode>
DecodeResult PpmModel::codeInFirstContext(int symbol) {
  uint32_t context = currentContext_;
  unsigned count = stateCount(context);
  uint32_t first = states(context);
  if (dataDamaged(!isRecord(first, kStateSize * count))) return DecodeResult::Damaged;
  scale_ = totalFreq(context);
  if (dataDamaged(scale_ == 0)) return DecodeResult::Damaged;
  range_ /= scale_;
  uint32_t target = 0;
  if constexpr (!Encode) {
    if (dataDamaged(range_ == 0)) return DecodeResult::Damaged;
    target = (code_ - low_) / range_;
    if (dataDamaged(target >= scale_)) return DecodeResult::Damaged;
  }
  auto matches = [&](uint32_t s, uint32_t high) {
    if constexpr (Encode)
      return symbolOf(s) == symbol;
    else
      return target < high;
  };

  uint32_t s = first;
  uint32_t high = freqOf(s);
  if (matches(s, high)) {
    lowCount_ = 0;
    highCount_ = high;
    lastWasHit_ = 2 * high > scale_;
    successRun_ += lastWasHit_;
    lastState_ = s;
    setFreq(s, high + 4);
    setTotalFreq(context, totalFreq(context) + 4);
    if (high + 4 > kMaxFreq) rescaleContext();
    return DecodeResult::Ok;
  }
  if (dataDamaged(lastState_ == 0)) return DecodeResult::Damaged;
  lastWasHit_ = 0;
  for (unsigned i = 1; i < count; ++i) {
    s += kStateSize;
    unsigned freq = freqOf(s);
    high += freq;
    if (matches(s, high)) {
      lowCount_ = high - freq;
      highCount_ = high;
      lastState_ = s;
      setFreq(s, freq + 4);
      setTotalFreq(context, totalFreq(context) + 4);
      if (freq + 4 > freqOf(s - kStateSize)) {
        swapStates(s, s - kStateSize);
        lastState_ = s - kStateSize;
        if (freqOf(lastState_) > kMaxFreq) rescaleContext();
      }
      return DecodeResult::Ok;
    }
  }
  // Escape: every symbol of this context is excluded from the shorter ones.
  prevHighBit_ = highBitFlag_[symbolOf(lastState_)];
  lowCount_ = high;
  highCount_ = scale_;
  s = first;
  for (unsigned i = 0; i < count; ++i, s += kStateSize) symbolMask_[symbolOf(s)] = maskStamp_;
  maskedCount_ = int32_t(count);
  lastState_ = 0;
  return DecodeResult::Ok;
}

template <bool Encode>
int PpmModel::codeInLongestContext(int symbol) {
  if (dataDamaged(!isRecord(currentContext_, PpmArena::kUnitSize) || lastState_ == 0)) return kDamaged;
  if (stateCount(currentContext_) != 1) {
    if (codeInFirstContext<Encode>(symbol) != DecodeResult::Ok) return kDamaged;
  } else {
    codeInSingleContext<Encode>(symbol);
  }
  applyInterval();
  return lastState_ == 0 ? kEscaped : finishSymbol();
}

template <bool Encode>
int PpmModel::codeAfterEscape(int symbol) {
  if (escapeToShorterContext() != DecodeResult::Ok) return kDamaged;
  if (codeInMaskedContext<Encode>(symbol) != DecodeResult::Ok) return kDamaged;
  applyInterval();
  return lastState_ == 0 ? kEscaped : finishSymbol();
}

DecodeResult PpmModel::escapeToShorterContext() {
  do {
    orderDrop_ += 1;
    currentContext_ = shorter(currentContext_);
    if (dataDamaged(!isRecord(currentContext_, PpmArena::kUnitSize))) return DecodeResult::Damaged;
  } while (stateCount(currentContext_) == maskedCount_);
  return DecodeResult::Ok;
}

// After an escape: only the symbols not excluded take part, and the escape
// frequency comes from an adaptive estimator (SEE) chosen by the context.
template <bool Encode>
DecodeResult PpmModel::codeInMaskedContext(int symbol) {
  uint32_t context = currentContext_;
  int count = stateCount(context);
  int unmasked = count - maskedCount_;
  if (dataDamaged(unmasked <= 0)) return DecodeResult::Damaged;
  PpmSeeContext* see;
  uint32_t escapeFreq;
  if (count == 256) {
    see = &seeDummy_;
    escapeFreq = 1;
  } else {
    int shorterCount = stateCount(shorter(context));
    int column = (unmasked < shorterCount - count) + 2 * (totalFreq(context) < 11 * count) +
                 4 * (maskedCount_ > unmasked) + prevHighBit_;
    see = &seeTable_[seeRowOfCount_[unmasked - 1]][column];
    escapeFreq = see->sum >> see->shift;
    see->sum = uint16_t(see->sum - escapeFreq);
    if (escapeFreq == 0) escapeFreq = 1;
  }

  uint32_t first = states(context);
  // A valid model never holds more than 256 states in a context; the bound
  // also keeps the candidate list below inside its array.
  if (dataDamaged(count > 256 || !isRecord(first, kStateSize * uint32_t(count)))) return DecodeResult::Damaged;
  uint32_t candidates[256];
  int candidateCount = 0;
  uint32_t high = 0;
  uint32_t s = first;
  const uint8_t* state = arena_.at(first);
  const uint8_t stamp = maskStamp_;
  // Branch-free: which states are masked follows no pattern the branch
  // predictor could learn.
  for (int i = 0; i < count; ++i, s += kStateSize, state += kStateSize) {
    uint32_t keep = symbolMask_[state[0]] != stamp;
    candidates[candidateCount] = s;
    candidateCount += int(keep);
    high += state[1] & (0u - keep);
  }
  scale_ = escapeFreq + high;
  range_ /= scale_;

  int found = -1;
  uint32_t sum = 0;
  if constexpr (Encode) {
    for (int i = 0; i < candidateCount; ++i) {
      sum += freqOf(candidates[i]);
      if (symbolOf(candidates[i]) == symbol) {
        found = i;
        break;
      }
    }
  } else {
    if (dataDamaged(range_ == 0)) return DecodeResult::Damaged;
    uint32_t target = (code_ - low_) / range_;
    if (dataDamaged(target >= scale_)) return DecodeResult::Damaged;
    if (target < high) {
      for (int i = 0; i < candidateCount; ++i) {
        sum += freqOf(candidates[i]);
        if (sum > target) {
          found = i;
          break;
        }
      }
    }
  }

  if (found >= 0) {
    s = candidates[found];
    lowCount_ = sum - freqOf(s);
    highCount_ = sum;
    if (see->shift < kPeriodBits && --see->count == 0) {
      see->sum = uint16_t(see->sum + see->sum);
      see->count = uint8_t(3 << see->shift);
      see->shift += 1;
    }
    lastState_ = s;
    setFreq(s, freqOf(s) + 4);
    setTotalFreq(context, totalFreq(context) + 4);
    if (freqOf(s) > kMaxFreq) rescaleContext();
    maskStamp_ += 1;
    successRun_ = successRunStart_;
  } else {
    lowCount_ = high;
    highCount_ = scale_;
    for (int i = 0; i < candidateCount; ++i) symbolMask_[symbolOf(candidates[i])] = maskStamp_;
    see->sum = uint16_t(see->sum + scale_);
    maskedCount_ = count;
  }
  return DecodeResult::Ok;
}

int PpmModel::finishSymbol() {
  int symbol = symbolOf(lastState_);
  uint32_t child = childOf(lastState_);
  if (orderDrop_ == 0 && child > arena_.textPos) {
    currentContext_ = longestContext_ = child;
    // The next symbol starts with this context's states (a harmless guess
    // when it has only one).
    if (isRecord(child, PpmArena::kUnitSize)) arena_.prefetch(states(child));
  } else {
    // A child below the text end points into the text: the next symbol's
    // context is built from the byte there once the shorter context is done.
    arena_.prefetch(child);
    updateModel();
    // Masks are stamps, so a new symbol clears them by moving to the next
    // stamp; only when the 8-bit stamp wraps is the array cleared.
    if (maskStamp_ == 0) {
      maskStamp_ = 1;
      std::memset(symbolMask_, 0, sizeof(symbolMask_));
    }
  }
  return symbol;
}

// Halves the frequencies of the current context (keeping it sorted), drops
// states that fall to zero and releases the units they no longer need.
void PpmModel::rescaleContext() {
  uint32_t context = currentContext_;
  unsigned oldCount = stateCount(context);
  uint32_t first = states(context);
  for (uint32_t s = lastState_; s != first; s -= kStateSize) swapStates(s, s - kStateSize);

  setFreq(first, freqOf(first) + 4);
  unsigned total = totalFreq(context) + 4;
  int escape = int(total) - freqOf(first);
  unsigned add = orderDrop_ != 0;
  setFreq(first, (freqOf(first) + add) >> 1);
  total = freqOf(first);
  for (unsigned i = 1; i < oldCount; ++i) {
    uint32_t s = first + kStateSize * i;
    escape -= freqOf(s);
    unsigned freq = (freqOf(s) + add) >> 1;
    setFreq(s, freq);
    total += freq;
    if (freq > freqOf(s - kStateSize)) {
      // Stable insertion: behind the last state that is not smaller.
      State moving = readState(s);
      uint32_t at = s;
      do {
        writeState(at, readState(at - kStateSize));
        at -= kStateSize;
      } while (at != first && freq > freqOf(at - kStateSize));
      writeState(at, moving);
    }
  }

  unsigned count = oldCount;
  if (freqOf(first + kStateSize * (oldCount - 1)) == 0) {
    unsigned zeros = 0;
    uint32_t s = first + kStateSize * (oldCount - 1);
    do {
      ++zeros;
      s -= kStateSize;
    } while (s != first && freqOf(s) == 0);
    escape += int(zeros);
    count -= zeros;
    setStateCount(context, count);
    if (count == 1) {
      State only = readState(first);
      do {
        only.freq = uint8_t(only.freq - (only.freq >> 1));
        escape >>= 1;
      } while (escape > 1);
      arena_.freeUnits(first, int(oldCount + 1) >> 1);
      writeState(onlyState(context), only);
      lastState_ = onlyState(context);
      return;
    }
  }
  escape -= escape >> 1;
  setTotalFreq(context, total + unsigned(escape));
  int oldUnits = int(oldCount + 1) >> 1, newUnits = int(count + 1) >> 1;
  if (oldUnits != newUnits) setStates(context, arena_.shrinkUnits(first, oldUnits, newUnits));
  lastState_ = states(context);
}

// Builds the chain of new contexts one symbol longer than the ones on the
// path from the current context down to where an existing child is found,
// each with a single state predicting the symbol that followed in the text.
uint32_t PpmModel::createChildren(bool skip, uint32_t state1) {
  constexpr int kListCapacity = kMaxOrder + 2;
  uint32_t context = currentContext_;
  uint32_t upBranch = childOf(lastState_);
  uint8_t symbol = symbolOf(lastState_);
  uint32_t list[kListCapacity];
  int listSize = 0;

  bool walk = true;
  if (!skip) {
    list[listSize++] = lastState_;
    if (shorter(context) == 0) walk = false;
  }
  if (walk) {
    uint32_t s = 0;
    bool haveState = false;
    if (state1 != 0) {
      s = state1;
      context = shorter(context);
      haveState = true;
    }
    for (;;) {
      if (!haveState) {
        context = shorter(context);
        if (stateCount(context) != 1) {
          s = findState(context, symbol);
          if (s == 0) return 0;
        } else {
          s = onlyState(context);
        }
      }
      haveState = false;
      if (childOf(s) != upBranch) {
        context = childOf(s);
        break;
      }
      if (listSize == kListCapacity) return 0;
      list[listSize++] = s;
      if (shorter(context) == 0) break;
    }
  }
  if (listSize == 0) return context;

  if (upBranch < arena_.arenaStart || upBranch >= arena_.arenaEnd) return 0;
  State up{arena_.load8(upBranch), 0, upBranch + 1};
  if (stateCount(context) != 1) {
    if (context <= arena_.textPos) return 0;
    uint32_t s = findState(context, up.symbol);
    if (s == 0) return 0;
    uint32_t cf = freqOf(s) - 1u;
    uint32_t s0 = uint32_t(totalFreq(context)) - stateCount(context) - cf;
    uint32_t extra;
    if (2 * cf <= s0)
      extra = 5 * cf > s0;
    else
      extra = (2 * cf + 3 * s0 - 1) / (s0 != 0 ? 2 * s0 : 1);
    up.freq = uint8_t(1 + extra);
  } else {
    up.freq = freqOf(onlyState(context));
  }
  do {
    uint32_t child = arena_.allocContext();
    if (child == 0) return 0;
    setStateCount(child, 1);
    writeState(onlyState(child), up);
    setShorter(child, context);
    setChild(list[--listSize], child);
    context = child;
  } while (listSize != 0);
  return context;
}

// Adds the coded symbol to every context from the longest down to the one it
// was found in, creates the longer contexts it leads to, and restarts the
// model when the arena is exhausted.
void PpmModel::updateModel() {
  State found = readState(lastState_);
  uint32_t context = currentContext_;
  uint32_t inShorter = 0;
  uint32_t shorterContext = shorter(context);
  // A symbol that is still rare in its context also gains in the next
  // shorter one: by 2 while that stays below kMaxFreq - 9, or by 1 up to 32
  // in a single-state context.
  if (found.freq < kMaxFreq / 4 && shorterContext != 0) {
    if (stateCount(shorterContext) != 1) {
      uint32_t s = states(shorterContext);
      if (symbolOf(s) != found.symbol) {
        s = findState(shorterContext, found.symbol);
        if (s == 0) goto restart;
        if (freqOf(s) >= freqOf(s - kStateSize)) {
          swapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (freqOf(s) < kMaxFreq - 9) {
        setFreq(s, freqOf(s) + 2);
        setTotalFreq(shorterContext, totalFreq(shorterContext) + 2);
      }
      inShorter = s;
    } else {
      uint32_t s = onlyState(shorterContext);
      if (freqOf(s) < 32) setFreq(s, freqOf(s) + 1);
      inShorter = s;
    }
  }

  if (orderDrop_ == 0) {
    uint32_t child = createChildren(true, inShorter);
    setChild(lastState_, child);
    currentContext_ = longestContext_ = child;
    if (child == 0) goto restart;
    return;
  }

  {
    arena_.store8(arena_.textPos, found.symbol);
    arena_.textPos += 1;
    uint32_t successor = arena_.textPos;
    if (arena_.textPos >= arena_.textLimit) goto restart;

    if (found.child != 0) {
      if (found.child <= arena_.textPos) {
        found.child = createChildren(false, inShorter);
        if (found.child == 0) goto restart;
      }
      if (--orderDrop_ == 0) {
        successor = found.child;
        if (longestContext_ != currentContext_) arena_.textPos -= 1;
      }
    } else {
      setChild(lastState_, successor);
      found.child = currentContext_;
    }

    // The single-state form of `context` overlays totalFreq with its only
    // state's symbol and freq; that 16-bit value is what enters s0 then.
    uint32_t ns = stateCount(context);
    uint32_t s0 = uint32_t(totalFreq(context)) - ns - (found.freq - 1u);
    for (uint32_t c = longestContext_; c != context; c = shorter(c)) {
      uint32_t k = stateCount(c);
      if (k != 1) {
        if ((k & 1) == 0) {
          uint32_t grown = arena_.expandUnits(states(c), int(k >> 1));
          if (grown == 0) goto restart;
          setStates(c, grown);
        }
        uint32_t total = totalFreq(c);
        setTotalFreq(c, total + (2 * k < ns) + 2 * ((4 * k <= ns) & (total <= 8 * k)));
      } else {
        uint32_t array = arena_.allocUnits(1);
        if (array == 0) goto restart;
        State only = readState(onlyState(c));
        // A single-state context becomes an array: its one state's count
        // doubles to weigh against the escape count it now needs.
        only.freq = only.freq < 30 ? uint8_t(2 * only.freq) : uint8_t(kMaxFreq - 4);
        writeState(array, only);
        setStates(c, array);
        setTotalFreq(c, only.freq + uint32_t(escapeInit_) + (ns > 3));
      }
      uint32_t total = totalFreq(c);
      uint32_t cf = 2 * uint32_t(found.freq) * (total + 6);
      uint32_t sf = s0 + total;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        setTotalFreq(c, total + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        setTotalFreq(c, total + cf);
      }
      writeState(states(c) + kStateSize * k, {found.symbol, uint8_t(cf), successor});
      setStateCount(c, k + 1);
    }
    currentContext_ = longestContext_ = found.child;
    return;
  }

restart:
  restartModel();
  maskStamp_ = 0;
  restartCount_ += 1;
}

template int PpmModel::codeInLongestContext<false>(int);
template int PpmModel::codeInLongestContext<true>(int);
template int PpmModel::codeAfterEscape<false>(int);
template int PpmModel::codeAfterEscape<true>(int);

}  // namespace bix
