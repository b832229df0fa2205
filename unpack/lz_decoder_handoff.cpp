// Where the LZ decoder meets the filters: filter definitions from both block
// kinds, and the window flush, which runs the filters that are due.
#include "unpack/lz_decoder.h"

namespace bix {

DecodeResult LzDecoder::readFilterLz() {
  using Field = FilterScheduler::Field;
  // Body bytes may run past the look-ahead the main loop keeps, so the
  // input is refilled before each one that would reach the valid end. The
  // last byte is read even when no refill is possible: a refill failure
  // there only means the stream ends right behind the definition.
  auto next = [this](Field kind, uint8_t& byte) {
    if ((kind == Field::Body || kind == Field::LastBody) && input_.position >= readTop_ - 1) {
      DecodeResult refilled = refillInput();
      if (refilled != DecodeResult::Ok && kind == Field::Body) return refilled;
    }
    byte = uint8_t(input_.getBits(8));
    return DecodeResult::Ok;
  };
  return filters_.readDefinition(next, windowPos_ & lz::kWindowMask, flushedPos_, lz::kWindowMask);
}

DecodeResult LzDecoder::readFilterPpm() {
  auto next = [this](FilterScheduler::Field, uint8_t& byte) { return ppm_.decodeChar(*this, byte); };
  return filters_.readDefinition(next, windowPos_ & lz::kWindowMask, flushedPos_, lz::kWindowMask);
}

void LzDecoder::flushWindow() {
  FilterWindow w{window_, lz::kWindowMask, windowPos_, flushedPos_, writtenSize_, expectedSize};
  filters_.flush(w, *io_);
  flushedPos_ = w.flushedPos;
  writtenSize_ = w.writtenSize;
}

}  // namespace bix
