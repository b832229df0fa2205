// Hand-off points of the LZ decoder to PPMd blocks and filters. Until those
// decoders are in place, a stream that uses them stops here as damaged data
// (the caller's CRC check reports it) and the window is written unfiltered.
#include "unpack/lz_decoder.h"

namespace bix {

void LzDecoder::initHandoff() {}

void LzDecoder::releaseHandoff() {}

bool LzDecoder::startPpmBlock() { return false; }

bool LzDecoder::decodePpmItem() { return false; }

bool LzDecoder::readFilterLz() { return false; }

void LzDecoder::clearFilters() {}

void LzDecoder::flushWindow() {
  writeArea(flushedPos_, windowPos_);
  flushedPos_ = windowPos_;
}

}  // namespace bix
