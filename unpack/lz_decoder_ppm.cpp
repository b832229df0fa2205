// PPMd blocks inside a method-2.9 stream: the model decodes bytes into the
// same window as the LZ blocks, and an escape byte introduces the controls
// (new block header, end of data, filter definition, match, run).
#include "unpack/lz_decoder.h"

namespace bix {

DecodeResult LzDecoder::startPpmBlock() {
  // The model reads the header from the byte at the current position on; the
  // block header reader has already aligned the input to a byte.
  return ppm_.startBlock(*this, ppmEscape_);
}

DecodeResult LzDecoder::decodePpmItem() {
  // Runs of literals stay in this loop while the caller's loop would do
  // nothing but come back: more than a whole item's room stays free in the
  // window, the window does not wrap and the input look-ahead lasts.
  uint8_t* const window = window_;
  const uint32_t free = freeBytes();
  const uint32_t room = free > lz::kMaxItemBytes ? free - lz::kMaxItemBytes : 0;
  uint32_t pos = windowPos_;
  const uint32_t limit = pos + (room < lz::kWindowSize - pos ? room : lz::kWindowSize - pos);
  uint8_t c = 0;
  DecodeResult result;
  for (;;) {
    result = ppm_.decodeChar(*this, c);
    if (result != DecodeResult::Ok || c == ppmEscape_) break;
    window[pos++] = c;
    if (pos >= limit || input_.position > readBorder_) break;
  }
  windowPos_ = pos;
  if (result != DecodeResult::Ok || c != ppmEscape_) return result;

  uint8_t control;
  if ((result = ppm_.decodeChar(*this, control)) != DecodeResult::Ok) return result;
  switch (control) {
    case PpmNewBlock:
      return readBlockHeader();
    case PpmEndOfData:
      entryEnded_ = true;
      return DecodeResult::Ok;
    case PpmFilter:
      return readFilterPpm();
    case PpmMatch: {
      uint8_t b[4];
      for (uint8_t& value : b)
        if ((result = ppm_.decodeChar(*this, value)) != DecodeResult::Ok) return result;
      uint32_t distance = (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2])) + 2;
      // The length byte allows up to 287 bytes, more than the 260-byte
      // flush margin. A valid stream's match fits the free room (writers
      // keep PPMd matches below the margin); a longer one runs over the
      // unflushed data and the output is lost, as with any decoder that
      // flushes at this margin. The window is masked, so memory is safe.
      copyMatch(uint32_t(b[3]) + 32, distance);
      return DecodeResult::Ok;
    }
    case PpmRun: {
      uint8_t length;
      if ((result = ppm_.decodeChar(*this, length)) != DecodeResult::Ok) return result;
      copyMatch(uint32_t(length) + 4, 1);
      return DecodeResult::Ok;
    }
    default:
      // PpmLiteralEscape and 6..255: the escape byte itself.
      window_[windowPos_++] = uint8_t(ppmEscape_);
      return DecodeResult::Ok;
  }
}

}  // namespace bix
