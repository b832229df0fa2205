// Where the LZ decoder meets the PPMd model and the filters: their
// construction, filter definitions from both block kinds, and the window
// flush, which runs the filters that are due.
#include "unpack/filter_scheduler.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_model.h"

namespace bix {

struct FilterState {
  FilterScheduler scheduler;
};

void LzDecoder::initHandoff() {
  ppm_ = new PpmModel;
  filters_ = new FilterState;
}

void LzDecoder::releaseHandoff() {
  delete filters_;
  filters_ = nullptr;
  delete ppm_;
  ppm_ = nullptr;
}

bool LzDecoder::readFilterLz() {
  using Field = FilterScheduler::Field;
  // Body bytes may run past the look-ahead the main loop keeps, so the
  // input is refilled before each one that would reach the valid end. The
  // last byte is read even when no refill is possible: a refill failure
  // there only means the stream ends right behind the definition.
  auto next = [this](Field kind) -> int {
    if ((kind == Field::Body || kind == Field::LastBody) && input_.position >= readTop_ - 1 &&
        !refillInput() && kind == Field::Body)
      return -1;
    return int(input_.getBits(8));
  };
  return filters_->scheduler.readDefinition(next, windowPos_ & lz::kWindowMask, flushedPos_,
                                            lz::kWindowMask);
}

bool LzDecoder::readFilterPpm() {
  auto next = [this](FilterScheduler::Field) { return ppm_->decodeChar(*this); };
  return filters_->scheduler.readDefinition(next, windowPos_ & lz::kWindowMask, flushedPos_,
                                            lz::kWindowMask);
}

void LzDecoder::clearFilters() { filters_->scheduler.clear(); }

void LzDecoder::flushWindow() {
  FilterWindow w{window_, lz::kWindowMask, windowPos_, flushedPos_, writtenSize_, expectedSize};
  filters_->scheduler.flush(w, *io_);
  flushedPos_ = w.flushedPos;
  writtenSize_ = w.writtenSize;
}

}  // namespace bix
