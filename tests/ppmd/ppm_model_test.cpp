/*
 * Checks the PPM model, its encoder and the test stream decoder against one another. The header
 * tests feed hand-made flag bytes to PpmModel::startBlock through a PpmMemorySource. The coding
 * tests compare the first range-coder interval with values worked out by hand. The round trips
 * pack data with PpmEncoder or ppmEncode, unpack it with PpmStreamDecoder and also compare model
 * restart counts. The damage tests only require that bad input ends with output near the given
 * limit, and the solid-entry test relies on the decoder keeping its model between decodeEntry
 * calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "ppm_stream.h"
#include "unpack/ppm_model.h"

namespace bix {
namespace {

using test::PpmStreamDecoder;
using test::StreamEnd;
using test::makeVariedInput;

// Byte sink for encodeChar and flushRangeCoder that keeps every emitted byte in order.
struct VectorSink {
  std::vector<uint8_t> bytes;
  void putByte(uint8_t b) { bytes.push_back(b); }
};

// Decodes one whole entry with a fresh decoder; when end is given, it receives how the stream
// stopped.
std::vector<uint8_t> decodeAll(const std::vector<uint8_t>& packed, StreamEnd* end = nullptr) {
  PpmStreamDecoder decoder;
  std::vector<uint8_t> out;
  StreamEnd result = decoder.decodeEntry(packed.data(), packed.size(), out);
  if (end) *end = result;
  return out;
}

// --- Block header ------------------------------------------------------------

TEST(PpmModelHeader, FlagsSelectOrderMemoryAndEscape) {
  // The low five flag bits pick the order: 0x01 gives 2 and 0x0F gives 16. Above that the steps
  // widen (0x10 gives 19, 0x11 gives 22, 0x1F gives 64), and 0 gives order 1, which fails. The
  // second byte is the arena size in megabytes minus one, so 9 gives 10 MB.
  struct Case {
    std::vector<uint8_t> header;
    bool ok;
    int order;
    uint32_t arenaSize;
  } cases[] = {
      {{0xAF, 9}, true, 16, 10u << 20},
      {{0xA1, 0}, true, 2, 1u << 20},
      {{0xB0, 0}, true, 19, 1u << 20},
      {{0xB1, 1}, true, 22, 2u << 20},
      {{0xBF, 0}, true, 64, 1u << 20},
      {{0xA0, 3}, false, 0, 0},  // order 1 frees the model and stops
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.header;
    // Four zero bytes follow the header, and every case, the failing one included, must consume
    // all of them.
    bytes.resize(bytes.size() + 4, 0);
    PpmMemorySource source(bytes.data(), bytes.size());
    PpmModel model;
    int escape = 2;
    EXPECT_EQ(model.startBlock(source, escape) == DecodeResult::Ok, c.ok) << int(c.header[0]);
    EXPECT_EQ(source.position, bytes.size());
    // These reset headers leave the caller's escape byte as it was.
    EXPECT_EQ(escape, 2);
    // The failed case leaves no arena, so its size reads 0.
    EXPECT_EQ(model.arena().arenaSize, c.arenaSize);
    if (c.ok) {
      EXPECT_EQ(model.maxOrder(), c.order);
    }
    EXPECT_EQ(model.hasModel(), c.ok);
  }
}

TEST(PpmModelHeader, ContinuationNeedsAModelAndMayChangeTheEscape) {
  PpmModel model;
  int escape = 2;
  // A continuation header that comes before any reset has no model to continue.
  const uint8_t noModel[] = {0x80, 0, 0, 0, 0};
  PpmMemorySource first(noModel, sizeof noModel);
  EXPECT_EQ(model.startBlock(first, escape), DecodeResult::Damaged);
  EXPECT_EQ(first.position, 1u);  // nothing read behind the flags

  // 0xA5 resets the model to order 6 with a 1 MB arena.
  const uint8_t reset[] = {0xA5, 0x00, 0, 0, 0, 0};
  PpmMemorySource second(reset, sizeof reset);
  ASSERT_EQ(model.startBlock(second, escape), DecodeResult::Ok);

  // 0xC0 continues the current model and carries a new escape byte, 0x7F.
  const uint8_t newEscape[] = {0xC0, 0x7F, 0, 0, 0, 0};
  PpmMemorySource third(newEscape, sizeof newEscape);
  EXPECT_EQ(model.startBlock(third, escape), DecodeResult::Ok);
  EXPECT_EQ(escape, 0x7F);
  EXPECT_EQ(model.maxOrder(), 6);  // order bits are ignored without reset

  // An order-1 reset fails and frees the arena, so even a valid continuation afterwards is
  // reported as damaged.
  const uint8_t freeModel[] = {0xA0, 0x00, 0, 0, 0, 0};
  PpmMemorySource fourth(freeModel, sizeof freeModel);
  EXPECT_EQ(model.startBlock(fourth, escape), DecodeResult::Damaged);
  EXPECT_FALSE(model.arena().hasMemory());
  PpmMemorySource again(newEscape, sizeof newEscape);
  EXPECT_EQ(model.startBlock(again, escape), DecodeResult::Damaged);
}

// --- Hand-computed coding ------------------------------------------------------

// After a reset every byte has frequency 1 in the 257-total root context, so
// the range is 0xFFFFFFFF / 257 = 0xFF00FF and byte s owns codes
// [s * 0xFF00FF, (s + 1) * 0xFF00FF).
TEST(PpmModelCoding, FirstSymbolComesFromTheUniformRootContext) {
  for (int symbol : {0, 1, 0x41, 0x7F, 0xFF}) {
    // 0x1234 is far below the interval width 0xFF00FF, so the code stays inside the symbol's
    // interval. For symbol 0xFF it is 0xFE01FE01 + 0x1234 = 0xFE023035, which still fits in 32
    // bits.
    uint32_t code = uint32_t(symbol) * 0xFF00FFu + 0x1234;  // anywhere inside
    // A reset header (order 6, 1 MB) followed by the code, most significant byte first.
    uint8_t bytes[] = {0xA5, 0x00, uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    PpmMemorySource source(bytes, sizeof bytes);
    PpmModel model;
    int escape = 2;
    ASSERT_EQ(model.startBlock(source, escape), DecodeResult::Ok);
    uint8_t decoded = 0;
    ASSERT_EQ(model.decodeChar(source, decoded), DecodeResult::Ok);
    EXPECT_EQ(decoded, symbol);
  }
}

TEST(PpmModelCoding, EncoderWritesTheHandComputedFirstInterval) {
  PpmModel model;
  // Order 6 with a 1 MB arena, the same model the 0xA5 header builds.
  ASSERT_TRUE(model.startEncoding(6, 1));
  model.startRangeCoder();
  VectorSink sink;
  ASSERT_TRUE(model.encodeChar(sink, 'A'));
  EXPECT_TRUE(sink.bytes.empty());  // the top byte is not settled yet
  // The flush writes low most significant byte first.
  model.flushRangeCoder(sink);
  // low = 65 * 0xFF00FF = 0x40BF40BF.
  EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{0x40, 0xBF, 0x40, 0xBF}));
}

TEST(PpmModelCoding, EncoderBlockLayout) {
  std::vector<uint8_t> out;
  PpmEncoder encoder;
  // Order 64 and 256 MB take the largest codes, 0x1F and 0xFF.
  ASSERT_TRUE(encoder.startBlock(out, true, 64, 256, 2));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xBF, 0xFF}));
  out.clear();
  ASSERT_TRUE(encoder.startBlock(out, false, 6, 1, 0x7F));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xC5, 0x7F}));  // continuation with escape
  out.clear();
  // Order 17 falls back to 16, and 3 MB is written as 2.
  ASSERT_TRUE(encoder.startBlock(out, true, 17, 3, 0x7F));  // 17 is not expressible
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAF, 0x02}));
  EXPECT_EQ(encoder.model().maxOrder(), 16);
  // Arena sizes outside 1 to 256 MB are refused.
  EXPECT_FALSE(encoder.startBlock(out, true, 6, 0, 2));
  EXPECT_FALSE(encoder.startBlock(out, true, 6, 257, 2));
  // encodableOrder rounds down to an expressible order, but never returns less than 2.
  EXPECT_EQ(PpmEncoder::encodableOrder(40), 40);
  EXPECT_EQ(PpmEncoder::encodableOrder(41), 40);
  EXPECT_EQ(PpmEncoder::encodableOrder(1), 2);
}

// --- Round trips ----------------------------------------------------------------

struct RoundTripCase {
  int order;
  int memoryMB;
  size_t size;
  // Whether the arena is small enough for this input to force at least one restart.
  bool expectRestarts;
};

class PpmRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PpmRoundTrip, DecodesWhatWasEncodedAndRestartsAlike) {
  const RoundTripCase& c = GetParam();
  // The seed differs per case; for example, order 6 with 16 MB gives 6 * 131 + 16 = 802.
  std::vector<uint8_t> input = makeVariedInput(c.size, uint32_t(c.order * 131 + c.memoryMB));
  std::vector<uint8_t> packed;
  PpmEncoder encoder;
  ASSERT_TRUE(encoder.startBlock(packed, true, c.order, c.memoryMB, 0x21));
  encoder.encode(input.data(), input.size());
  encoder.finishBlock(PpmEndOfData);
  // Varied input must shrink to under three quarters of its size.
  EXPECT_LT(packed.size(), input.size() * 3 / 4);

  PpmStreamDecoder decoder;
  std::vector<uint8_t> output;
  EXPECT_EQ(decoder.decodeEntry(packed.data(), packed.size(), output), StreamEnd::EndOfData);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
  // The encoder and decoder models must have restarted the same number of times.
  EXPECT_EQ(decoder.model.restartCount(), encoder.model().restartCount());
  if (c.expectRestarts) {
    EXPECT_GT(decoder.model.restartCount(), 0u);
  }
}

// Only the 16 MB case is not expected to restart.
INSTANTIATE_TEST_SUITE_P(
    OrdersAndMemory, PpmRoundTrip,
    ::testing::Values(RoundTripCase{2, 1, 1500000, true}, RoundTripCase{4, 1, 700000, true},
                      RoundTripCase{6, 1, 700000, true}, RoundTripCase{8, 1, 700000, true},
                      RoundTripCase{16, 1, 700000, true}, RoundTripCase{64, 1, 700000, true},
                      RoundTripCase{6, 16, 700000, false}, RoundTripCase{64, 2, 700000, true}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
      return "Order" + std::to_string(info.param.order) + "Mb" + std::to_string(info.param.memoryMB);
    });

TEST(PpmStream, EscapeBytesAndControlsRoundTrip) {
  // Data dense in the escape byte, several blocks that continue the model,
  // a reset block with another order, runs, matches and a literal escape
  // given with an uncommon control code.
  const uint8_t escape = 'e';
  std::vector<uint8_t> text = makeVariedInput(50000, 7, false);
  std::vector<uint8_t> packed, expected;
  PpmEncoder encoder;
  ASSERT_TRUE(encoder.startBlock(packed, true, 4, 1, escape));
  encoder.encode(text.data(), 20000);
  expected.assign(text.begin(), text.begin() + 20000);
  // A run control with byte 10 repeats the last byte 14 times, as the expected data shows.
  const uint8_t run[] = {10};
  encoder.encodeControl(PpmRun, run, 1);
  expected.insert(expected.end(), 14, expected.back());
  const uint8_t match[] = {0, 1, 0, 3};  // distance 0x100 + 2, length 35
  encoder.encodeControl(PpmMatch, match, 4);
  // Each matched byte is copied from 0x102 bytes back; because the length of 35 is below that
  // distance, no copy reads its own output.
  for (int i = 0; i < 35; ++i) expected.push_back(expected[expected.size() - 0x102]);
  // Control code 200 yields the escape byte itself as a literal.
  encoder.encodeControl(PpmControl(200));
  expected.push_back(escape);
  // PpmNewBlock ends this block so that the next startBlock's header follows in the same stream.
  encoder.finishBlock(PpmNewBlock);

  // Same order and memory with no reset, so the model built so far keeps coding.
  ASSERT_TRUE(encoder.startBlock(packed, false, 4, 1, escape));  // continue the model
  encoder.encode(text.data() + 20000, 10000);
  expected.insert(expected.end(), text.begin() + 20000, text.begin() + 30000);
  encoder.finishBlock(PpmNewBlock);

  // A reset with order 22, 2 MB and escape 0 replaces the model in the middle of the stream.
  ASSERT_TRUE(encoder.startBlock(packed, true, 22, 2, 0));  // new model, new escape
  encoder.encode(text.data() + 30000, 20000);
  expected.insert(expected.end(), text.begin() + 30000, text.end());
  encoder.finishBlock(PpmEndOfData);

  StreamEnd end;
  std::vector<uint8_t> output = decodeAll(packed, &end);
  EXPECT_EQ(end, StreamEnd::EndOfData);
  ASSERT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected);
}

TEST(PpmStream, ModelSurvivesSolidEntries) {
  std::vector<uint8_t> text = makeVariedInput(60000, 11);
  PpmEncoder encoder;
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(encoder.startBlock(first, true, 8, 1, 2));
  encoder.encode(text.data(), 30000);
  encoder.finishBlock(PpmEndOfData);
  ASSERT_TRUE(encoder.startBlock(second, false, 8, 1, 2));
  encoder.encode(text.data() + 30000, 30000);
  encoder.finishBlock(PpmEndOfData);

  PpmStreamDecoder decoder;
  std::vector<uint8_t> output;
  EXPECT_EQ(decoder.decodeEntry(first.data(), first.size(), output), StreamEnd::EndOfData);
  // The same decoder reads the second entry, whose continuation header needs the model left by the
  // first entry.
  EXPECT_EQ(decoder.decodeEntry(second.data(), second.size(), output), StreamEnd::EndOfData);
  EXPECT_TRUE(output == text);
  // A fresh model cannot read the continuation.
  PpmStreamDecoder fresh;
  std::vector<uint8_t> lost;
  EXPECT_EQ(fresh.decodeEntry(second.data(), second.size(), lost), StreamEnd::BadHeader);
}

TEST(PpmStream, ManyMaskedDecodesWrapTheMaskStamp) {
  // Random bytes escape to the root again and again; the exclusion stamp
  // wraps many times and every wrap must clear the masks on both sides.
  std::mt19937 rng(5);
  std::vector<uint8_t> input(200000);
  for (uint8_t& b : input) b = uint8_t(rng() % 97);
  std::vector<uint8_t> packed;
  // Order 3 with a 1 MB arena; the whole input goes through ppmEncode in one call.
  ASSERT_TRUE(ppmEncode(input.data(), input.size(), 3, 1, packed));
  EXPECT_TRUE(decodeAll(packed) == input);
}

TEST(PpmStream, EmptyAndTinyInputs) {
  for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
    // Inputs of zero to three bytes, each byte equal to the default escape 2.
    std::vector<uint8_t> input(size, 2);  // the default escape itself
    std::vector<uint8_t> packed;
    ASSERT_TRUE(ppmEncode(input.data(), input.size(), 6, 1, packed));
    EXPECT_TRUE(decodeAll(packed) == input) << size;
  }
}

// --- Damaged input -------------------------------------------------------------------

TEST(PpmDamage, CorruptedStreamsStopOrDecodeGarbageSafely) {
  std::vector<uint8_t> input = makeVariedInput(120000, 3);
  std::mt19937 rng(99);
  for (int order : {2, 6, 64}) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(ppmEncode(input.data(), input.size(), order, 1, packed));
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<uint8_t> damaged = packed;
      switch (trial % 3) {
        case 0:  // flipped bytes in the coded data
          // Four bytes behind the first three are XORed with a nonzero value, so each chosen byte
          // really changes.
          for (int i = 0; i < 4; ++i) damaged[3 + rng() % (damaged.size() - 3)] ^= uint8_t(1 + rng() % 255);
          break;
        case 1:  // truncated
          // Truncation always keeps at least the first three bytes.
          damaged.resize(3 + rng() % (damaged.size() - 3));
          break;
        default:  // random bytes behind a valid header
          for (size_t i = 3; i < damaged.size(); ++i) damaged[i] = uint8_t(rng());
          break;
      }
      PpmStreamDecoder decoder;
      std::vector<uint8_t> output;
      // Output is capped at 4 MB; the check allows up to 300 bytes past the cap and accepts any
      // end result.
      StreamEnd end = decoder.decodeEntry(damaged.data(), damaged.size(), output, 4u << 20);
      EXPECT_LE(output.size(), (4u << 20) + 300);
      (void)end;
    }
  }
}

TEST(PpmDamage, RandomHeadersAndDataNeverLeaveTheArena) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> bytes(64 + rng() % 4000);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    // ORs 0xA0 with random bits from 0x5F: bits 0x80 and 0x20 stay set, while 0x40 and all five
    // order bits vary, order 1 included.
    bytes[0] = uint8_t(0xA0 | (rng() & 0x5F));  // a reset header of any order
    // A memory byte from 0 to 3, which means 1 to 4 MB.
    bytes[1] = uint8_t(rng() % 4);               // at most 4 MB
    PpmStreamDecoder decoder;
    std::vector<uint8_t> output;
    decoder.decodeEntry(bytes.data(), bytes.size(), output, 1u << 20);
    // Whatever the header, the output must stay within 300 bytes of the 1 MB cap.
    EXPECT_LE(output.size(), (1u << 20) + 300);
  }
}

}  // namespace
}  // namespace bix
