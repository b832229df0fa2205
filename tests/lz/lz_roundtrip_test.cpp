/*
 * Round-trips a fixed corpus through the archiver's LzEncoder and the LzDecoder over MemoryIO at
 * every level, checking that the decoded bytes and written size match the input exactly. It also
 * checks bounds on the packed size. Solid tests reuse one encoder and one decoder across entries,
 * so window, distances and tables carry over; each decoder needs setWindow before its first
 * decode.
 */
#include <gtest/gtest.h>

#include "lz_corpus.h"
#include "lz_test_util.h"
#include "pack/lz_encoder.h"

using namespace lztest;

namespace {

struct Input {
  const char* name;
  std::vector<uint8_t> data;
};

// Includes empty, one-byte and two-byte inputs for edge cases; the fixed seeds make runs
// repeatable. The order matters: index 3 must stay "text" for the solid test.
std::vector<Input> corpus() {
  return {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two bytes", {7, 7}},
      {"text", makeText(150000, 1)},
      {"code", makeCode(120000, 2)},
      {"image", makeImage(100000, 3)},
      {"random", makeRandom(70000, 4)},
      {"runs", makeRuns(200000, 5)},
      {"small text", makeText(300, 6)},
  };
}

}  // namespace

TEST(LzRoundTrip, EveryLevelNonSolid) {
  auto inputs = corpus();
  for (int level = 1; level <= 5; ++level) {
    bix::LzEncoder enc(level);
    MemoryIO io;
    bix::LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    for (const auto& in : inputs) {
      SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level));
      std::vector<uint8_t> packed;
      enc.encode(in.data.data(), in.data.size(), false, packed);
      auto out = decodeEntry(dec, io, packed, in.data.size(), false);
      ASSERT_EQ(out.size(), in.data.size());
      EXPECT_TRUE(out == in.data);
      // A decoder that read past the stream's end or stopped early would report a different size
      // than the input.
      EXPECT_EQ(dec.writtenSize(), in.data.size());  // the stream ends exactly
      // Generated text is very repetitive; the code and picture carry noise.
      if (std::string(in.name) == "text") {
        EXPECT_LT(packed.size(), in.data.size() / 3);
      } else if (in.data.size() > 50000 && std::string(in.name) != "random") {
        // For example, 100000 bytes of image must pack under 97000.
        EXPECT_LT(packed.size(), in.data.size() * 97 / 100);
      }
      if (std::string(in.name) == "random") {
        // Random data may grow by less than 2%: 70000 bytes must pack under 71400.
        EXPECT_LT(packed.size(), in.data.size() + in.data.size() / 50);
      }
    }
  }
}

// Solid entries: the decoder keeps the window, distances and tables; the
// encoder's later entries refer back into earlier ones.
TEST(LzRoundTrip, EveryLevelSolid) {
  auto inputs = corpus();
  // Copies inputs[3], the 150000-byte "text", so the whole entry can be matched into the earlier
  // one.
  inputs.push_back({"text again", inputs[3].data});  // all of it a match into an earlier entry
  for (int level = 1; level <= 5; ++level) {
    bix::LzEncoder enc(level);
    MemoryIO io;
    bix::LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    bool solid = false;
    for (const auto& in : inputs) {
      SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level));
      std::vector<uint8_t> packed;
      enc.encode(in.data.data(), in.data.size(), solid, packed);
      auto out = decodeEntry(dec, io, packed, in.data.size(), solid);
      EXPECT_TRUE(out == in.data);
      if (std::string(in.name) == "text again") {
        // Stays under 2000 bytes only if matches reach back across the entry boundary.
        EXPECT_LT(packed.size(), 2000u);
      }
      solid = true;
    }
  }
}

TEST(LzRoundTrip, LargerThanTheWindowAndChunkedInput) {
  auto data = makeBeyondWindow(9);
  for (int level : {1, 5}) {
    SCOPED_TRACE(level);
    bix::LzEncoder enc(level);
    std::vector<uint8_t> packed;
    enc.encode(data.data(), data.size(), false, packed);
    MemoryIO io;
    // Each readPacked returns at most 4000 bytes, so the decoder must refill over many calls.
    io.chunk = 4000;  // the packed data arrives in small pieces
    bix::LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    auto out = decodeEntry(dec, io, packed, data.size(), false);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
    // Every read the decoder asks for is a multiple of 16 bytes.
    for (int request : io.requests) EXPECT_EQ(request % 16, 0);
  }
}

// Many small solid entries, such as a folder of short files.
TEST(LzRoundTrip, ManySmallSolidEntries) {
  for (int level : {1, 3, 5}) {
    bix::LzEncoder enc(level);
    MemoryIO io;
    bix::LzDecoder dec(&io);
    ASSERT_TRUE(dec.setWindow());
    for (int i = 0; i < 60; ++i) {
      // Entry 0 is empty text (0 * 37 % 900 = 0), so the first entry carries no data; every
      // seventh entry is random.
      auto data = i % 7 == 3 ? makeRandom(size_t(i * 13), uint32_t(i)) : makeText(size_t(i * 37 % 900), uint32_t(i % 5));
      std::vector<uint8_t> packed;
      enc.encode(data.data(), data.size(), i > 0, packed);
      auto out = decodeEntry(dec, io, packed, data.size(), i > 0);
      ASSERT_TRUE(out == data) << "level " << level << " entry " << i;
    }
  }
}

// A decoder that reads a header it does not know the version of does nothing.
TEST(LzRoundTrip, OtherVersionsDecodeNothing) {
  auto data = makeText(1000, 1);
  bix::LzEncoder enc(3);
  std::vector<uint8_t> packed;
  enc.encode(data.data(), data.size(), false, packed);
  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  io.setEntry(packed);
  dec.expectedSize = data.size();
  // io is not reset between these calls, so the final check holds only if version 20 wrote
  // nothing; 36 then decodes the same stream that decodeEntry decodes with 29.
  dec.decode(20, false);
  EXPECT_TRUE(io.output.empty());
  dec.decode(36, false);
  EXPECT_TRUE(io.output == data);
}
