// PPMd blocks inside a method-2.9 stream: the model decodes bytes into the
// same window as the LZ blocks, and an escape byte introduces the controls
// (new block header, end of data, filter definition, match, run).
#include "platform/errors.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_model.h"

namespace bix {

bool LzDecoder::startPpmBlock() {
  // The model reads the header from the byte at the current position on; the
  // block header reader has already aligned the input to a byte.
  if (ppm_->startBlock(*this, ppmEscape_)) return true;
  // The arena the header asks for (at most 256 MB) could not be had.
  if (ppm_->outOfMemory()) outOfMemory();
  return false;
}

bool LzDecoder::decodePpmItem() {
  // Runs of literals stay in this loop while the caller's loop would do
  // nothing but come back: more than a whole item's room stays free in the
  // window, the window does not wrap and the input look-ahead lasts.
  uint8_t* const window = window_;
  const uint32_t free = freeBytes();
  const uint32_t room = free > lz::kMaxItemBytes ? free - lz::kMaxItemBytes : 0;
  uint32_t pos = windowPos_;
  const uint32_t limit = pos + (room < lz::kWindowSize - pos ? room : lz::kWindowSize - pos);
  int c;
  for (;;) {
    c = ppm_->decodeChar(*this);
    if (c < 0 || c == ppmEscape_) break;
    window[pos++] = uint8_t(c);
    if (pos >= limit || input_.position > readBorder_) break;
  }
  windowPos_ = pos;
  if (c < 0) {
    ppmError_ = true;
    return false;
  }
  if (c != ppmEscape_) return true;
  switch (ppm_->decodeChar(*this)) {
    case PpmNewBlock:
      return readBlockHeader();
    case -1:
    case PpmEndOfData:
      return false;
    case PpmFilter:
      return readFilterPpm();
    case PpmMatch: {
      int b[4];
      for (int& value : b) {
        if ((value = ppm_->decodeChar(*this)) < 0) return false;
      }
      uint32_t distance = (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2])) + 2;
      // Up to 287 bytes: more than the 260-byte flush margin, as the format
      // has it. The window is masked, so this can only overwrite bytes that
      // a valid stream never leaves unflushed.
      copyMatch(uint32_t(b[3]) + 32, distance);
      return true;
    }
    case PpmRun: {
      int length = ppm_->decodeChar(*this);
      if (length < 0) return false;
      copyMatch(uint32_t(length) + 4, 1);
      return true;
    }
    default:
      // 1 and 6..255: the escape byte itself.
      window_[windowPos_++] = uint8_t(ppmEscape_);
      return true;
  }
}

}  // namespace bix
