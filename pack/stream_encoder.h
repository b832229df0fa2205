// Writes the packed stream of method 2.9 for the archiver: LZ blocks and PPMd
// blocks in any order inside one stream, standard filters defined where the
// detectors (or the caller) find them, and solid streams that carry the LZ
// window, tables and distances, the PPMd model and escape, and the filter
// table across entries exactly as the decoder keeps them.
//
//   StreamEncoder encoder(settings);
//   for each entry:
//     encoder.beginEntry(solid, bytesStillToCome);
//     encoder.addPiece(data, size, out);   // as many pieces as needed
//     encoder.endEntry(out);               // out: the entry's packed data
//
// The data of an entry is filtered piece by piece and then cut into chunks;
// each chunk becomes LZ or PPMd by the method (Auto: a trial of both on a
// sample of the chunk). Chunks are coded one behind, so that each knows what
// follows it: an LZ chunk before a PPMd one ends with "new tables follow"
// and the PPMd block header comes next; a PPMd chunk before an LZ one ends
// with the escape and 0 and the LZ block header comes next; the last chunk
// of an entry ends it (LZ end of block without continuation, or the escape
// and 2). The decoder's `tablesRead` is false after either ending, so the
// next solid entry starts with a block header: an LZ one, or a PPMd one
// without the reset flag that continues the model. Inside PPMd blocks long
// runs and long repeats go out as run and match controls, and filter
// definitions as the escape and 3; in LZ blocks as symbol 257 (see
// LzEncoder::encodePiece).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "pack/work_pool.h"

namespace bix {

enum class PackMethod { Lz, Ppmd, Auto };
enum class BlockKind { Lz, Ppmd };

// PPMd order and memory for a compression level and the bytes the model
// will see (memory scales down for small data; at most 128 MB below level
// 5 and 192 MB at level 5, see stream_encoder.cpp).
struct PpmChoice {
  int order;
  int memoryMB;
};
PpmChoice ppmChoiceForLevel(int level, uint64_t dataSize);

struct StreamSettings {
  int level = 3;  // 1..5
  PackMethod method = PackMethod::Auto;
  bool detectFilters = true;  // run the standard filter detectors on each piece
  int ppmOrder = 0;           // 0: by level
  int ppmMemoryMB = 0;        // 0: by level and data size
  size_t chunkSize = 1 << 20; // the unit of the LZ or PPMd choice (1 KB .. 2 MB)
  // Tests: chooses the kind of each chunk instead of the method.
  std::function<BlockKind(size_t chunkIndex, const uint8_t* data, size_t size)> chooseKind;
  // Threads (null: none; not owned). With more than one, the Auto trials of
  // the next chunks and the search for the next PPMd chunk's runs and
  // repeats run beside the coding of the current one, and the strongest
  // level builds its match tree on them. The packed bytes are the same with
  // any number.
  WorkPool* pool = nullptr;
};

class StreamEncoder {
 public:
  struct Stats {
    uint32_t lzPieces = 0;           // LZ runs of chunks (each with one or more blocks)
    uint32_t ppmHeaders = 0;         // PPMd block headers written
    uint32_t ppmResets = 0;          // of them, with the reset flag
    uint32_t filterDefinitions = 0;  // in LZ and PPMd blocks
    uint32_t ppmRuns = 0;            // PPMd run controls
    uint32_t ppmMatches = 0;         // PPMd match controls
  };

  explicit StreamEncoder(const StreamSettings& settings);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Starts an entry. solid: it continues the stream of the previous entry
  // (never for the first one). bytesToCome: the unpacked bytes this stream
  // will still see, this entry included (sizes the PPMd memory; 0: unknown).
  void beginEntry(bool solid, uint64_t bytesToCome);
  // Adds the next piece of the entry's data; packed bytes ready so far are
  // appended to out. blocks: filter blocks with offsets within the piece
  // (null: the detectors choose, when the settings allow).
  void addPiece(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                const std::vector<FilterBlock>* blocks = nullptr);
  // Ends the entry and appends the rest of its packed data. Nothing of the
  // encoder runs on the pool afterwards.
  void endEntry(std::vector<uint8_t>& out);
  // Waits for what the encoder left running on the pool (an entry given up
  // half-way leaves the encoder so).
  void finishWork() {
    finishPlanning();
    lz_.finishWork();
  }
  // Changes the threads for the entries that follow (null: none); only
  // before a non-solid entry. The packed bytes stay the same.
  void setPool(WorkPool* pool);

  const Stats& stats() const { return stats_; }
  // Arena-full restarts of the PPMd model so far (header resets not counted).
  uint32_t ppmRestarts() const { return ppm_.model().restartCount(); }

 private:
  class RepeatFinder;
  struct Trial;
  // A control in a PPMd chunk: a filter definition (of the chunk's mark
  // `mark`), a run or a match, at a position of the chunk and standing for
  // `length` of its bytes; the bytes between controls are literals.
  struct PpmStep {
    size_t position;
    size_t length;
    PpmControl control;
    uint8_t operands[4];
    size_t mark;
  };
  struct Chunk {
    BlockKind kind = BlockKind::Lz;
    std::unique_ptr<Trial> trial;  // Auto with threads: the trial deciding kind
    std::vector<uint8_t> data;
    std::vector<LzEncoder::FilterMark> marks;  // records live in `records`
    std::vector<std::vector<uint8_t>> records;
    bool predicted = false;  // holds residuals of Delta, RGB or Audio
    bool inRepeats = false;    // appended to the repeat finder, at streamStart
    uint64_t streamStart = 0;
    bool planned = false;      // PPMd: its controls are in steps
    std::vector<PpmStep> steps;
  };

  BlockKind decide(size_t chunkIndex, const uint8_t* data, size_t size, bool predicted);
  void queue(Chunk&& chunk);
  void startTrial(Chunk& chunk);
  void settle(Chunk& chunk);  // waits for the chunk's trial and takes its verdict
  bool threaded() const { return settings_.pool != nullptr && settings_.pool->threads() > 1; }
  void pointMarks(Chunk& chunk);
  void appendRepeats(Chunk& chunk);  // once per chunk, in stream order
  void planPpm(Chunk& chunk);        // finds the controls of a PPMd chunk
  void finishPlanning();             // waits for a planPpm on the pool
  void codeFront(bool entryEnds);
  void codeLz(Chunk& chunk, bool entryEnds);
  void codePpm(Chunk& chunk, bool entryEnds, BlockKind next);
  bool startPpmBlock(const Chunk& chunk);

  StreamSettings settings_;
  LzEncoder lz_;
  PpmEncoder ppm_;
  FilterDefinitionWriter filters_;
  std::unique_ptr<RepeatFinder> repeats_;
  WorkPool::Group planning_;
  bool planRunning_ = false;
  std::vector<uint8_t> out_;  // the PPMd range coder writes here between pieces

  // Mirror of the decoder.
  bool headerExpected_ = true;  // the decoder reads a block header next
  bool inPpmBlock_ = false;     // a PPMd block is open (range coder running)
  bool ppmModel_ = false;       // a model exists in this stream

  uint64_t entryOffset_ = 0;  // source bytes of the entry seen so far
  uint64_t bytesToCome_ = 0;
  size_t chunkIndex_ = 0;
  // Chunks not yet coded, oldest first. A chunk is coded once the kind of
  // the next is known (see above); with threads a few more wait, their
  // trials running meanwhile.
  std::deque<Chunk> queued_;
  Chunk filling_;  // filtered bytes not yet a whole chunk
  Stats stats_;
};

}  // namespace bix
