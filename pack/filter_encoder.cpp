/*
 * Turns source data into a filtered stream and filter definition records for the LZ or PPMd
 * encoder. chooseFilters recognises BMP, WAV and x86-like data and cuts it into blocks.
 * applyFilters runs forwardFilter on each block and asks a FilterDefinitionWriter for the record.
 * forwardFilter accepts a transform only after the decoder's own filter machine has turned it back
 * into the exact source bytes; rejected blocks are copied plain. The writer keeps its number
 * table, last number and per-number lengths across define calls, so definitions must be emitted in
 * the order define produced them.
 */
#include "pack/filter_encoder.h"

#include <algorithm>
#include <cstring>

#include "unpack/filter_program.h"
#include "unpack/filter_vm.h"

namespace bix {

namespace {

struct StandardFilterCode {
  StandardFilter filter;
  const uint8_t* code;
  size_t size;
};
#include "pack/standard_filter_code.inc"

// Block sizes the archiver uses, below the decoder's limits.
constexpr uint32_t kE8BlockSize = 0x30000;      // limit 0x3C000
constexpr uint32_t kBufferedBlockSize = 0x1D000; // limit 0x1E000

uint32_t le32(const uint8_t* p) { return getLe32(p); }
// Little-endian 16-bit read: bytes 0x18 0x00 give 24.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Rewrites the 4-byte operand after each E8 byte (and E9 when e9Too). The loop stops 4 bytes
// before the end so the operand read stays inside d, and it skips the operand so its bytes are
// never taken as opcodes.
void forwardE8(std::vector<uint8_t>& d, uint32_t fileOffset, bool e9Too) {
  const int64_t size = int64_t(d.size());
  const uint8_t second = e9Too ? 0xE9 : 0xE8;
  for (int64_t pos = 0; pos < size - 4;) {
    uint8_t b = d[pos++];
    if (b != 0xE8 && b != second) continue;
    // The operand's position in the source: an E8 at block byte 0x100 with fileOffset 0x1000 gives
    // at = 0x1101.
    uint32_t at = uint32_t(pos) + fileOffset;
    uint32_t rel = le32(&d[pos]);
    // With at = 0x1101, rel 0x20 codes as 0x1121, and rel 0xFFFFFF00 (-256) codes as 0x1001. A
    // positive rel whose target is out of range codes as negative; anything else stays as it is.
    uint32_t absolute = rel + at;
    uint32_t coded = rel;
    // The decoder maps [0, 16M) back by subtracting the position, and
    // negative values that reach at least -position by adding 16M.
    if (int32_t(absolute) >= 0 && absolute < kE8FileSize) coded = absolute;
    else if (int32_t(rel) >= 0 && rel < kE8FileSize) coded = rel - kE8FileSize;
    putLe32(&d[pos], coded);
    pos += 4;
  }
}

// Walks 16-byte bundles while at least 22 bytes remain. The template (low 5 bits minus 16) selects
// the slots to inspect. Where a slot's 4-bit field at s+37 is 5, the bundle's absolute index in
// the source is added to its 20-bit field, wrapping at 20 bits.
void forwardItanium(std::vector<uint8_t>& d, uint32_t fileOffset) {
  const int64_t size = int64_t(d.size());
  uint32_t bundleNo = fileOffset >> 4;
  for (int64_t pos = 0; pos < size - 21; pos += 16, bundleNo++) {
    uint8_t* bundle = &d[pos];
    int t = (bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    for (uint32_t slot = 0; slot < 3; slot++) {
      if (!(kItaniumSlotMask[t] & (1u << slot))) continue;
      uint32_t s = slot * 41 + 5;
      if (getBitField(bundle, s + 37, 4) != 5) continue;
      uint32_t v = getBitField(bundle, s + 13, 20);
      setBitField(bundle, (v + bundleNo) & 0xFFFFF, s + 13, 20);
    }
  }
}

// Output is planar: every byte of channel 0 first, then channel 1, and so on. Each byte is the
// previous byte of its channel minus the current one, with the previous byte starting at 0.
// Channels 2 and input 10 20 13 25 give 246 253 236 251.
void forwardDelta(const uint8_t* in, size_t size, uint32_t channels, std::vector<uint8_t>& out) {
  out.resize(size);
  size_t dst = 0;
  for (size_t c = 0; c < channels && c < size; c++) {
    uint8_t prev = 0;
    for (size_t i = c; i < size; i += channels) {
      out[dst++] = uint8_t(prev - in[i]);
      prev = in[i];
    }
  }
}

void forwardRgb(const uint8_t* in, size_t size, uint32_t lineWidth, uint32_t redPos,
                std::vector<uint8_t>& out) {
  // Undo the colour step first: red and blue become differences to green.
  std::vector<uint8_t> plain(in, in + size);
  // Only whole pixels from redPos on are changed; a trailing partial pixel keeps its bytes.
  for (size_t i = redPos; i + 2 < size; i += 3) {
    plain[i] = uint8_t(plain[i] - plain[i + 1]);
    plain[i + 2] = uint8_t(plain[i + 2] - plain[i + 1]);
  }
  out.resize(size);
  // The upper neighbour is the byte lineWidth-3 positions back, and the upper-left one is 3 before
  // that; rows too near the start predict from the left byte alone.
  const int64_t width = int64_t(lineWidth) - 3;
  size_t dst = 0;
  for (size_t c = 0; c < 3; c++) {
    uint8_t prev = 0;
    for (size_t i = c; i < size; i += 3) {
      uint32_t predicted = prev;
      int64_t up = int64_t(i) - width;
      if (up >= 3) {
        int32_t u = plain[up], ul = plain[up - 3];
        int32_t p = prev + u - ul;
        int32_t pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - ul);
        // Picks whichever of left, up and up-left is nearest to left+up-upleft, preferring left on
        // ties, then up.
        if (pa <= pb && pa <= pc) predicted = prev;
        else if (pb <= pc) predicted = uint32_t(u);
        else predicted = uint32_t(ul);
      }
      // Stored as predicted minus actual, in colour planes like forwardDelta.
      out[dst++] = uint8_t(predicted - plain[i]);
      prev = plain[i];
    }
  }
}

void forwardAudio(const uint8_t* in, size_t size, uint32_t channels, std::vector<uint8_t>& out) {
  out.resize(size);
  size_t dst = 0;
  for (size_t c = 0; c < channels && c < size; c++) {
    AudioPredictor predictor;
    for (size_t i = c; i < size; i += channels) {
      // The predictor is fed both the coded and the source byte after each step, so each channel
      // plane has its own state.
      uint8_t coded = uint8_t(predictor.predict() - in[i]);
      out[dst++] = coded;
      predictor.update(coded, in[i]);
    }
  }
}

// Byte 2 escapes: a literal 2 becomes 2 2 and an uppercase letter becomes 2 plus its lowercase
// form, so "Ab" gives 02 'a' 'b' and the output can grow to twice the input.
void forwardUpcase(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = 0; i < size; i++) {
    uint8_t b = in[i];
    if (b == 2) {
      out.push_back(2);
      out.push_back(2);
    } else if (b >= 'A' && b <= 'Z') {
      out.push_back(2);
      out.push_back(uint8_t(b + 32));
    } else {
      out.push_back(b);
    }
  }
}

// Runs the decoder's own path (byte code recognition, machine, native
// routine) over a transformed block and compares with the source.
bool decodesBack(const FilterParams& params, const std::vector<uint8_t>& coded,
                 const uint8_t* in, size_t size, uint32_t fileOffset) {
  std::vector<uint8_t> code = standardFilterCode(params.filter);
  FilterVM vm;
  if (!vm.ensureMemory()) return false;
  FilterProgram program;
  // The registers and global area are set up as for a decoded definition: r0 channels, r1 redPos,
  // r3 the global address, r4 the block size. The coded block sits at machine address 0, and
  // fileOffset is passed so E8 and Itanium restore against the same positions.
  vm.prepare(code.data(), uint32_t(code.size()), program);
  program.initRegisters[0] = params.channels;
  program.initRegisters[1] = params.redPos;
  program.initRegisters[3] = kVmGlobalAddress;
  program.initRegisters[4] = uint32_t(coded.size());
  buildGlobalArea(program, uint32_t(coded.size()), 0);
  vm.setMemory(0, coded.data(), uint32_t(coded.size()));
  runFilter(vm, program, fileOffset);
  // Accepts only an equal output size and equal bytes; an empty source is judged by size alone.
  return program.outputSize == size &&
         (size == 0 || std::memcmp(program.outputData, in, size) == 0);
}

}  // namespace

// Copies the first table row whose filter matches; no match gives an empty vector.
std::vector<uint8_t> standardFilterCode(StandardFilter filter) {
  for (const StandardFilterCode& c : kStandardFilterCode)
    if (c.filter == filter) return std::vector<uint8_t>(c.code, c.code + c.size);
  return {};
}

bool forwardFilter(const FilterParams& params, const uint8_t* in, size_t size,
                   uint32_t fileOffset, std::vector<uint8_t>& out) {
  switch (params.filter) {
    case FilterE8:
    case FilterE8E9:
    case FilterItanium:
      // E8-family blocks are limited on input size; their transform keeps the size unchanged.
      if (size >= size_t(kE8SizeLimit)) return false;
      out.assign(in, in + size);
      if (params.filter == FilterItanium) forwardItanium(out, fileOffset);
      else forwardE8(out, fileOffset, params.filter == FilterE8E9);
      break;
    case FilterDelta:
      // Zero channels would give the decoder nothing to restore from, so such blocks stay plain.
      if (params.channels == 0) return false;
      forwardDelta(in, size, params.channels, out);
      break;
    case FilterRgb:
      // The prediction must look back into the same colour of earlier rows.
      if (params.channels < 6 || params.channels % 3 != 0 || params.redPos > 2) return false;
      forwardRgb(in, size, params.channels, params.redPos, out);
      break;
    case FilterAudio:
      if (params.channels == 0) return false;
      forwardAudio(in, size, params.channels, out);
      break;
    case FilterUpcase:
      forwardUpcase(in, size, out);
      break;
    default:
      return false;
  }
  // The other filters are limited on output size, since upcase output can be up to twice its
  // input.
  if (params.filter != FilterE8 && params.filter != FilterE8E9 && params.filter != FilterItanium &&
      out.size() >= size_t(kBufferedSizeLimit))
    return false;
  return decodesBack(params, out, in, size, fileOffset);
}

namespace {

// Cuts [start, end) into blockSize pieces with a shorter last one: 0..0x70000 with 0x30000 gives
// 0x30000, 0x30000 and 0x10000.
void addBlocks(std::vector<FilterBlock>& blocks, const FilterParams& params, uint64_t start,
               uint64_t end, uint32_t blockSize) {
  for (uint64_t pos = start; pos < end; pos += blockSize) {
    FilterBlock b;
    b.params = params;
    b.offset = pos;
    b.length = uint32_t(std::min<uint64_t>(blockSize, end - pos));
    blocks.push_back(b);
  }
}

bool detectBmp(const uint8_t* d, size_t size, std::vector<FilterBlock>& blocks) {
  if (size < 54 || d[0] != 'B' || d[1] != 'M' || le32(d + 14) < 40) return false;
  uint32_t pixels = le32(d + 10);
  int32_t width = int32_t(le32(d + 18)), height = int32_t(le32(d + 22));
  uint32_t bpp = le16(d + 28), compression = le32(d + 30);
  if (compression != 0 || (bpp != 24 && bpp != 32) || width <= 0 || height == 0 ||
      width > 0x100000 || pixels >= size)
    return false;
  // Rows are padded to 4 bytes: width 101 at 24 bpp is 303 bytes, stored as 304.
  uint64_t stride = (uint64_t(width) * (bpp / 8) + 3) & ~uint64_t(3);
  if (stride >= kBufferedBlockSize) return false;
  uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  uint64_t end = std::min<uint64_t>(size, pixels + stride * rows);
  // Blocks start on row boundaries: a stride of 300 gives 0x1D000 / 300 * 300 = 118500.
  uint32_t blockSize = uint32_t(kBufferedBlockSize / stride * stride);
  FilterParams p;
  // A stride of 304 is not divisible by 3, so such images take Delta with 3 channels. Delta blocks
  // are a multiple of 12, which holds whole 3- and 4-byte pixels.
  if (bpp == 24 && stride % 3 == 0 && stride >= 6) {
    p.filter = FilterRgb;
    p.channels = uint32_t(stride);
  } else {
    p.filter = FilterDelta;
    p.channels = bpp / 8;
    blockSize = kBufferedBlockSize / 12 * 12;
  }
  addBlocks(blocks, p, pixels, end, blockSize);
  return true;
}

bool detectWav(const uint8_t* d, size_t size, std::vector<FilterBlock>& blocks) {
  if (size < 44 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
    return false;
  uint32_t channels = 0, bits = 0, format = 0;
  // Walks RIFF chunks from byte 12, keeping the last "fmt " fields. It returns at the first "data"
  // chunk and returns false if none is found.
  for (size_t pos = 12; pos + 8 <= size;) {
    uint32_t chunkSize = le32(d + pos + 4);
    const uint8_t* body = d + pos + 8;
    if (std::memcmp(d + pos, "fmt ", 4) == 0 && chunkSize >= 16 && pos + 8 + 16 <= size) {
      format = le16(body);
      channels = le16(body + 2);
      bits = le16(body + 14);
    } else if (std::memcmp(d + pos, "data", 4) == 0) {
      if (format != 1 || (bits != 8 && bits != 16) || channels == 0 || channels > 8) return false;
      FilterParams p;
      p.filter = FilterAudio;
      // Channels is the frame size in bytes: 2 channels at 16 bits gives 4, and blocks are whole
      // frames.
      p.channels = channels * bits / 8;
      uint64_t end = std::min<uint64_t>(size, pos + 8 + uint64_t(chunkSize));
      addBlocks(blocks, p, pos + 8, end, kBufferedBlockSize / p.channels * p.channels);
      return true;
    }
    // Chunks are padded to an even size.
    pos += 8 + uint64_t(chunkSize) + (chunkSize & 1);
  }
  return false;
}

// x86 calls: an E8 byte whose 32-bit operand is a small forward or backward
// distance (top byte 00 or FF). Random data has about one per 32 KB.
bool looksLikeX86(const uint8_t* d, size_t size) {
  if (size < 4096) return false;
  size_t calls = 0;
  for (size_t i = 0; i + 5 <= size; i++)
    if (d[i] == 0xE8 && (d[i + 4] == 0x00 || d[i + 4] == 0xFF)) calls++;
  // Needs at least one candidate per 1000 bytes, about 33 times the random rate given above.
  return calls * 1000 >= size;
}

}  // namespace

std::vector<FilterBlock> chooseFilters(const uint8_t* data, size_t size) {
  std::vector<FilterBlock> blocks;
  // A BMP or WAV match decides alone; otherwise MZ or ELF headers give E8E9 over the whole file,
  // E8-dense data gives E8, and any other data gets no blocks.
  if (detectBmp(data, size, blocks) || detectWav(data, size, blocks)) return blocks;
  bool executable = size >= 4 && ((data[0] == 'M' && data[1] == 'Z') ||
                                  std::memcmp(data, "\x7F" "ELF", 4) == 0);
  if (executable || looksLikeX86(data, size)) {
    FilterParams p;
    p.filter = executable ? FilterE8E9 : FilterE8;
    addBlocks(blocks, p, 0, size, kE8BlockSize);
  }
  return blocks;
}

namespace {

class BitWriter {
 public:
  // Appends bits most significant first, opening a zero byte at each byte boundary, so the last
  // byte is zero-padded.
  void put(uint32_t value, int count) {
    for (int k = count - 1; k >= 0; k--) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> k) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
      bits_++;
    }
  }
  // The machine's number coding, shortest form.
  void number(uint32_t v) {
    if (v < 16) {
      put(0, 2);
      put(v, 4);
    } else if (v < 256) {
      put(1, 2);
      put(v, 8);
    } else if (v < 0x10000) {
      put(2, 2);
      put(v, 16);
    } else {
      put(3, 2);
      put(v >> 16, 16);
      put(v & 0xFFFF, 16);
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

}  // namespace

void FilterDefinitionWriter::reset() {
  numbers_.clear();
  lengths_.clear();
  last_ = 0;
}

std::vector<uint8_t> FilterDefinitionWriter::define(const FilterParams& params,
                                                    uint32_t blockOffset, uint32_t blockLength) {
  // A filter's number is its index in numbers_, and a filter seen for the first time is appended.
  uint32_t number = uint32_t(std::find(numbers_.begin(), numbers_.end(), params.filter) - numbers_.begin());
  const bool isNew = number == numbers_.size();
  if (isNew) {
    numbers_.push_back(params.filter);
    lengths_.push_back(0);
  }
  uint8_t flags = 0;
  BitWriter body;
  if (isNew || number != last_) {
    flags |= 0x80;
    body.number(number + 1);  // 0 would clear the table
  }
  body.number(blockOffset);
  // The length is sent only when it differs from the one remembered for this number, so last_ and
  // lengths_ must be updated after these tests.
  if (isNew || lengths_[number] != blockLength) {
    flags |= 0x20;
    body.number(blockLength);
  }
  uint32_t registerMask = 0;
  if (params.filter == FilterDelta || params.filter == FilterAudio || params.filter == FilterRgb)
    registerMask |= 1;
  if (params.filter == FilterRgb) registerMask |= 2;
  if (registerMask) {
    flags |= 0x10;
    body.put(registerMask, 7);
    if (registerMask & 1) body.number(params.channels);
    if (registerMask & 2) body.number(params.redPos);
  }
  // The byte code travels only with a number's first definition.
  if (isNew) {
    std::vector<uint8_t> code = standardFilterCode(params.filter);
    body.number(uint32_t(code.size()));
    for (uint8_t b : code) body.put(b, 8);
  }
  last_ = number;
  lengths_[number] = blockLength;

  const std::vector<uint8_t>& bytes = body.bytes();
  std::vector<uint8_t> record;
  size_t length = bytes.size();
  // The body is never empty, since blockOffset always adds bits. Lengths 1..6 go in the low flag
  // bits as length-1, 7..262 as 6 plus length-7 (a 10-byte body gives flags|6 then 3), and larger
  // ones as 7 plus a big-endian 16-bit length.
  if (length <= 6) {
    record.push_back(uint8_t(flags | (length - 1)));
  } else if (length <= 262) {
    record.push_back(uint8_t(flags | 6));
    record.push_back(uint8_t(length - 7));
  } else {
    record.push_back(uint8_t(flags | 7));
    record.push_back(uint8_t(length >> 8));
    record.push_back(uint8_t(length));
  }
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

FilteredStream applyFilters(const uint8_t* data, size_t size, const std::vector<FilterBlock>& blocks,
                            FilterDefinitionWriter& writer) {
  FilteredStream result;
  uint64_t done = 0;
  std::vector<uint8_t> coded;
  for (const FilterBlock& block : blocks) {
    // A block overlapping an earlier one or running past size is skipped; its bytes are copied
    // plain with the next gap.
    if (block.offset < done || block.offset + block.length > size) continue;
    result.data.insert(result.data.end(), data + done, data + block.offset);
    const uint8_t* in = data + block.offset;
    if (forwardFilter(block.params, in, block.length, uint32_t(block.offset), coded)) {
      result.definitions.push_back(
          {result.data.size(), writer.define(block.params, 0, uint32_t(coded.size()))});
      result.data.insert(result.data.end(), coded.begin(), coded.end());
    } else {
      result.data.insert(result.data.end(), in, in + block.length);
    }
    done = block.offset + block.length;
  }
  result.data.insert(result.data.end(), data + done, data + size);
  return result;
}

}  // namespace bix
