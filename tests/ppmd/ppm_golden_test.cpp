// Pins the exact bytes the encoder writes, restarts included. The model's
// arithmetic and its arena's allocation order decide every output bit, and
// reworking them for speed must not change a single one: the digests below
// were taken before such work, while the fixture test and the round trips
// keep checking the coding itself against independent data.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "ppm_stream.h"

namespace bix {
namespace {

std::string sha256Hex(const std::vector<uint8_t>& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  std::string hex;
  char byte[3];
  for (unsigned char d : digest) {
    std::snprintf(byte, sizeof byte, "%02x", d);
    hex += byte;
  }
  return hex;
}

struct GoldenCase {
  int order;
  int memoryMB;
  size_t size;
  bool withBinary;
  bool restarts;       // the arena runs full (more than once)
  const char* sha256;  // of the whole packed stream
};

// Two blocks: a reset block with the first half, a match control and a
// continuation block with a new escape byte for the second half.
std::vector<uint8_t> packTwoBlocks(const GoldenCase& c, const std::vector<uint8_t>& input, uint32_t& restarts) {
  std::vector<uint8_t> packed;
  PpmEncoder encoder;
  size_t half = input.size() / 2;
  EXPECT_TRUE(encoder.startBlock(packed, true, c.order, c.memoryMB, 0x21));
  encoder.encode(input.data(), half);
  const uint8_t match[4] = {0, 1, 0x10, 5};  // distance 0x112, length 37
  encoder.encodeControl(PpmMatch, match, 4);
  encoder.finishBlock(PpmNewBlock);
  EXPECT_TRUE(encoder.startBlock(packed, false, c.order, c.memoryMB, 0x7E));
  encoder.encode(input.data() + half, input.size() - half);
  encoder.finishBlock(PpmEndOfData);
  restarts = encoder.model().restartCount();
  return packed;
}

class PpmGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PpmGolden, EncoderBytesAndDecodedBytesStayExact) {
  const GoldenCase& c = GetParam();
  std::vector<uint8_t> input = test::makeVariedInput(c.size, uint32_t(c.order * 7 + c.memoryMB), c.withBinary);
  uint32_t restarts = 0;
  std::vector<uint8_t> packed = packTwoBlocks(c, input, restarts);
  EXPECT_EQ(sha256Hex(packed), c.sha256);

  std::vector<uint8_t> expected(input.begin(), input.begin() + input.size() / 2);
  test::PpmStreamDecoder::copy(expected, 0x112, 37);
  expected.insert(expected.end(), input.begin() + input.size() / 2, input.end());
  test::PpmStreamDecoder decoder;
  std::vector<uint8_t> output;
  EXPECT_EQ(decoder.decodeEntry(packed.data(), packed.size(), output), test::StreamEnd::EndOfData);
  EXPECT_TRUE(output == expected);
  EXPECT_EQ(decoder.model.restartCount(), restarts);
  if (c.restarts) {
    EXPECT_GT(restarts, 1u);
  } else {
    EXPECT_EQ(restarts, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OrdersMemoryAndRestarts, PpmGolden,
    ::testing::Values(
        GoldenCase{2, 1, 1200000, true, true, "a8a381ebfd3b528dceeb23cf0c36d6b0c11a81c8ebb25221f032d82dc62ac241"},
        GoldenCase{4, 1, 600000, true, true, "d20e0ee8a5b980a6178ebc42ca090418e573fa20a4191098bab2ecfd95a9f787"},
        GoldenCase{6, 16, 600000, false, false, "a973bd677784f7e92eebfab76f1339b384cee27399e9f11af8d7545c48f2a867"},
        GoldenCase{8, 1, 600000, true, true, "1110cf88dae01128ca053269d94abbc42bac65d40948ab3c0842ec6be220e184"},
        GoldenCase{10, 4, 600000, false, false, "1d6af6ceace1767ef17763fe7163162c28fe96a5ed2ec25e1ccbb3182b974566"},
        GoldenCase{16, 1, 600000, true, true, "2249f26dd718f3774ad3683d378fd99e47354aa773f9ed06c818748e993e22f6"},
        GoldenCase{64, 2, 600000, true, true, "efa2883f62015e0b39323a015be13467c7aabfcdfe1cbd285c1b7eba98439f6a"}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
      return "Order" + std::to_string(info.param.order) + "Mb" + std::to_string(info.param.memoryMB);
    });

}  // namespace
}  // namespace bix
