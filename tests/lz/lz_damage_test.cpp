// Damaged streams end cleanly: no fault, no output beyond the expected size.
#include <gtest/gtest.h>

#include "lz_corpus.h"
#include "lz_test_util.h"
#include "pack/lz_encoder.h"

using namespace lztest;

namespace {

std::vector<std::vector<uint8_t>> packedSamples(std::vector<size_t>& sizes) {
  std::vector<std::vector<uint8_t>> out;
  struct S {
    std::vector<uint8_t> data;
    int level;
  };
  std::vector<S> samples = {{makeText(6000, 1), 5}, {makeCode(5000, 2), 2}, {makeImage(4000, 3), 4}};
  for (auto& s : samples) {
    bix::LzEncoder enc(s.level);
    std::vector<uint8_t> packed;
    enc.encode(s.data.data(), s.data.size(), false, packed);
    out.push_back(packed);
    sizes.push_back(s.data.size());
  }
  return out;
}

}  // namespace

TEST(LzDamage, EveryTruncationEndsCleanly) {
  std::vector<size_t> sizes;
  auto samples = packedSamples(sizes);
  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  for (size_t k = 0; k < samples.size(); ++k) {
    for (size_t cut = 0; cut < samples[k].size(); ++cut) {
      std::vector<uint8_t> part(samples[k].begin(), samples[k].begin() + ptrdiff_t(cut));
      auto out = decodeEntry(dec, io, part, sizes[k], false);
      ASSERT_LE(out.size(), sizes[k]) << cut;
    }
  }
}

TEST(LzDamage, SingleByteCorruptionsEndCleanly) {
  std::vector<size_t> sizes;
  auto samples = packedSamples(sizes);
  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  std::mt19937 rng(11);
  int differing = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    for (int round = 0; round < 400; ++round) {
      auto damaged = samples[k];
      size_t at = rng() % damaged.size();
      damaged[at] ^= uint8_t(1 + rng() % 255);
      // Solid decoding after damage too: the state it leaves must stay usable.
      auto out = decodeEntry(dec, io, damaged, sizes[k], round % 2 == 1);
      ASSERT_LE(out.size(), sizes[k]);
      differing += out.size() != sizes[k];
    }
  }
  EXPECT_GT(differing, 0);
}

// Random bytes as packed data: tables of any shape, every symbol.
TEST(LzDamage, RandomStreamsEndCleanly) {
  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> junk(size_t(1 + rng() % 3000));
    for (auto& b : junk) b = uint8_t(rng());
    // A valid-looking header start: LZ block, fresh tables.
    junk[0] &= 0x3F;
    auto out = decodeEntry(dec, io, junk, 1 << 20, round % 3 != 0);
    ASSERT_LE(out.size(), size_t(1) << 20);
  }
}
