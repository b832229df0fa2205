#include "pack/lz_match_finder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pack/work_pool.h"
#include "unpack/lz_format.h"

namespace bix {

namespace {

using lz::kWindowSize;

// Matches reach back at most this far: the whole window, less a few bytes so
// that no match source ever touches the bytes its own copy is writing.
constexpr uint32_t kMaxDistance = kWindowSize - 4;
constexpr uint32_t kMinCapacity = 1u << 12;
constexpr uint32_t kPairCount = 65536;
constexpr uint32_t kPairReach = 256;  // short matches reach this far
// The look-ahead with which the binary tree takes its positions.
constexpr uint32_t kTreeLookahead = 260;
// Insertion ahead on the pool: fewer positions are not worth the tasks; a
// batch holds at most kMaxBatch, and the batches still running span at most
// kMaxAhead, so that no position runs further ahead of another than the
// spare half of a wrapping tree's slots.
constexpr uint64_t kMinAhead = 4096;
constexpr uint64_t kMaxBatch = 512u << 10;
constexpr uint64_t kMaxAhead = 2u << 20;

uint32_t* zeroedTable(size_t count) {
  // calloc hands out large blocks as untouched zero pages: a table costs
  // only the pages that are used.
  void* p = std::calloc(count, sizeof(uint32_t));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint32_t*>(p);
}

int log2Of(uint32_t powerOfTwo) { return __builtin_ctz(powerOfTwo); }

}  // namespace

// Positions of the binary tree inserted ahead on the pool, with their
// matches when collected: per position its group's list and where in it.
struct LzMatchFinder::AheadBatch {
  struct Record {
    uint32_t first;
    uint16_t count;
    uint8_t group;
  };
  uint64_t from = 0, to = 0;
  uint32_t maxLength = 0;
  uint64_t number = 0;  // batches are numbered in the order they start
  bool collect = false;
  bool running = false;
  std::vector<std::vector<uint32_t>> members;  // per group: its positions, as offsets from `from`
  std::vector<Record> records;                 // to - from, when collecting
  std::vector<std::vector<LzMatch>> matches;   // per group
  WorkPool::Group tasks;
};

LzMatchFinder::LzMatchFinder(Kind kind, int depth) : kind_(kind), depth_(depth) {}

LzMatchFinder::~LzMatchFinder() {
  finishAhead();
  std::free(head_);
  std::free(links_);
  std::free(pairs_);
}

void LzMatchFinder::startStream(uint64_t expectedSize) {
  finishAhead();
  ahead_.clear();
  buf_.clear();
  // A new stream gets tables sized for its own history, as a new finder
  // would: the hash width follows the table size, so keeping the tables of
  // a larger stream before would change what this one finds.
  std::free(head_);
  std::free(links_);
  head_ = links_ = nullptr;
  capacity_ = 0;
  hashBits_ = 0;
  // Old entries are never within reach, as long as their low 32 bits do
  // not come round again: restart the positions well before that.
  if (end_ >= (uint64_t(1) << 31)) {
    end_ = 0;
    if (pairs_ != nullptr) std::memset(pairs_, 0, kPairCount * sizeof(uint32_t));
  }
  bufBase_ = streamStart_ = inserted_ = taken_ = paired_ = end_;
  expectedSize_ = expectedSize;
}

void LzMatchFinder::append(const uint8_t* data, size_t size) {
  finishAhead();
  // Every position inserted ahead has been taken by now (the encoder asks
  // only for positions of the data it holds); the pairs of the taken ones
  // go in before their bytes may be dropped.
  if (kind_ == Kind::BinaryTree) {
    ahead_.clear();
    nearestPair(end_);
    // Should a position inserted ahead not have been taken, the tree is
    // built anew from the taken ones, so that it never holds a position
    // twice.
    if (inserted_ != taken_) capacity_ = 0;
  }
  // Keep one window of history in front of the new data.
  if (buf_.size() > 2 * size_t(kWindowSize)) {
    size_t drop = buf_.size() - kWindowSize;
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(drop));
    bufBase_ += drop;
  }
  buf_.insert(buf_.end(), data, data + size);
  end_ += size;
  ensureCapacity(std::max(end_ - streamStart_, expectedSize_));
}

void LzMatchFinder::ensureCapacity(uint64_t history) {
  uint64_t wanted64 = std::min<uint64_t>(std::max<uint64_t>(history, kMinCapacity), kWindowSize);
  uint32_t wanted = kMinCapacity;
  while (wanted < wanted64) wanted <<= 1;
  // A tree built ahead on several threads gets twice the window of slots
  // once it wraps: a position inserted ahead then never reuses the slot of
  // one that a position behind it may still reach. Reach stays the window,
  // so the matches are the same.
  if (kind_ == Kind::BinaryTree && wanted >= kWindowSize && pool_ != nullptr && pool_->threads() > 1)
    wanted = 2 * kWindowSize;
  if (wanted <= capacity_) return;

  std::free(head_);
  std::free(links_);
  capacity_ = wanted;
  int maxHashBits = kind_ == Kind::BinaryTree ? 18 : 17;
  hashBits_ = std::min(std::max(log2Of(capacity_), 10), maxHashBits);
  head_ = zeroedTable(size_t(1) << hashBits_);
  links_ = zeroedTable(size_t(capacity_) * (kind_ == Kind::BinaryTree ? 2 : 1));
  if (pairs_ == nullptr) pairs_ = zeroedTable(kPairCount);

  // Re-insert the history that the new tables can reach.
  uint64_t upTo = kind_ == Kind::BinaryTree ? taken_ : inserted_;
  uint64_t from = std::max(streamStart_, bufBase_);
  if (upTo - from > capacity_) from = upTo - capacity_;
  inserted_ = from;
  if (kind_ == Kind::HashChain) {
    insertChainUpTo(upTo);
  } else if (pool_ != nullptr && pool_->threads() > 1 && upTo - from >= kMinAhead) {
    // In the same order within each bucket, as below.
    AheadBatch batch;
    batch.from = from;
    batch.to = upTo;
    batch.maxLength = kTreeLookahead;
    startBatch(batch);
    pool_->wait(batch.tasks);
    inserted_ = upTo;
  } else {
    for (uint64_t p = from; p < upTo; ++p) treeInsert(p, kTreeLookahead, nullptr);
    inserted_ = upTo;
  }
}

uint64_t LzMatchFinder::skipUnreachable() {
  const uint64_t from = std::max(streamStart_, end_ > kMaxDistance ? end_ - kMaxDistance : 0);
  inserted_ = std::max(inserted_, from);
  taken_ = std::max(taken_, from);
  paired_ = std::max(paired_, from);
  return from;
}

uint32_t LzMatchFinder::reach(uint64_t pos) const {
  uint64_t r = std::min<uint64_t>(pos - streamStart_, pos - bufBase_);
  return uint32_t(std::min<uint64_t>(r, std::min(kMaxDistance, capacity_ - 1)));
}

uint32_t LzMatchFinder::matchLength(uint64_t pos, uint32_t distance, uint32_t limit) const {
  const uint8_t* a = at(pos);
  const uint8_t* b = a - distance;
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

uint32_t LzMatchFinder::nearestPair(uint64_t pos) {
  // The binary tree's positions enter the pairs as they are taken (the tree
  // itself may be built ahead of them).
  if (kind_ == Kind::BinaryTree) {
    for (; paired_ < taken_; ++paired_) {
      if (end_ - paired_ < 2) continue;
      const uint8_t* p = at(paired_);
      pairs_[uint32_t(p[0]) << 8 | p[1]] = keyOf(paired_);
    }
  }
  if (end_ - pos < 2) return 0;
  const uint8_t* p = at(pos);
  return distanceTo(pos, pairs_[uint32_t(p[0]) << 8 | p[1]], std::min(kPairReach, reach(pos)));
}

void LzMatchFinder::insertChainUpTo(uint64_t target) {
  uint32_t mask = capacity_ - 1;
  for (; inserted_ < target; ++inserted_) {
    uint64_t left = end_ - inserted_;
    if (left < 2) continue;
    const uint8_t* p = at(inserted_);
    uint32_t key = keyOf(inserted_);
    pairs_[uint32_t(p[0]) << 8 | p[1]] = key;
    if (left < 3) continue;
    uint32_t h = hashOf(p);
    links_[inserted_ & mask] = head_[h];
    head_[h] = key;
  }
}

LzMatch LzMatchFinder::longestMatch(uint64_t pos, uint32_t maxLength, uint32_t niceLength) {
  insertChainUpTo(pos);
  LzMatch best{0, 0};
  if (maxLength < 3 || end_ - pos < 3) return best;
  const uint8_t* cur = at(pos);
  uint32_t limit = reach(pos);
  uint32_t mask = capacity_ - 1;
  uint32_t candidate = head_[hashOf(cur)];
  uint32_t previous = 0;
  for (int n = depth_; n > 0; --n) {
    uint32_t d = distanceTo(pos, candidate, limit);
    if (d <= previous) break;  // none left, or a stale link that does not go back
    previous = d;
    candidate = links_[(pos - d) & mask];
    const uint8_t* old = cur - d;
    // Cheap rejection: a longer match must agree at the current best length.
    if (old[best.length] != cur[best.length] || old[0] != cur[0]) continue;
    uint32_t len = matchLength(pos, d, maxLength);
    if (len > best.length) {
      best = {len, d};
      if (len >= niceLength || len >= maxLength) break;
    }
  }
  if (best.length < 3) best = {0, 0};
  return best;
}

int LzMatchFinder::treeMatches(uint64_t pos, uint32_t maxLength, LzMatch* out) {
  return treeTake(pos, maxLength, out);
}

void LzMatchFinder::treeSkip(uint64_t pos, uint32_t maxLength) { treeTake(pos, maxLength, nullptr); }

int LzMatchFinder::treeTake(uint64_t pos, uint32_t maxLength, LzMatch* out) {
  taken_ = pos + 1;
  // Batches passed by are done with; the later ones may still be running,
  // and the tree goes on growing there while this thread parses.
  while (!ahead_.empty() && ahead_.front()->to <= pos) {
    finishBatch(*ahead_.front());
    ahead_.pop_front();
  }
  if (!ahead_.empty() && pos >= ahead_.front()->from) {
    // Inserted ahead, with the same look-ahead (the encoder always asks
    // for the one it takes positions with).
    AheadBatch& batch = *ahead_.front();
    if (out == nullptr) return 0;
    finishBatch(batch);
    const AheadBatch::Record& r = batch.records[pos - batch.from];
    const LzMatch* found = batch.matches[r.group].data() + r.first;
    std::copy(found, found + r.count, out);
    return r.count;
  }
  // Inserted here, after whatever is being inserted ahead.
  finishAhead();
  inserted_ = pos + 1;
  if (end_ - pos < 3 || maxLength < 3) return 0;
  return treeInsert(pos, maxLength, out);
}

int LzMatchFinder::groupCount() const {
  // Two groups per thread: the thread that parses then usually finds a
  // group of the batch it needs still queued, and runs it instead of
  // waiting. More groups spread each thread's inserts over more of the
  // tree's newest nodes, which cost more to reach. Measured on 10 MB of
  // prose at level 5 on 2 threads, in a run of about 2.5 s: with 2 groups
  // the threads waited 0.47 s in all, with 4 groups 0.32 s, both at 1.15x
  // the processor time of one thread; 8 groups took 1.3x.
  return std::min(2 * pool_->threads(), 64);  // (a group number is a byte)
}

// A group's turn in a batch: waits for the group's task of the batch before
// to end, and passes the turn on when this one ends, also by an exception.
class LzMatchFinder::GroupTurn {
 public:
  GroupTurn(LzMatchFinder& finder, size_t group, uint64_t batch) : finder_(finder), group_(group), batch_(batch) {
    std::unique_lock<std::mutex> lock(finder_.turnMutex_);
    finder_.turnPassed_.wait(lock, [this] { return finder_.groupBatches_[group_] == batch_; });
  }
  ~GroupTurn() {
    {
      std::lock_guard<std::mutex> lock(finder_.turnMutex_);
      finder_.groupBatches_[group_] = batch_ + 1;
    }
    finder_.turnPassed_.notify_all();
  }
  GroupTurn(const GroupTurn&) = delete;
  GroupTurn& operator=(const GroupTurn&) = delete;

 private:
  LzMatchFinder& finder_;
  size_t group_;
  uint64_t batch_;
};

void LzMatchFinder::startBatch(AheadBatch& batch) {
  // Each group takes a contiguous range of buckets (by the hash), so that
  // no two threads write the same lines of head_ but at the borders. The
  // other threads take the groups in order as soon as they are queued; the
  // last one is the most likely to be left to the thread that parses, once
  // it has parsed the block before, so it gets half the buckets of the
  // others.
  const int groups = groupCount();
  const uint64_t weights = 2 * uint64_t(groups) - 1;
  batch.members.assign(size_t(groups), {});
  for (uint64_t p = batch.from; p < batch.to; ++p) {
    const uint64_t share = (hashOf(at(p)) * weights) >> hashBits_;
    batch.members[std::min<size_t>(size_t(share >> 1), size_t(groups - 1))].push_back(uint32_t(p - batch.from));
  }
  if (batch.collect) {
    batch.records.resize(size_t(batch.to - batch.from));
    batch.matches.assign(size_t(groups), {});
  }
  // Batches run in the order they were started, within each group: a
  // group's task waits until the group's task of the batch before has
  // ended. A task never waits for one still queued (the queue hands out the
  // batches in order, and the parsing thread takes only tasks of the oldest
  // batch that is not done), so the wait is short and cannot close a loop.
  if (groupBatches_.size() != size_t(groups)) groupBatches_.assign(size_t(groups), batchesStarted_);
  batch.number = batchesStarted_++;
  for (int g = 0; g < groups; ++g) {
    pool_->submit(batch.tasks, [this, &batch, g] {
      GroupTurn turn(*this, size_t(g), batch.number);
      LzMatch found[kTreeLookahead];
      std::vector<LzMatch>* list = batch.collect ? &batch.matches[size_t(g)] : nullptr;
      for (uint32_t offset : batch.members[size_t(g)]) {
        int n = treeInsert(batch.from + offset, batch.maxLength, list != nullptr ? found : nullptr);
        if (list == nullptr) continue;
        batch.records[offset] = {uint32_t(list->size()), uint16_t(n), uint8_t(g)};
        list->insert(list->end(), found, found + n);
      }
    });
  }
  batch.running = true;
}

void LzMatchFinder::treeAhead(uint64_t upTo, uint32_t maxLength, bool collect) {
  if (kind_ != Kind::BinaryTree || pool_ == nullptr || pool_->threads() < 2) return;
  if (end_ - streamStart_ < maxLength) return;
  upTo = std::min(upTo, end_ - maxLength + 1);
  while (upTo >= inserted_ + kMinAhead) {
    const uint64_t to = std::min(upTo, inserted_ + kMaxBatch);
    for (const std::unique_ptr<AheadBatch>& running : ahead_) {
      if (running->from + kMaxAhead >= to) break;
      finishBatch(*running);
    }
    std::unique_ptr<AheadBatch> batch(new AheadBatch);
    batch->from = inserted_;
    batch->to = to;
    batch->maxLength = maxLength;
    batch->collect = collect;
    startBatch(*batch);
    inserted_ = to;
    ahead_.push_back(std::move(batch));
  }
}

void LzMatchFinder::finishBatch(AheadBatch& batch) {
  if (!batch.running) return;
  batch.running = false;
  pool_->wait(batch.tasks);
}

void LzMatchFinder::finishAhead() {
  for (const std::unique_ptr<AheadBatch>& batch : ahead_) finishBatch(*batch);
}

int LzMatchFinder::treeSearch(uint64_t pos, uint32_t maxLength, LzMatch* out) {
  finishAhead();
  uint64_t left = end_ - pos;
  if (left < 3 || maxLength < 3) return 0;
  const uint8_t* cur = at(pos);
  uint32_t limit = reach(pos);
  uint32_t candidate = head_[hashOf(cur)];
  uint32_t lenSmaller = 0, lenLarger = 0, best = 2;
  int count = 0;
  for (int depth = depth_; depth > 0; --depth) {
    uint32_t d = distanceTo(pos, candidate, limit);
    if (d == 0) break;
    const uint32_t* node = treeNode(pos - d, capacity_ - 1);
    const uint8_t* old = cur - d;
    uint32_t len = std::min(lenSmaller, lenLarger);
    if (old[len] == cur[len]) {
      len += matchLength(pos + len, d, maxLength - len);
      if (len > best) {
        best = len;
        out[count++] = {len, d};
      }
      if (len >= maxLength) break;
    }
    if (old[len] < cur[len]) {
      candidate = node[1];
      lenSmaller = len;
    } else {
      candidate = node[0];
      lenLarger = len;
    }
  }
  return count;
}

// Each hash bucket holds a binary search tree of its positions, ordered by
// the bytes that follow them, newest at the root. Inserting a position walks
// down from the root, splitting the tree into the nodes below and above the
// new one; the lengths shared with the smaller and the larger side (len1,
// len0) only grow, so each comparison starts where they agree.
int LzMatchFinder::treeInsert(uint64_t pos, uint32_t maxLength, LzMatch* out) {
  const uint8_t* cur = at(pos);
  uint32_t key = keyOf(pos);

  uint32_t limit = reach(pos);
  uint32_t mask = capacity_ - 1;
  uint32_t h = hashOf(cur);
  uint32_t candidate = head_[h];
  head_[h] = key;
  uint32_t* smaller = treeNode(pos, mask);
  uint32_t* larger = smaller + 1;
  uint32_t lenSmaller = 0, lenLarger = 0, best = 2;
  int count = 0;
  for (int depth = depth_;; --depth) {
    uint32_t d = distanceTo(pos, candidate, limit);
    if (d == 0 || depth == 0) {
      *smaller = *larger = kNone;
      break;
    }
    uint32_t* node = treeNode(pos - d, mask);
    const uint8_t* old = cur - d;
    uint32_t len = std::min(lenSmaller, lenLarger);
    // The walk waits on memory at every step: the next node and its bytes
    // come in while this one is compared, whichever side it goes.
    prefetchCandidate(node[0], pos, cur + len, mask, limit);
    prefetchCandidate(node[1], pos, cur + len, mask, limit);
    if (old[len] == cur[len]) {
      len += matchLength(pos + len, d, maxLength - len);
      if (len > best) {
        best = len;
        if (out != nullptr) out[count++] = {len, d};
      }
      if (len >= maxLength) {
        // Equal as far as we look: the old node's subtrees become ours.
        *smaller = node[0];
        *larger = node[1];
        break;
      }
    }
    if (old[len] < cur[len]) {
      *smaller = candidate;
      smaller = node + 1;
      candidate = *smaller;
      lenSmaller = len;
    } else {
      *larger = candidate;
      larger = node;
      candidate = *larger;
      lenLarger = len;
    }
  }
  return count;
}

}  // namespace bix
