// Attack surface: the packed stream of method 2.9 (LZ and Huffman tables,
// and the PPMd blocks and filters it carries) through one decoder that
// lives for the whole process, as in an extraction run.
// Input: up to four entries, each
//   flags (1 byte: bit 0 version 36 instead of 29, bit 1 solid, bits 2-4
//   read chunk, bit 5 large output), expected size (3 bytes, capped at
//   256 KB, or at 16 MB with bit 5), packed length (3 bytes), the packed
//   bytes (the last entry takes the rest).
// Damaged streams decode happily up to the expected size, so the small cap
// keeps executions fast; the large one reaches the window's wrap-around.
// The first entry is always decoded non-solid, so an input does not depend
// on the ones before it.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "unpack/lz_decoder.h"

namespace {

// A data path whose source is replaced per entry; the decoder keeps a
// pointer to it for the whole process.
class SwitchableIO : public bix::UnpackIO {
 public:
  void reset(const uint8_t* data, size_t size, int chunk) { io_ = std::make_unique<fuzz::MemoryIO>(data, size, chunk); }
  int readPacked(uint8_t* buffer, int count) override { return io_->readPacked(buffer, count); }
  void writeUnpacked(const uint8_t* data, size_t size) override { io_->writeUnpacked(data, size); }
  uint64_t written() const { return io_->written; }

 private:
  std::unique_ptr<fuzz::MemoryIO> io_;
};

constexpr uint32_t kSizeCap = 1u << 18;
// Output may pass the expected size by the filtered blocks of one flush at
// most; anything far beyond means the decoder did not stop.
constexpr uint64_t kOvershootLimit = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::installQuietFrontEnd();
  static SwitchableIO io;
  static bix::LzDecoder* decoder = [] {
    auto* d = new bix::LzDecoder(&io);
    if (!d->setWindow()) std::abort();
    return d;
  }();

  fuzz::Input in(data, size);
  for (int entry = 0; entry < 4 && in.left() > 0; entry++) {
    uint32_t flags = in.u8();
    uint32_t expected = in.u24();
    if (!(flags & 0x20)) expected %= kSizeCap + 1;
    uint32_t packedLength = in.u24();
    size_t got;
    const uint8_t* packed = entry == 3 ? in.rest(got) : in.take(packedLength, got);
    static const int kChunks[8] = {32768, 16, 1, 4096, 17, 32768, 512, 3};
    io.reset(packed, got, kChunks[(flags >> 2) & 7]);
    decoder->expectedSize = expected;
    decoder->decode((flags & 1) ? 36 : 29, entry > 0 && (flags & 2) != 0);
    if (io.written() > uint64_t(expected) + kOvershootLimit) {
      std::fprintf(stderr, "fuzz: %llu bytes written for an expected %u\n", (unsigned long long)io.written(), expected);
      std::abort();
    }
  }
  return 0;
}
