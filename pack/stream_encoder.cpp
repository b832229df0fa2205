#include "pack/stream_encoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "unpack/lz_format.h"

namespace bix {

namespace {

// Runs of one byte at least this long go out as a PPMd run control (the
// escape, 5, length - 4) instead of one symbol per byte.
constexpr size_t kMinPpmRun = 32;
constexpr size_t kMaxPpmRun = 255 + 4;

// Repeats at least this long inside PPMd blocks go out as match controls
// (the escape, 4, three distance bytes, length - 32). The model does not see
// the copied bytes, so after a match it predicts from the context before
// it; shorter repeats are cheaper left to the model (measured on text and
// x86 code).
constexpr size_t kMinPpmMatch = 200;
// The length byte reaches 287, but the decoder writes its window out only
// when fewer than lz::kMaxItemBytes (260) bytes are free before an item. An
// item that writes as many bytes as are free, or more, runs the write
// position onto or past the unflushed data, and the decoder then takes the
// whole window for written out and loses it. With at least 260 free, every
// item of at most 259 bytes fits, whatever the decoder's flush points; runs
// (255 + 4) are within that too.
constexpr size_t kMaxPpmMatch = lz::kMaxItemBytes - 1;
static_assert(kMaxPpmRun <= kMaxPpmMatch, "a run must fit the decoder's window margin as well");

// Auto: slices of each chunk that the trial codes both ways.
constexpr size_t kSampleSlices = 8;
constexpr size_t kSliceSize = 16 << 10;
constexpr uint32_t kTrialPpmMemoryMB = 16;

uint8_t rarestByte(const uint8_t* data, size_t size) {
  size_t histogram[256] = {};
  for (size_t i = 0; i < size; ++i) histogram[data[i]] += 1;
  uint8_t rarest = lz::kDefaultPpmEscape;  // the decoder's default keeps the header short on ties
  for (int b = 0; b < 256; ++b)
    if (histogram[b] < histogram[rarest]) rarest = uint8_t(b);
  return rarest;
}

}  // namespace

// Finds long repeats for PPMd match controls. It mirrors the decoder's
// window: every byte of the stream (LZ and PPMd blocks alike) goes through
// `append`, and a match may reach back almost the whole window. Positions
// at multiples of 16 are hashed by their next 32 bytes, so a repeat of at
// least 48 bytes is found within its first 16 bytes.
class StreamEncoder::RepeatFinder {
 public:
  static constexpr uint64_t kWindow = 1u << 22;
  static constexpr uint64_t kMaxDistance = kWindow - 1024;
  static constexpr uint64_t kStep = 16;
  static constexpr size_t kHashed = 32;

  RepeatFinder() : ring_(kWindow), head_(size_t(1) << 18) {}

  // A non-solid start: nothing before this point may be referred to.
  void startStream() {
    // Old entries are never within reach while their low 32 bits do not
    // come round again: restart the positions well before that.
    if (end_ >= (uint64_t(1) << 31)) {
      end_ = 0;
      std::fill(head_.begin(), head_.end(), Head());
    }
    // The positions hashed are those at multiples of kStep from the start
    // of the stream, whatever came before it.
    end_ = (end_ + kStep - 1) / kStep * kStep;
    start_ = inserted_ = end_;
    rolled_ = false;
    mismatchAt_ = 0;
  }
  uint64_t end() const { return end_; }

  void append(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) ring_[(end_ + i) & (kWindow - 1)] = data[i];
    end_ += size;
  }

  // The longest earlier copy (distance 2..kMaxDistance) of the bytes at
  // stream position pos, up to maxLength; length 0 when none of
  // kMinPpmMatch bytes.
  size_t find(uint64_t pos, size_t maxLength, uint64_t& distance) {
    if (maxLength < kMinPpmMatch || pos + kHashed > end_) return 0;
    // Hash the positions before pos (inserted_ is the next multiple of 16).
    for (; inserted_ < pos && inserted_ + kHashed <= end_; inserted_ += kStep) {
      const uint32_t hash = fullHashAt(inserted_);
      head_[hash >> kHashShift] = {uint32_t(inserted_) + 1, hash};
    }
    const uint32_t hash = rollingHashAt(pos);
    const Head entry = head_[hash >> kHashShift];
    // Unequal hashes: the first bytes differ, and the ring need not be read.
    if (entry.position == 0 || entry.hash != hash) return 0;
    uint64_t source = pos - uint32_t(uint32_t(pos) - (entry.position - 1));
    distance = pos - source;
    if (source < start_ || distance < 2 || distance > kMaxDistance) return 0;
    size_t length = 0;
    if (distance == mismatchDistance_ && pos >= comparedFrom_ && pos < mismatchAt_) {
      // An earlier comparison at this distance met the unequal byte already.
      length = std::min<size_t>(maxLength, size_t(mismatchAt_ - pos));
    } else {
      length = commonLength(source, pos, maxLength);
      if (length < maxLength) {
        comparedFrom_ = pos;
        mismatchAt_ = pos + length;
        mismatchDistance_ = distance;
      }
    }
    return length >= kMinPpmMatch ? length : 0;
  }

 private:
  static constexpr uint32_t kMultiplier = 0x9E3779B1u;
  static constexpr int kHashShift = 14;
  static constexpr uint32_t multiplierPower(size_t n) { return n == 0 ? 1 : kMultiplier * multiplierPower(n - 1); }

  uint8_t at(uint64_t pos) const { return ring_[pos & (kWindow - 1)]; }
  // Bytes equal at a and b (a < b), at most limit; eight at a time where
  // neither range wraps round the ring.
  size_t commonLength(uint64_t a, uint64_t b, size_t limit) const {
    size_t n = 0;
    if (((a + limit) & (kWindow - 1)) > (a & (kWindow - 1)) && ((b + limit) & (kWindow - 1)) > (b & (kWindow - 1))) {
      const uint8_t* p = ring_.data() + (a & (kWindow - 1));
      const uint8_t* q = ring_.data() + (b & (kWindow - 1));
      for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, p + n, 8);
        std::memcpy(&y, q + n, 8);
        if (x != y) return n + size_t(__builtin_ctzll(x ^ y) >> 3);
      }
    }
    while (n < limit && at(a + n) == at(b + n)) ++n;
    return n;
  }
  // The sum of each hashed byte times the multiplier to the power of its
  // distance from the end (mod 2^32); the bucket is its top bits.
  uint32_t fullHashAt(uint64_t pos) const {
    uint32_t h = 0;
    for (size_t k = 0; k < kHashed; ++k) h = (h + at(pos + k)) * kMultiplier;
    return h;
  }
  // The same hash, rolled on from the previous position when find goes
  // forward a byte at a time.
  uint32_t rollingHashAt(uint64_t pos) {
    if (rolled_ && pos == rolledPos_ + 1)
      rolledHash_ = (rolledHash_ - at(pos - 1) * multiplierPower(kHashed)) * kMultiplier +
                    at(pos + kHashed - 1) * kMultiplier;
    else
      rolledHash_ = fullHashAt(pos);
    rolled_ = true;
    rolledPos_ = pos;
    return rolledHash_;
  }

  std::vector<uint8_t> ring_;
  struct Head {
    uint32_t position = 0;  // + 1 (low 32 bits), 0: none
    uint32_t hash = 0;      // its full hash
  };
  std::vector<Head> head_;  // by the top bits of the hash
  uint64_t start_ = 0, end_ = 0, inserted_ = 0;
  bool rolled_ = false;  // rolledHash_ is the full hash at rolledPos_
  uint64_t rolledPos_ = 0;
  uint32_t rolledHash_ = 0;
  // The last comparison that ended short of its limit: from where, at what
  // distance, and where it met unequal bytes.
  uint64_t comparedFrom_ = 0, mismatchDistance_ = 0, mismatchAt_ = 0;
};

// Order, largest arena and model bytes per input byte, by level. Measured
// on 10 MB of English prose (release notes and READMEs of the system's
// packages) and 10 MB of C headers, one PPMd block each with an arena too
// large to fill, the model held at the end per input byte was:
//
//   order           4     6     8    12    16
//   prose         1.0   3.3   6.6  13.9  19.7
//   C headers     0.8   2.5   5.0  11.0  17.4
//
// and the packed sizes fell with each step of order on both (prose 2.19,
// 2.04, 1.98, 1.93, 1.92 MB; headers 1.66, 1.43, 1.32, 1.23, 1.20 MB),
// while decoding slowed from about 10 MB/s to 3 MB/s on prose. So each
// level takes the next order, and the arena is sized for the prose figure
// with a quarter more room, up to the level's largest arena. Data that
// needs more restarts the model whenever it fills, which costs ratio: on
// the 10 MB of prose order 16 in 128 MB came out 1 KB larger than order 12
// in 128 MB (1,934,220 against 1,933,378 bytes through bixarc), and in
// 192 MB 1,919,834 bytes (one restart). Level 5 therefore may take 192 MB;
// the other levels stay within 128 MB. The 32-bit module allocates either
// beside its 4 MB window (a fresh process has far more free address space).
namespace {
struct PpmLevelPlan {
  int order;
  int maxMemoryMB;
  uint32_t modelBytesPer16;  // model bytes per 16 input bytes
};
constexpr PpmLevelPlan kPpmLevels[5] = {
    {4, 16, 24}, {6, 32, 64}, {8, 96, 128}, {12, 128, 272}, {16, 192, 416}};
}  // namespace

// The Auto trial of a chunk, run on the pool.
struct StreamEncoder::Trial {
  std::vector<uint8_t> sample;
  size_t lzSize = 0, ppmSize = 0;
  WorkPool::Group tasks;
};

PpmChoice ppmChoiceForLevel(int level, uint64_t dataSize) {
  const PpmLevelPlan& plan = kPpmLevels[std::min(5, std::max(1, level)) - 1];
  PpmChoice choice = {plan.order, plan.maxMemoryMB};
  if (dataSize != 0) {
    // The decoder allocates the whole arena the header names, so small data
    // gets a small one: the model it will build, plus a megabyte.
    uint64_t wanted = ((dataSize * plan.modelBytesPer16 / 16) >> 20) + 1;
    if (wanted < uint64_t(choice.memoryMB)) choice.memoryMB = int(std::max<uint64_t>(wanted, 1));
  }
  return choice;
}

StreamEncoder::StreamEncoder(const StreamSettings& settings)
    : settings_(settings), lz_(settings.level), repeats_(new RepeatFinder) {
  lz_.setPool(settings_.pool);
  // A chunk must fit the repeat finder's window with room to spare.
  settings_.chunkSize = std::min<size_t>(std::max<size_t>(settings_.chunkSize, 1024), 2 << 20);
}

StreamEncoder::~StreamEncoder() { finishPlanning(); }

void StreamEncoder::setPool(WorkPool* pool) {
  finishWork();
  settings_.pool = pool;
  lz_.setPool(pool);
}

void StreamEncoder::beginEntry(bool solid, uint64_t bytesToCome) {
  bytesToCome_ = bytesToCome;
  entryOffset_ = 0;
  if (solid) return;
  // Non-solid start: the decoder clears its filters, distances and tables
  // and expects a block header; its escape is 2 again. Its PPMd model would
  // survive, but an entry that can be read alone starts a model of its own.
  lz_.startStream(bytesToCome);
  repeats_->startStream();
  filters_.reset();
  ppm_.setCurrentEscape(lz::kDefaultPpmEscape);
  headerExpected_ = true;
  inPpmBlock_ = false;
  ppmModel_ = false;
  chunkIndex_ = 0;
}

namespace {

// Auto: the slices of a chunk that the trial codes both ways.
std::vector<uint8_t> trialSample(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sample;
  if (size <= kSampleSlices * kSliceSize) {
    sample.assign(data, data + size);
  } else {
    size_t step = (size - kSliceSize) / (kSampleSlices - 1);
    for (size_t k = 0; k < kSampleSlices; ++k) sample.insert(sample.end(), data + k * step, data + k * step + kSliceSize);
  }
  return sample;
}

size_t trialLzSize(const std::vector<uint8_t>& sample, int level) {
  std::vector<uint8_t> out;
  LzEncoder trial(level);
  trial.encode(sample.data(), sample.size(), false, out);
  return out.size();
}

// 0 when the model cannot be had.
size_t trialPpmSize(const std::vector<uint8_t>& sample, int level, int ppmOrder) {
  std::vector<uint8_t> out;
  int order = ppmOrder != 0 ? ppmOrder : ppmChoiceForLevel(level, 0).order;
  return ppmEncode(sample.data(), sample.size(), order, kTrialPpmMemoryMB, out) ? out.size() : 0;
}

BlockKind trialVerdict(size_t lzSize, size_t ppmSize, bool predicted) {
  if (ppmSize == 0) return BlockKind::Lz;
  // Residuals of the image and audio filters are noise to LZ; PPMd keeps
  // learning their statistics well beyond the sample (about 6 % on photos
  // against a tie in the trial). Elsewhere LZ's long matches reach beyond
  // the sample and PPMd must win by 2 %.
  const size_t percent = predicted ? 104 : 98;
  return ppmSize * 100 < lzSize * percent ? BlockKind::Ppmd : BlockKind::Lz;
}

}  // namespace

BlockKind StreamEncoder::decide(size_t chunkIndex, const uint8_t* data, size_t size, bool predicted) {
  if (settings_.chooseKind) return settings_.chooseKind(chunkIndex, data, size);
  if (settings_.method == PackMethod::Lz) return BlockKind::Lz;
  if (settings_.method == PackMethod::Ppmd) return BlockKind::Ppmd;
  // Auto: code a sample both ways from scratch and keep the smaller, with a
  // margin for what the sample cannot show.
  std::vector<uint8_t> sample = trialSample(data, size);
  if (sample.empty()) return BlockKind::Lz;
  return trialVerdict(trialLzSize(sample, settings_.level), trialPpmSize(sample, settings_.level, settings_.ppmOrder),
                      predicted);
}

// The same trial as decide, its two halves on the pool.
void StreamEncoder::startTrial(Chunk& chunk) {
  chunk.trial.reset(new Trial);
  Trial& trial = *chunk.trial;
  trial.sample = trialSample(chunk.data.data(), chunk.data.size());
  if (trial.sample.empty()) return;
  const int level = settings_.level, ppmOrder = settings_.ppmOrder;
  settings_.pool->submit(trial.tasks, [&trial, level] { trial.lzSize = trialLzSize(trial.sample, level); });
  settings_.pool->submit(trial.tasks,
                         [&trial, level, ppmOrder] { trial.ppmSize = trialPpmSize(trial.sample, level, ppmOrder); });
}

void StreamEncoder::settle(Chunk& chunk) {
  if (!chunk.trial) return;
  settings_.pool->wait(chunk.trial->tasks);
  chunk.kind = chunk.trial->sample.empty() ? BlockKind::Lz
                                           : trialVerdict(chunk.trial->lzSize, chunk.trial->ppmSize, chunk.predicted);
  chunk.trial.reset();
}

void StreamEncoder::addPiece(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                             const std::vector<FilterBlock>* blocks) {
  std::vector<FilterBlock> detected;
  if (blocks == nullptr && settings_.detectFilters) detected = chooseFilters(data, size);
  const std::vector<FilterBlock>& list = blocks != nullptr ? *blocks : detected;

  // Appends bytes to the chunk being filled, queueing each full chunk.
  // predicted: the bytes are residuals of a predicting filter.
  auto append = [&](const uint8_t* p, size_t n, bool predicted) {
    while (n > 0) {
      filling_.predicted = filling_.predicted || predicted;
      size_t room = settings_.chunkSize - filling_.data.size();
      size_t take = std::min(room, n);
      filling_.data.insert(filling_.data.end(), p, p + take);
      p += take;
      n -= take;
      if (filling_.data.size() == settings_.chunkSize) queue(std::move(filling_));
    }
  };

  size_t done = 0;
  std::vector<uint8_t> coded;
  for (const FilterBlock& block : list) {
    if (block.offset < done || block.offset + block.length > size) continue;
    append(data + done, size_t(block.offset) - done, false);
    const uint8_t* in = data + block.offset;
    if (forwardFilter(block.params, in, block.length, uint32_t(entryOffset_ + block.offset), coded)) {
      // The definition goes right before the block's first byte, so its
      // start offset is 0.
      filling_.records.push_back(filters_.define(block.params, 0, uint32_t(coded.size())));
      filling_.marks.push_back({filling_.data.size(), nullptr});
      stats_.filterDefinitions++;
      StandardFilter f = block.params.filter;
      append(coded.data(), coded.size(), f == FilterDelta || f == FilterRgb || f == FilterAudio);
    } else {
      append(in, block.length, false);
    }
    done = size_t(block.offset) + block.length;
  }
  append(data + done, size - done, false);
  entryOffset_ += size;
  out.insert(out.end(), out_.begin(), out_.end());
  out_.clear();
}

void StreamEncoder::queue(Chunk&& chunk) {
  const size_t index = chunkIndex_++;
  const bool threads = threaded();
  if (threads && settings_.method == PackMethod::Auto && !settings_.chooseKind)
    startTrial(chunk);
  else
    chunk.kind = decide(index, chunk.data.data(), chunk.data.size(), chunk.predicted);
  queued_.push_back(std::move(chunk));
  filling_ = Chunk();
  // With threads, the trials of the next chunks run while this one is coded.
  const size_t waiting = threads ? size_t(settings_.pool->threads()) : 0;
  while (queued_.size() > 1 + waiting) codeFront(false);
}

void StreamEncoder::endEntry(std::vector<uint8_t>& out) {
  if (!filling_.data.empty() || !filling_.marks.empty() || queued_.empty()) queue(std::move(filling_));
  while (queued_.size() > 1) codeFront(false);
  codeFront(true);
  lz_.finishWork();
  out.insert(out.end(), out_.begin(), out_.end());
  out_.clear();
}

// Codes the oldest chunk; unless the entry ends with it, the next chunk's
// kind says how its block ends.
void StreamEncoder::codeFront(bool entryEnds) {
  Chunk& chunk = queued_.front();
  settle(chunk);
  BlockKind next = BlockKind::Lz;
  if (!entryEnds) {
    settle(queued_[1]);
    next = queued_[1].kind;
  }
  finishPlanning();
  pointMarks(chunk);
  if (chunk.kind == BlockKind::Ppmd && !inPpmBlock_ && !startPpmBlock(chunk)) chunk.kind = BlockKind::Lz;
  if (chunk.kind == BlockKind::Ppmd) planPpm(chunk);
  else appendRepeats(chunk);
  // With threads, the controls of the next PPMd chunk are found while this
  // chunk is coded (the repeat finder takes the chunks in order).
  if (next == BlockKind::Ppmd && !entryEnds && threaded()) {
    Chunk& following = queued_[1];
    pointMarks(following);
    settings_.pool->submit(planning_, [this, &following] { planPpm(following); });
    planRunning_ = true;
  }
  if (chunk.kind == BlockKind::Lz) codeLz(chunk, entryEnds);
  else codePpm(chunk, entryEnds, next);
  queued_.pop_front();
}

void StreamEncoder::codeLz(Chunk& chunk, bool entryEnds) {
  // Leaving the tables for the next solid entry is only safe when that
  // entry is LZ too.
  LzEncoder::PieceEnd end = !entryEnds ? LzEncoder::PieceEnd::Block
                            : settings_.method == PackMethod::Lz && !settings_.chooseKind
                                ? LzEncoder::PieceEnd::EntryMayKeep
                                : LzEncoder::PieceEnd::Entry;
  lz_.encodePiece(chunk.data.data(), chunk.data.size(), chunk.marks, headerExpected_, end, out_);
  headerExpected_ = !lz_.tablesKept();
  stats_.lzPieces++;
}

bool StreamEncoder::startPpmBlock(const Chunk& chunk) {
  PpmChoice choice = ppmChoiceForLevel(settings_.level, bytesToCome_ + chunk.data.size());
  if (settings_.ppmOrder != 0) choice.order = settings_.ppmOrder;
  if (settings_.ppmMemoryMB != 0) choice.memoryMB = settings_.ppmMemoryMB;
  const bool reset = !ppmModel_;
  uint8_t escape = rarestByte(chunk.data.data(), chunk.data.size());
  if (!ppm_.startBlock(out_, reset, choice.order, choice.memoryMB, escape)) {
    // Only a failed allocation of the arena gets here: retry smaller, and
    // else leave the chunk to LZ.
    choice.memoryMB = std::min(choice.memoryMB, 16);
    if (!ppm_.startBlock(out_, reset, choice.order, choice.memoryMB, escape)) return false;
  }
  ppmModel_ = true;
  inPpmBlock_ = true;
  headerExpected_ = false;
  stats_.ppmHeaders++;
  if (reset) stats_.ppmResets++;
  return true;
}

void StreamEncoder::pointMarks(Chunk& chunk) {
  // Records were collected by value; point the marks at them now that the
  // chunk no longer moves.
  for (size_t k = 0; k < chunk.marks.size(); ++k) chunk.marks[k].record = &chunk.records[k];
}

void StreamEncoder::appendRepeats(Chunk& chunk) {
  if (chunk.inRepeats) return;
  chunk.streamStart = repeats_->end();
  repeats_->append(chunk.data.data(), chunk.data.size());
  chunk.inRepeats = true;
}

void StreamEncoder::finishPlanning() {
  if (!planRunning_) return;
  planRunning_ = false;
  settings_.pool->wait(planning_);
}

void StreamEncoder::planPpm(Chunk& chunk) {
  if (chunk.planned) return;
  appendRepeats(chunk);
  const uint8_t* d = chunk.data.data();
  const size_t size = chunk.data.size();
  size_t mark = 0;
  for (size_t i = 0; i <= size;) {
    size_t nextMark = mark < chunk.marks.size() ? chunk.marks[mark].position : size;
    if (i == nextMark && mark < chunk.marks.size()) {
      chunk.steps.push_back({i, 0, PpmFilter, {}, mark});
      ++mark;
      continue;
    }
    if (i == size) break;
    // A run repeats the byte before it; it stops at the next definition.
    size_t run = 0;
    if (i > 0) {
      size_t limit = std::min(nextMark, i + kMaxPpmRun);
      while (i + run < limit && d[i + run] == d[i - 1]) ++run;
    }
    uint64_t distance = 0;
    size_t match = run >= kMinPpmRun ? 0
                   : repeats_->find(chunk.streamStart + i, std::min(nextMark - i, kMaxPpmMatch), distance);
    if (match > 0) {
      uint32_t coded = uint32_t(distance - 2);
      chunk.steps.push_back(
          {i, match, PpmMatch, {uint8_t(coded >> 16), uint8_t(coded >> 8), uint8_t(coded), uint8_t(match - 32)}, 0});
      i += match;
      continue;
    }
    if (run >= kMinPpmRun) {
      chunk.steps.push_back({i, run, PpmRun, {uint8_t(run - 4)}, 0});
      i += run;
      continue;
    }
    i += run > 0 ? run : 1;
  }
  chunk.planned = true;
}

void StreamEncoder::codePpm(Chunk& chunk, bool entryEnds, BlockKind next) {
  const uint8_t* d = chunk.data.data();
  const size_t size = chunk.data.size();
  size_t literalsFrom = 0;
  for (const PpmStep& step : chunk.steps) {
    ppm_.encode(d + literalsFrom, step.position - literalsFrom);
    if (step.control == PpmFilter) {
      const std::vector<uint8_t>& record = *chunk.marks[step.mark].record;
      ppm_.encodeControl(PpmFilter, record.data(), record.size());
    } else {
      ppm_.encodeControl(step.control, step.operands, step.control == PpmMatch ? 4 : 1);
      (step.control == PpmMatch ? stats_.ppmMatches : stats_.ppmRuns)++;
    }
    literalsFrom = step.position + step.length;
  }
  ppm_.encode(d + literalsFrom, size - literalsFrom);
  if (settings_.method != PackMethod::Ppmd || settings_.chooseKind)
    lz_.addHistory(d, size, !entryEnds && next == BlockKind::Lz);

  if (entryEnds || next == BlockKind::Lz) {
    ppm_.finishBlock(entryEnds ? PpmEndOfData : PpmNewBlock);
    inPpmBlock_ = false;
    headerExpected_ = true;
  }
}

}  // namespace bix
