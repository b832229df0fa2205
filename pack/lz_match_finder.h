// Match finding for the archiver's LZ compressor: the history of the
// stream, hash chains (fast levels) and a binary tree (strongest level).
//
// Positions are stream offsets that only grow over the finder's life, also
// across non-solid starts; the tables keep their low 32 bits. A table entry
// is trusted only when its distance is within reach of the current position
// and of the current stream, so starting a stream or leaving stale entries
// behind costs nothing: no table is ever cleared. The tables are sized to
// the history in use (from a few KB up to the 4 MB window) and grow, by
// re-inserting the history, only when a stream outgrows them.
//
// The binary tree can be built on several threads (setPool): each hash
// bucket holds a tree of its own, so the buckets are split into groups and
// each group's positions are inserted in order, by one task per batch of
// positions, the batches one after another. Every tree sees the same
// insertions in the same order as on one thread, and the matches come out
// the same whatever the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace bix {

class WorkPool;

struct LzMatch {
  uint32_t length;
  uint32_t distance;
};

class LzMatchFinder {
 public:
  enum class Kind { HashChain, BinaryTree };
  // depth: chain candidates (hash chain) or tree nodes (binary tree) tried
  // per position.
  LzMatchFinder(Kind kind, int depth);
  ~LzMatchFinder();
  LzMatchFinder(const LzMatchFinder&) = delete;
  LzMatchFinder& operator=(const LzMatchFinder&) = delete;

  // Forgets the history: the next data starts a new stream, packed exactly
  // as by a new finder. The tables are sized for it anew: for the bytes
  // the stream is expected to hold (0: unknown), so that they need not
  // grow and take the history in again as it arrives.
  void startStream(uint64_t expectedSize = 0);
  // Threads for the binary tree (null: the caller's thread only). Not owned.
  void setPool(WorkPool* pool) { pool_ = pool; }
  // Appends data to the stream.
  void append(const uint8_t* data, size_t size);

  uint64_t end() const { return end_; }
  const uint8_t* at(uint64_t pos) const { return buf_.data() + (pos - bufBase_); }
  // The longest distance a match at pos may have.
  uint32_t reach(uint64_t pos) const;
  // Bytes equal at pos and pos - distance, at most limit.
  uint32_t matchLength(uint64_t pos, uint32_t distance, uint32_t limit) const;
  // Distance to the nearest earlier copy of the two bytes at pos within
  // 256 bytes, or 0. Valid once every position before pos is inserted.
  uint32_t nearestPair(uint64_t pos);

  // Hash chain: inserts the positions before pos and returns the longest
  // match of length >= 3 at pos (shortest distance among equals, nearest
  // first), stopping at niceLength. Length 0: none.
  LzMatch longestMatch(uint64_t pos, uint32_t maxLength, uint32_t niceLength);
  // Hash chain: leaves the positions before target out of the tables (the
  // inside of a long match, at the fastest levels).
  void skipTo(uint64_t target) {
    if (inserted_ < target) inserted_ = target;
  }
  // Leaves out of the tables the positions that nothing from the end of the
  // data on can reach (history that other blocks wrote while no match was
  // looked for); returns the first position still within reach.
  uint64_t skipUnreachable();

  // Binary tree: positions are visited in order, each once, through
  // treeMatches or treeSkip. treeMatches inserts pos and appends its
  // matches of length >= 3, lengths strictly increasing, each with the
  // shortest distance found for it; returns how many.
  int treeMatches(uint64_t pos, uint32_t maxLength, LzMatch* out);
  void treeSkip(uint64_t pos, uint32_t maxLength);
  // Binary tree: the matches of pos as treeMatches finds them, without
  // inserting pos. For positions that fewer than the usual look-ahead bytes
  // follow yet: inserted now, with a shorter comparison, a node would break
  // the tree's order for the data appended later; such positions are
  // searched here and inserted (in order) once enough data follows.
  int treeSearch(uint64_t pos, uint32_t maxLength, LzMatch* out);
  // Binary tree, with a pool of more than one thread: starts inserting the
  // positions from the next one not yet in the tree up to upTo (those that
  // maxLength bytes follow) on the pool, keeping their matches (collect) for
  // treeMatches. Returns once the work is queued (having first waited for
  // the oldest work still running where the new would run too far ahead of
  // it); treeSkip and treeMatches take the positions in order as before,
  // and everything else that touches the tree waits for the work to end.
  void treeAhead(uint64_t upTo, uint32_t maxLength, bool collect);
  // Waits for the positions being inserted ahead.
  void finishAhead();

 private:
  static constexpr uint32_t kNone = 0;  // table value: no position

  uint32_t keyOf(uint64_t pos) const { return uint32_t(pos) + 1; }
  // Distance from pos to the position in a table value, 0 when unusable.
  uint32_t distanceTo(uint64_t pos, uint32_t value, uint32_t limit) const {
    if (value == kNone) return 0;
    uint32_t d = uint32_t(pos) - (value - 1);
    return d <= limit ? d : 0;
  }
  uint32_t hashOf(const uint8_t* p) const {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - hashBits_);
  }
  // Binary tree: the node (smaller and larger child) of a position; mask is
  // capacity_ - 1, kept in a register by the callers' loops.
  uint32_t* treeNode(uint64_t pos, uint32_t mask) const { return links_ + 2 * (pos & mask); }
  // Asks for the tree node and the bytes (at the offset of `at` from pos)
  // of the position in a table value, when usable.
  void prefetchCandidate(uint32_t value, uint64_t pos, const uint8_t* at, uint32_t mask, uint32_t limit) const {
    const uint32_t d = distanceTo(pos, value, limit);
    if (d == 0) return;
    __builtin_prefetch(treeNode(pos - d, mask));
    __builtin_prefetch(at - d);
  }
  void ensureCapacity(uint64_t history);
  void insertChainUpTo(uint64_t target);
  // Binary tree: takes pos in order (treeMatches, treeSkip).
  int treeTake(uint64_t pos, uint32_t maxLength, LzMatch* out);
  // Binary tree insertion of pos into its bucket's tree; collects matches
  // when out is not null. Touches only that bucket's tree.
  int treeInsert(uint64_t pos, uint32_t maxLength, LzMatch* out);
  // Inserts the positions of batch on the pool, one task per group of
  // buckets, keeping their matches when the batch collects them.
  struct AheadBatch;
  class GroupTurn;
  void startBatch(AheadBatch& batch);
  void finishBatch(AheadBatch& batch);
  int groupCount() const;


  Kind kind_;
  int depth_;
  std::vector<uint8_t> buf_;  // stream bytes [bufBase_, end_)
  uint64_t bufBase_ = 0;
  uint64_t streamStart_ = 0;
  uint64_t expectedSize_ = 0;
  uint64_t end_ = 0;
  uint64_t inserted_ = 0;  // positions below this are in the tables
  uint64_t taken_ = 0;     // binary tree: positions below this were taken in order
  uint64_t paired_ = 0;    // binary tree: positions below this are in pairs_

  uint32_t capacity_ = 0;  // entries of the cyclic tables (power of two)
  int hashBits_ = 0;
  uint32_t* head_ = nullptr;  // 1 << hashBits_ entries
  uint32_t* links_ = nullptr;  // chain: capacity_ entries; tree: 2 * capacity_
  uint32_t* pairs_ = nullptr;  // 65536 entries: last position of each byte pair

  WorkPool* pool_ = nullptr;
  // Positions inserted ahead and not yet taken, in batches, oldest first;
  // any of them may still be being inserted.
  std::deque<std::unique_ptr<AheadBatch>> ahead_;
  // Per group of buckets: the number of the batch whose turn it is.
  std::vector<uint64_t> groupBatches_;
  uint64_t batchesStarted_ = 0;
  std::mutex turnMutex_;
  std::condition_variable turnPassed_;
};

}  // namespace bix
