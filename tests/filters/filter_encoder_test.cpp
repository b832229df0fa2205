// The archiver's filter side: our standard-filter byte code, the forward
// transforms, the detectors and the definitions, checked against the
// decoder's own path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef BIX_HAVE_ZLIB
#include <zlib.h>
#endif

#include "crypt/crc32.h"
#include "pack/filter_encoder.h"
#include "tests/filters/filter_harness.h"
#include "unpack/filter_program.h"
#include "unpack/filter_vm.h"

namespace bix {
namespace {

using Bytes = std::vector<uint8_t>;

// Each standard filter's byte code is checked against its signature: length and CRC, a leading
// check byte, and that the VM turns it into one VmBuiltin command carrying the filter number with
// no static data. A copy changed in one static byte must instead run as an ordinary program that
// leaves the block as it was.
TEST(FilterEncoder, OwnByteCodeIsRecognisedAsStandardFilter) {
  FilterVM vm;
  for (const StandardFilterSignature& s : kStandardFilters) {
    Bytes code = standardFilterCode(s.number);
    ASSERT_EQ(code.size(), s.codeLength) << s.number;
    EXPECT_EQ(crc32(code.data(), code.size()), s.codeCrc) << s.number;
#ifdef BIX_HAVE_ZLIB
    // When zlib is available, its standard CRC-32 seeded with 0 must give the same value, so the
    // project's crc32 and zlib agree on these bytes.
    EXPECT_EQ(::crc32(0, code.data(), uInt(code.size())), s.codeCrc) << s.number;
#endif
    // The first byte must equal the XOR of all later bytes; the modified copy below keeps this
    // true.
    uint8_t x = 0;
    for (size_t k = 1; k < code.size(); k++) x ^= code[k];
    EXPECT_EQ(code[0], x) << s.number;
    FilterProgram program;
    vm.prepare(code.data(), uint32_t(code.size()), program);
    ASSERT_EQ(program.commandCount, 1) << s.number;
    EXPECT_EQ(program.commands[0].opcode, uint32_t(VmBuiltin));
    EXPECT_EQ(program.commands[0].op1.value, uint32_t(s.number));
    EXPECT_EQ(program.staticData.count, 0);

    // Changed in one static byte (check byte kept right) it is an ordinary
    // program that returns at once: the block passes unfiltered.
    Bytes other = code;
    // Flipping bit 0 of byte 10 changes the XOR of bytes 1 onward by 0x01, so byte 0 is flipped by
    // the same bit to keep the check byte matching.
    other[10] ^= 0x01;
    other[0] ^= 0x01;
    // VM memory must exist before setMemory and runFilter write the block into it.
    ASSERT_TRUE(vm.ensureMemory());
    FilterProgram plain;
    vm.prepare(other.data(), uint32_t(other.size()), plain);
    EXPECT_GT(plain.commandCount, 1);
    EXPECT_NE(plain.commands[0].opcode, uint32_t(VmBuiltin));
    Bytes block = {0xE8, 1, 2, 3, 4, 5, 6, 7};
    vm.setMemory(0, block.data(), uint32_t(block.size()));
    // Register 4 holds the block length, the same slot the regs arrays below fill with the coded
    // size.
    plain.initRegisters[4] = uint32_t(block.size());
    buildGlobalArea(plain, uint32_t(block.size()), 0);
    runFilter(vm, plain, 0);
    EXPECT_EQ(Bytes(plain.outputData, plain.outputData + plain.outputSize), block);
  }
  // FilterNone has no byte code at all.
  EXPECT_TRUE(standardFilterCode(FilterNone).empty());
}

// Forward transforms against the decoder fixtures: each forward output must
// be the fixture's input.
TEST(FilterEncoder, ForwardTransformsInvertTheFixtures) {
  // Each case pairs a source with the coded bytes a decoder fixture starts from. In "E8E9 offset"
  // the operand 0x0EFF plus 0x101 (its position 1 plus offset 0x100) gives 0x1000. Delta with 2
  // channels stores each channel contiguously as previous minus current: channel 0 (FF, FE) gives
  // 0-FF=01 and FF-FE=01. Upcase writes 0x42 as 02 62 (0x62 less 0x20) and a literal 02 as 02 02.
  struct Case {
    const char* name;
    FilterParams params;
    uint32_t offset;
    Bytes source, coded;
  } cases[] = {
      {"E8", {FilterE8, 0, 0}, 0, {0xE8, 0x04, 0, 0, 0}, {0xE8, 0x05, 0, 0, 0}},
      {"E8 near -1", {FilterE8, 0, 0}, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0x00}, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"E8E9 offset", {FilterE8E9, 0, 0}, 0x100, {0xE9, 0xFF, 0x0E, 0, 0, 0x90},
       {0xE9, 0x00, 0x10, 0, 0, 0x90}},
      {"Delta", {FilterDelta, 2, 0}, 0, {0xFF, 0xFE, 0xFE, 0xFC}, {0x01, 0x01, 0x02, 0x02}},
      {"Upcase", {FilterUpcase, 0, 0}, 0, {0x61, 0x42, 0x02}, {0x61, 0x02, 0x62, 0x02, 0x02}},
      {"RGB", {FilterRgb, 12, 1}, 0,
       {0x00, 0xC7, 0x84, 0x5E, 0x3C, 0xDE, 0x6A, 0x66, 0x17, 0x2B, 0x4C, 0x2D,
        0x6E, 0x65, 0x75, 0xFA, 0x59, 0xE1, 0x14, 0x32, 0x82, 0xBB, 0x2B, 0x03,
        0x57, 0x14, 0xD4, 0xB6, 0x2B, 0xBD, 0x2C, 0x12, 0x18, 0xF0, 0xA6, 0xC1},
       {0x00, 0x26, 0x4E, 0x78, 0x99, 0xBC, 0xE1, 0x08, 0x31, 0x51, 0x73, 0x97,
        0xBD, 0xE5, 0x0F, 0x30, 0x53, 0x78, 0x9F, 0xC8, 0xE8, 0x0A, 0x2E, 0x54,
        0x7C, 0xA6, 0xC7, 0xEA, 0x0F, 0x36, 0x5F, 0x7F, 0xA1, 0xC5, 0xEB, 0x13}},
      {"Itanium", {FilterItanium, 0, 0}, 0x120,
       {0x10, 0x00, 0x14, 0x8D, 0x04, 0x14, 0x00, 0x30, 0x1A, 0x09, 0x28, 0x00,
        0x50, 0x33, 0x12, 0x50, 0x16, 0x00, 0xC8, 0x8C, 0x04, 0x14, 0x00, 0x98,
        0x19, 0x09, 0x28, 0x00, 0x40, 0x33, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0},
       {0x10, 0x00, 0x14, 0x8D, 0x04, 0x14, 0x00, 0x30, 0x1A, 0x09, 0x28, 0x00,
        0x70, 0x34, 0x12, 0x50, 0x16, 0x00, 0x14, 0x8D, 0x04, 0x14, 0x00, 0x30,
        0x1A, 0x09, 0x28, 0x00, 0x70, 0x34, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_TRUE(forwardFilter(c.params, c.source.data(), c.source.size(), c.offset, out)) << c.name;
    EXPECT_EQ(out, c.coded) << c.name;
  }
}

// The fixture is run backwards: decode 80 coded bytes natively, then the forward transform of the
// result must give exactly those bytes again.
TEST(FilterEncoder, ForwardAudioInvertsTheFixture) {
  Bytes coded;
  for (int i = 0; i < 80; i++) coded.push_back(uint8_t(i * 29 + (i >> 2) * 7));
  // Decode with the native routine, then the forward transform must give
  // the coded bytes back.
  std::vector<uint8_t> memory(kVmMemorySize + 4, 0);
  std::memcpy(memory.data(), coded.data(), coded.size());
  // Register 0 is the channel count (2), register 4 the block length and register 7 the VM memory
  // size.
  uint32_t regs[8] = {2, 0, 0, 0, uint32_t(coded.size()), 0, 0, kVmMemorySize};
  runStandardFilter(FilterAudio, memory.data(), regs);
  // The audio decoder writes its output right after the 80 input bytes, so the samples are read
  // from offsets 80 to 159.
  Bytes samples(memory.begin() + 80, memory.begin() + 160);
  EXPECT_EQ(samples[1], 0x32);  // fixture value of the decoder test
  Bytes out;
  ASSERT_TRUE(forwardFilter({FilterAudio, 2, 0}, samples.data(), samples.size(), 0, out));
  EXPECT_EQ(out, coded);
}

// Every filter setting is round-tripped over six blocks of up to 40000 bytes: even rounds are
// random bytes, odd rounds a noisy sine wave with E8 bytes whose operand's top byte is 0 or 0xFF.
// The coded data is decoded by runStandardFilter alone, not by forwardFilter's own check.
TEST(FilterEncoder, RoundTripsOverRandomAndStructuredData) {
  std::mt19937 rng(5);
  const FilterParams params[] = {{FilterE8, 0, 0},    {FilterE8E9, 0, 0},  {FilterItanium, 0, 0},
                                 {FilterDelta, 1, 0}, {FilterDelta, 7, 0}, {FilterRgb, 300, 0},
                                 {FilterRgb, 6, 2},   {FilterAudio, 4, 0}, {FilterAudio, 1, 0},
                                 {FilterUpcase, 0, 0}};
  for (int round = 0; round < 6; round++) {
    Bytes data(1 + rng() % 40000);
    if (round % 2 == 0) {
      for (uint8_t& b : data) b = uint8_t(rng());
    } else {  // smooth signal, text-like bytes and call-like patterns
      for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(128 + 60 * std::sin(i * 0.01) + rng() % 4);
      for (size_t i = 0; i + 5 < data.size(); i += 5 + rng() % 40) {
        data[i] = 0xE8;
        data[i + 4] = rng() % 2 ? 0 : 0xFF;
      }
    }
    uint32_t offset = rng() % 0x1000000;
    for (const FilterParams& p : params) {
      Bytes coded;
      // The filter number is streamed as the failure message to say which setting failed.
      ASSERT_TRUE(forwardFilter(p, data.data(), data.size(), offset, coded)) << p.filter;
      // Decode independently of forwardFilter's own check.
      std::vector<uint8_t> memory(kVmMemorySize + 4, 0);
      std::memcpy(memory.data(), coded.data(), coded.size());
      // The coded length goes into the global area, where the decoder reads it and leaves the
      // output length, while kGlobalBlockPos gives where the output starts.
      putLe32(memory.data() + kVmGlobalAddress + kGlobalBlockLength, uint32_t(coded.size()));
      // Registers carry channels, the RGB red position, the block length (slot 4) and the file
      // offset (slot 6).
      uint32_t regs[8] = {p.channels, p.redPos, 0, 0, uint32_t(coded.size()), 0, offset, 0};
      runStandardFilter(p.filter, memory.data(), regs);
      uint32_t size = getLe32(memory.data() + kVmGlobalAddress + kGlobalBlockLength);
      uint32_t pos = getLe32(memory.data() + kVmGlobalAddress + kGlobalBlockPos);
      ASSERT_EQ(size, data.size()) << p.filter;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin() + pos)) << p.filter;
    }
  }
}

// forwardFilter returns false for blocks it will not code: a 0x1E000-byte Delta block, a
// 0x3C000-byte E8 block, RGB widths 4 and 3 on a five-byte block, and Delta with zero channels.
TEST(FilterEncoder, RefusesBlocksTheDecoderCannotRestore) {
  Bytes big(0x1E000, 1), huge(0x3C000, 0xE8), call = {0xE8, 5, 0, 0, 0}, out;
  EXPECT_FALSE(forwardFilter({FilterDelta, 1, 0}, big.data(), big.size(), 0, out));
  EXPECT_FALSE(forwardFilter({FilterE8, 0, 0}, huge.data(), huge.size(), 0, out));
  EXPECT_FALSE(forwardFilter({FilterRgb, 4, 0}, call.data(), call.size(), 0, out));  // width not x3
  EXPECT_FALSE(forwardFilter({FilterRgb, 3, 0}, call.data(), call.size(), 0, out));
  EXPECT_FALSE(forwardFilter({FilterDelta, 0, 0}, call.data(), call.size(), 0, out));
  // Past 2 GB the E8 mapping is not invertible for this operand.
  EXPECT_FALSE(forwardFilter({FilterE8, 0, 0}, call.data(), call.size(), 0x90000000u, out));
  // Just below 2 GB the same call operand is still coded.
  EXPECT_TRUE(forwardFilter({FilterE8, 0, 0}, call.data(), call.size(), 0x7FFFFFF0u, out));
}

// Builds a minimal BMP with a 54-byte header and rows padded to four bytes: width 5 at 24 bpp
// gives 15 bytes, rounded to a 16-byte stride, while width 64 gives 192, which stays unpadded.
Bytes bmp(int width, int height, int bpp) {
  uint32_t stride = (uint32_t(width) * bpp / 8 + 3) & ~3u;
  Bytes d(54 + stride * height);
  d[0] = 'B', d[1] = 'M';
  putLe32(&d[2], uint32_t(d.size()));
  putLe32(&d[10], 54);
  putLe32(&d[14], 40);
  putLe32(&d[18], uint32_t(width));
  putLe32(&d[22], uint32_t(height));
  d[26] = 1, d[28] = uint8_t(bpp);
  for (size_t i = 54; i < d.size(); i++) d[i] = uint8_t((i * 3) ^ (i / stride));
  return d;
}

// Builds a 44-byte PCM WAV header followed by a sine wave; 16-bit samples are stored
// little-endian, and 8-bit ones keep only the high byte of the same value.
Bytes wav(int channels, int bits, size_t samples) {
  size_t dataSize = samples * channels * bits / 8;
  Bytes d(44 + dataSize);
  std::memcpy(&d[0], "RIFF", 4);
  putLe32(&d[4], uint32_t(d.size() - 8));
  std::memcpy(&d[8], "WAVEfmt ", 8);
  putLe32(&d[16], 16);
  d[20] = 1, d[22] = uint8_t(channels);
  putLe32(&d[24], 44100);
  d[34] = uint8_t(bits);
  std::memcpy(&d[36], "data", 4);
  putLe32(&d[40], uint32_t(dataSize));
  for (size_t i = 0; i < samples * channels; i++) {
    int16_t v = int16_t(8000 * std::sin(i * 0.003) + (i % 7));
    if (bits == 16) {
      d[44 + 2 * i] = uint8_t(v);
      d[45 + 2 * i] = uint8_t(uint16_t(v) >> 8);
    } else {
      d[44 + i] = uint8_t(v >> 8);
    }
  }
  return d;
}

// Makes code-like data: bytes below 64 with an E8 call every 20 to 49 bytes whose operand lies
// within 0x10000 either side of zero.
Bytes x86Like(size_t size) {
  std::mt19937 rng(3);
  Bytes d(size);
  for (uint8_t& b : d) b = uint8_t(rng() % 64);
  for (size_t i = 0; i + 5 < size; i += 20 + rng() % 30) {
    d[i] = 0xE8;
    putLe32(&d[i + 1], uint32_t(int32_t(rng() % 0x20000) - 0x10000));
  }
  return d;
}

// chooseFilters must pick the expected filter, channel count and first offset (past the 54- or
// 44-byte header). A 16-byte padded stride is not a multiple of 3, so a 24-bit BMP of width 5 gets
// Delta with 3 channels instead of RGB.
TEST(FilterEncoder, Detectors) {
  struct Case {
    const char* name;
    Bytes data;
    StandardFilter filter;
    uint32_t channels;
    uint64_t firstOffset;
  } cases[] = {
      {"24-bit BMP, rows x3", bmp(64, 40, 24), FilterRgb, 192, 54},
      {"24-bit BMP, padded rows", bmp(5, 40, 24), FilterDelta, 3, 54},
      {"32-bit BMP", bmp(30, 20, 32), FilterDelta, 4, 54},
      {"16-bit stereo WAV", wav(2, 16, 50000), FilterAudio, 4, 44},
      {"8-bit mono WAV", wav(1, 8, 5000), FilterAudio, 1, 44},
      {"x86 code", x86Like(100000), FilterE8, 0, 0},
  };
  for (const Case& c : cases) {
    auto blocks = chooseFilters(c.data.data(), c.data.size());
    ASSERT_FALSE(blocks.empty()) << c.name;
    EXPECT_EQ(blocks[0].params.filter, c.filter) << c.name;
    EXPECT_EQ(blocks[0].params.channels, c.channels) << c.name;
    EXPECT_EQ(blocks[0].offset, c.firstOffset) << c.name;
    // Both arms are the data size, so the last block must end exactly at the end of the input.
    EXPECT_EQ(blocks.back().offset + blocks.back().length,
              c.filter == FilterE8 ? c.data.size() : c.data.size())
        << c.name;
  }
  Bytes exe = x86Like(5000);
  exe[0] = 'M', exe[1] = 'Z';
  // The same call-like data starting with MZ gets E8E9 instead of E8.
  EXPECT_EQ(chooseFilters(exe.data(), exe.size()).at(0).params.filter, FilterE8E9);
  std::mt19937 rng(11);
  Bytes noise(200000);
  for (uint8_t& b : noise) b = uint8_t(rng());
  // Random noise and a run of one letter get no filter.
  EXPECT_TRUE(chooseFilters(noise.data(), noise.size()).empty());
  std::string text(100000, 'a');
  EXPECT_TRUE(chooseFilters(reinterpret_cast<const uint8_t*>(text.data()), text.size()).empty());
}

// Archiver to decoder: transformed data and definitions go through the
// scheduler the way the LZ decoder hands them over; the output is the source.
void decodeStream(Window& w, const FilteredStream& f) {
  size_t next = 0;
  for (const FilteredStream::Definition& def : f.definitions) {
    w.putFlushing(f.data.data() + next, size_t(def.position - next));
    next = size_t(def.position);
    size_t k = 0;
    auto source = [&](FilterScheduler::Field, uint8_t& byte) {
      if (k == def.record.size()) return DecodeResult::InputEnded;
      byte = def.record[k++];
      return DecodeResult::Ok;
    };
    ASSERT_EQ(w.scheduler.readDefinition(source, w.windowPos, w.flushedPos, w.mask), DecodeResult::Ok);
    EXPECT_EQ(k, def.record.size());
  }
  w.putFlushing(f.data.data() + next, f.data.size() - next);
  w.flush();
}

// One writer and one 4 MB window serve all four files as a single solid stream. Each file's output
// must equal its source, while its filtered data must differ from it.
TEST(FilterEncoder, EndToEndThroughTheScheduler) {
  Bytes big = bmp(400, 300, 24);  // several RGB blocks
  Bytes files[] = {big, wav(2, 16, 120000), x86Like(0x70000), bmp(5, 40, 24)};
  FilterDefinitionWriter writer;  // one solid stream over all files
  Window w(0x400000);
  for (const Bytes& file : files) {
    auto blocks = chooseFilters(file.data(), file.size());
    ASSERT_FALSE(blocks.empty());
    FilteredStream f = applyFilters(file.data(), file.size(), blocks, writer);
    EXPECT_EQ(f.definitions.size(), blocks.size());
    EXPECT_NE(f.data, file);
    // A new entry of the solid stream: output and counter restart.
    w.sink.out.clear();
    // Output and byte count are reset per file so each comparison covers only that file.
    w.writtenSize = 0;
    decodeStream(w, f);
    EXPECT_TRUE(w.sink.out == file) << file.size();
  }
  // The four files bring in four distinct filters, one per file.
  EXPECT_EQ(w.scheduler.filterCount(), 4u);  // RGB, Audio, E8, Delta

  // Definitions for a known number carry no byte code.
  FilterDefinitionWriter fresh;
  // A writer that has not yet defined this filter includes its byte code, more than 29 bytes. A
  // second identical definition is under 6 bytes, and bits 0xA0 of its first byte are clear.
  auto first = fresh.define({FilterDelta, 3, 0}, 0, 100);
  auto second = fresh.define({FilterDelta, 3, 0}, 0, 100);
  EXPECT_GT(first.size(), 29u);
  EXPECT_LT(second.size(), 6u);
  EXPECT_EQ(second[0] & 0xA0, 0);  // same number and length: both omitted
}

}  // namespace
}  // namespace bix
