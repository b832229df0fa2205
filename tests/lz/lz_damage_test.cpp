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
    bix::DecodeResult result;
    decodeEntry(dec, io, samples[k], sizes[k], false, &result);
    EXPECT_EQ(result, bix::DecodeResult::Ok);
    for (size_t cut = 0; cut < samples[k].size(); ++cut) {
      std::vector<uint8_t> part(samples[k].begin(), samples[k].begin() + ptrdiff_t(cut));
      auto out = decodeEntry(dec, io, part, sizes[k], false, &result);
      ASSERT_LE(out.size(), sizes[k]) << cut;
      // A cut stream says its input ended, or (read as zeros) damage.
      EXPECT_NE(result, bix::DecodeResult::Ok) << cut;
      EXPECT_NE(result, bix::DecodeResult::OutOfMemory) << cut;
    }
  }
}

// Each way a decode ends, told apart: the caller maps them to messages.
TEST(LzDamage, ResultsTellDamageFromTheEndOfInput) {
  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  std::vector<uint8_t> text = makeText(3000, 4);
  bix::LzEncoder enc(3);
  std::vector<uint8_t> packed;
  enc.encode(text.data(), text.size(), false, packed);

  io.setEntry(packed);
  dec.expectedSize = text.size();
  EXPECT_EQ(dec.decode(20, false), bix::DecodeResult::Damaged);  // not a version of this decoder
  EXPECT_TRUE(io.output.empty());

  // The source fails (a volume that cannot be read).
  struct FailingIO : MemoryIO {
    int readPacked(uint8_t*, int) override { return -1; }
  } failing;
  bix::LzDecoder cut(&failing);
  ASSERT_TRUE(cut.setWindow());
  cut.expectedSize = text.size();
  EXPECT_EQ(cut.decode(29, false), bix::DecodeResult::InputEnded);

  // A repeat of the previous code length before any length: damage.
  Bits bits;
  bits.put(0, 2);
  for (int i = 0; i < 16; ++i) bits.put(0, 4);
  bits.put(1, 4);  // code-length symbol 16 alone, with the 1-bit code 0
  for (int i = 17; i < 20; ++i) bits.put(0, 4);
  bits.put(0, 1);  // symbol 16 at the first entry
  bits.put(0, 3);
  for (int i = 0; i < 8; ++i) bits.put(0, 8);
  bix::DecodeResult result;
  decodeEntry(dec, io, bits.bytes, 100, false, &result);
  EXPECT_EQ(result, bix::DecodeResult::Damaged);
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
