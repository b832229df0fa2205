// Packing on several threads: the pool runs every task once and hands
// their failures to the waiter, nested waits end; the stream encoder writes
// the same bytes with any number of threads (strongest-level match tree
// built ahead, Auto trials beside the coding, a stream longer than the
// window, an LZ block after PPMd blocks beyond the window); and a non-solid
// entry is packed alike by a reused encoder and a new one, which lets the
// archiver pack entries on any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pack/stream_encoder.h"
#include "pack/work_pool.h"
#include "tests/lz/lz_test_util.h"
#include "tests/pack/pack_test_data.h"
#include "unpack/lz_decoder.h"

namespace bix {
namespace {

using namespace packtest;

// ---- The pool ----

TEST(WorkPool, RunsEveryTaskOnceAndWaitsForItsGroupOnly) {
  for (int threads : {1, 2, 4}) {
    WorkPool pool(threads);
    std::vector<std::atomic<int>> runs(200);
    WorkPool::Group a, b;
    for (size_t i = 0; i < runs.size(); ++i)
      pool.submit(i % 2 ? a : b, [&runs, i] { runs[i] += 1; }, i % 3 ? WorkPool::Priority::Urgent
                                                                       : WorkPool::Priority::Later);
    pool.wait(a);
    for (size_t i = 1; i < runs.size(); i += 2) EXPECT_EQ(runs[i], 1) << threads << " threads, task " << i;
    pool.wait(b);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << threads << " threads, task " << i;
    EXPECT_TRUE(pool.done(a));
    EXPECT_TRUE(pool.done(b));
  }
}

TEST(WorkPool, WaitRethrowsTheFirstFailureAndTheGroupCanBeUsedAgain) {
  for (int threads : {1, 3}) {
    WorkPool pool(threads);
    WorkPool::Group group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
      pool.submit(group, [&ran, i] {
        ran += 1;
        if (i == 4) throw std::runtime_error("task 4");
      });
    EXPECT_THROW(pool.wait(group), std::runtime_error) << threads;
    EXPECT_EQ(ran, 10) << "the other tasks still ran, " << threads << " threads";
    pool.submit(group, [&ran] { ran += 1; });
    EXPECT_NO_THROW(pool.wait(group));
    EXPECT_EQ(ran, 11);
  }
}

// Tasks that wait for tasks of their own (an entry waiting for its match
// tree) finish on any number of threads, the driver running tasks too.
TEST(WorkPool, NestedWaitsFinishAndTheDriverRunsTasks) {
  for (int threads : {1, 2, 3}) {
    WorkPool pool(threads);
    WorkPool::Group outer;
    std::atomic<int> leaves{0};
    std::vector<std::unique_ptr<WorkPool::Group>> inner;
    for (int i = 0; i < 6; ++i) inner.emplace_back(new WorkPool::Group);
    for (int i = 0; i < 6; ++i) {
      WorkPool::Group* mine = inner[size_t(i)].get();
      pool.submit(outer, [&pool, &leaves, mine] {
        for (int k = 0; k < 8; ++k) pool.submit(*mine, [&leaves] { leaves += 1; });
        pool.wait(*mine);
      }, WorkPool::Priority::Later);
    }
    while (!pool.waitFor(outer, std::chrono::milliseconds(5))) {
    }
    EXPECT_EQ(leaves, 48) << threads;
  }
}

// The driver gets control back while another thread still works, to show
// progress and see Ctrl+C.
TEST(WorkPool, WaitForReturnsWhileAnotherThreadWorks) {
  WorkPool pool(2);
  WorkPool::Group group;
  std::atomic<bool> started{false}, release{false};
  pool.submit(group, [&started, &release] {
    started = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(pool.waitFor(group, std::chrono::milliseconds(20)));
  EXPECT_FALSE(pool.done(group));
  release = true;
  pool.wait(group);
  EXPECT_TRUE(pool.done(group));
}

// ---- The same bytes on any number of threads ----

Bytes encodeEntry(StreamEncoder& encoder, const Bytes& data, bool solid, size_t pieceSize) {
  Bytes out;
  encoder.beginEntry(solid, data.size());
  for (size_t at = 0; at < data.size(); at += pieceSize)
    encoder.addPiece(data.data() + at, std::min(pieceSize, data.size() - at), out);
  encoder.endEntry(out);
  return out;
}

struct Entry {
  Bytes data;
  bool solid;
};

// Every entry of a stream, packed by one encoder with the given threads.
std::vector<Bytes> packStream(StreamSettings settings, const std::vector<Entry>& entries, int threads) {
  WorkPool pool(threads);
  settings.pool = &pool;
  StreamEncoder encoder(settings);
  std::vector<Bytes> packed;
  for (const Entry& e : entries) packed.push_back(encodeEntry(encoder, e.data, e.solid, 3 << 20));
  return packed;
}

struct ThreadCase {
  const char* name;
  PackMethod method;
  int level;
  size_t chunkSize;
  std::vector<Entry> entries;
  // Chunks that are PPMd instead of the method's choice (null: none).
  std::function<bool(size_t chunkIndex)> ppmdChunk = nullptr;
};

std::vector<ThreadCase> threadCases() {
  Bytes text = makeText(300000, 11), code = makeCode(200000, 12);
  Bytes exe = makeCode(300000, 13);
  exe[0] = 'M';
  exe[1] = 'Z';
  Bytes mixed = concat({text, makeRandom(50000, 14), code, makeSignal(100000, 3, 15), makeText(150000, 16)});
  // (A stream longer than the window, where the tree wraps, goes through
  // the archiver in bixarc_threads.sh.)
  return {
      {"lz 5, mixed data", PackMethod::Lz, 5, 1 << 20, {{mixed, false}}},
      {"auto 5, mixed data, small chunks", PackMethod::Auto, 5, 64 << 10, {{mixed, false}}},
      {"auto 3, solid entries", PackMethod::Auto, 3, 256 << 10,
       {{text, false}, {exe, true}, {makeText(5000, 18), true}, {code, true}, {makeRandom(3000, 19), false},
        {mixed, true}}},
      {"lz 5, solid entries", PackMethod::Lz, 5, 1 << 20, {{code, false}, {exe, true}, {text, true}}},
      // The tree across many piece borders, and tables that grow as the
      // solid stream outgrows its small first entry.
      {"lz 5, small chunks", PackMethod::Lz, 5, 64 << 10, {{makeText(20000, 21), false}, {mixed, true}}},
      {"ppmd 2, text", PackMethod::Ppmd, 2, 1 << 20, {{text, false}, {makeText(4000, 20), true}}},
      // The controls of each PPMd chunk (runs, repeats, filter definitions)
      // are found while the chunk before is coded.
      {"ppmd 4, small chunks with repeats and filters", PackMethod::Ppmd, 4, 64 << 10,
       {{concat({exe, text, Bytes(5000, 'x'), exe}), false}}},
      {"lz 1, code", PackMethod::Lz, 1, 1 << 20, {{exe, false}}},
      // The match tree takes in the PPMd blocks' last window only when the
      // LZ block comes: a late start that all thread counts share.
      {"lz 5 after PPMd blocks beyond the window", PackMethod::Lz, 5, 256 << 10,
       {{makeLateRepeat(34 << 18, 1 << 18, 4 << 18, 17), false}}, [](size_t i) { return i < 39; }},
  };
}

TEST(PackingThreads, SameBytesWithAnyNumberOfThreads) {
  for (const ThreadCase& c : threadCases()) {
    StreamSettings settings;
    settings.level = c.level;
    settings.method = c.method;
    settings.chunkSize = c.chunkSize;
    if (c.ppmdChunk) {
      settings.ppmOrder = 2;
      settings.chooseKind = [c](size_t i, const uint8_t*, size_t) {
        return c.ppmdChunk(i) ? BlockKind::Ppmd : BlockKind::Lz;
      };
    }
    std::vector<Bytes> one = packStream(settings, c.entries, 1);
    // The single-thread stream decodes to the data.
    lztest::MemoryIO io;
    LzDecoder decoder(&io);
    ASSERT_TRUE(decoder.setWindow());
    for (size_t e = 0; e < c.entries.size(); ++e)
      ASSERT_EQ(lztest::decodeEntry(decoder, io, one[e], c.entries[e].data.size(), c.entries[e].solid),
                c.entries[e].data)
          << c.name << ", entry " << e;
    for (int threads : {2, 3}) {
      std::vector<Bytes> more = packStream(settings, c.entries, threads);
      ASSERT_EQ(more.size(), one.size());
      for (size_t e = 0; e < one.size(); ++e)
        EXPECT_TRUE(more[e] == one[e]) << c.name << ", " << threads << " threads, entry " << e << ": "
                                       << more[e].size() << " bytes against " << one[e].size();
    }
  }
}

// A non-solid entry comes out the same from an encoder that packed other
// streams before (of other sizes and kinds) as from a new one.
TEST(PackingThreads, NonSolidEntryIsPackedAsByANewEncoder) {
  // The entry is small enough for narrower hash tables than the first
  // stream's, and that stream's length is no multiple of anything.
  const Bytes before[] = {makeText(300001, 21), makeCode(70001, 22), makeRandom(333, 23)};
  const Bytes entry = concat({makeText(60001, 24), makeCode(30000, 25)});
  struct Setting {
    PackMethod method;
    int level;
  };
  for (Setting s : {Setting{PackMethod::Lz, 5}, Setting{PackMethod::Lz, 2}, Setting{PackMethod::Auto, 5},
                    Setting{PackMethod::Ppmd, 4}}) {
    StreamSettings settings;
    settings.method = s.method;
    settings.level = s.level;
    StreamEncoder fresh(settings);
    Bytes expected = encodeEntry(fresh, entry, false, 1 << 20);
    for (const Bytes& first : before) {
      StreamEncoder used(settings);
      encodeEntry(used, first, false, 1 << 20);
      EXPECT_TRUE(encodeEntry(used, entry, false, 1 << 20) == expected)
          << "level " << s.level << " method " << int(s.method) << " after " << first.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace bix
