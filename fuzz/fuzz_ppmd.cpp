// Attack surface: PPMd blocks: the block header (order, arena size, escape)
// and the model under a hostile range-coder stream. The input is read as
// the LZ decoder reads a run of PPMd blocks: a header, then symbols with the
// escape-coded controls (0: a new header follows, 2: end, 4 and 5 with their
// operands). The model lives for the process; every input starts with its
// own header, and the symbol count is bounded because a model fed zeros
// past the end of its data decodes forever.
#include "fuzz/fuzz_support.h"
#include "unpack/ppm_model.h"

namespace {

// Counts the bytes asked for after the data ended (the decoder stops there).
struct CountingSource {
  bix::PpmMemorySource inner;
  uint32_t pastEnd = 0;
  uint8_t nextByte() {
    if (inner.position >= inner.size) pastEnd++;
    return inner.nextByte();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::installQuietFrontEnd();
  static bix::PpmModel* model = new bix::PpmModel();
  std::vector<uint8_t> exact(data, data + size);
  CountingSource source{bix::PpmMemorySource(exact.data(), exact.size())};
  int escape = 2;
  constexpr bix::DecodeResult kOk = bix::DecodeResult::Ok;
  if (model->startBlock(source, escape) != kOk) return 0;
  uint32_t sum = 0;
  uint8_t c = 0, control = 0, argument = 0;
  for (int symbols = 0; symbols < (1 << 20); symbols++) {
    if (model->decodeChar(source, c) != kOk || source.pastEnd > 64) break;  // damage, or only zeros follow
    sum = sum * 31 + c;
    if (c != escape) continue;
    if (model->decodeChar(source, control) != kOk || control == bix::PpmEndOfData) break;
    if (control == bix::PpmNewBlock) {
      if (model->startBlock(source, escape) != kOk) break;
    } else if (control == bix::PpmMatch) {
      for (int k = 0; k < 4; k++) model->decodeChar(source, argument);
    } else if (control == bix::PpmRun) {
      model->decodeChar(source, argument);
    }
  }
  return int(sum & 0);
}
