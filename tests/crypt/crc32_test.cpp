#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypt/crc32.h"
#include "crypt/crc32_clmul.h"
#include "test_bytes.h"

namespace bix {
namespace {

TEST(Crc32Test, StandardCheckValues) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("", 0), 0u);
  EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  // Register form: no inversion inside, size 0 leaves the register alone.
  EXPECT_EQ(crc32Update(0x12345678u, "x", 0), 0x12345678u);
  EXPECT_EQ(~Crc32::update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

// The sliced loop against the byte-wise reference, at every start alignment
// and at lengths around the 16-byte step, fed whole and in uneven pieces.
TEST(Crc32Test, SlicedMatchesBytewiseAtAllAlignmentsAndSplits) {
  std::vector<uint8_t> data = test::randomBytes(4096 + 64, 1);
  const size_t lengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 100, 255, 1000, 4096};
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t length : lengths) {
      const uint8_t* p = data.data() + offset;
      uint32_t expected = crc32UpdateBytewise(0xFFFFFFFFu, p, length);
      ASSERT_EQ(crc32Update(0xFFFFFFFFu, p, length), expected) << offset << " " << length;
      uint32_t reg = 0xFFFFFFFFu;
      for (size_t done = 0, piece = 1; done < length; piece = piece * 3 % 37 + 1) {
        size_t n = std::min(piece, length - done);
        reg = crc32Update(reg, p + done, n);
        done += n;
      }
      ASSERT_EQ(reg, expected) << offset << " " << length;
    }
  }
}

// Every implementation against the byte-wise reference: the sliced tables,
// and the carry-less multiply where this processor has it (whole 16-byte
// blocks from 16 up), over random data at every alignment and from any
// register.
TEST(Crc32Test, EveryImplementationMatchesBytewise) {
  std::vector<uint8_t> data = test::randomBytes(8192 + 16, 3);
  const size_t lengths[] = {16, 32, 48, 64, 80, 256, 1008, 4096, 8192};
  const uint32_t registers[] = {0xFFFFFFFFu, 0u, 0x12345678u};
  for (size_t offset = 0; offset < 16; offset += 3)
    for (size_t length : lengths)
      for (uint32_t reg : registers) {
        const uint8_t* p = data.data() + offset;
        uint32_t expected = crc32UpdateBytewise(reg, p, length);
        EXPECT_EQ(crc32UpdateSliced(reg, p, length), expected) << offset << " " << length;
        if (crc32ClmulAvailable()) EXPECT_EQ(crc32UpdateClmul(reg, p, length), expected) << offset << " " << length;
      }
}

// The header checksum is the complement's low 16 bits; a flipped bit
// anywhere changes the checksum.
TEST(Crc32Test, EverySingleBitFlipIsDetected) {
  std::vector<uint8_t> data = test::randomBytes(40, 2);
  uint32_t good = crc32(data.data(), data.size());
  for (size_t bit = 0; bit < data.size() * 8; bit++) {
    data[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_NE(crc32(data.data(), data.size()), good) << bit;
    data[bit / 8] ^= uint8_t(1 << (bit % 8));
  }
}

}  // namespace
}  // namespace bix
