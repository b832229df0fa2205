/*
 * Codes PPMd blocks by driving the model's range encoder into a caller's vector. startBlock must
 * come first: it writes the header and points the sink at the output. encode and encodeControl
 * then code symbols, and finishBlock writes the ending control and flushes. ppmEncode runs these
 * steps for one whole buffer.
 */
#include "pack/ppm_encoder.h"

namespace bix {

int PpmEncoder::encodableOrder(int order) {
  if (order < 2) return 2;
  if (order <= 16) return order;
  if (order > PpmModel::kMaxOrder) order = PpmModel::kMaxOrder;
  // Above 16 the order is rounded down to 16 plus a multiple of three: 20 gives 16 + 4 / 3 * 3 =
  // 19, while 17 and 18 give 16.
  return order < 19 ? 16 : 16 + (order - 16) / 3 * 3;
}

bool PpmEncoder::startBlock(std::vector<uint8_t>& out, bool reset, int order, int memoryMB, uint8_t escape) {
  if (reset && (memoryMB < 1 || memoryMB > int(PpmArena::kMaxMegabytes))) return false;
  if (!reset && !model_.hasModel()) return false;
  order = encodableOrder(order);
  // Order bits: order - 1 up to 16; above, (order - 16) / 3 + 15.
  uint8_t orderBits = uint8_t(order <= 16 ? order - 1 : (order - 16) / 3 + 15);
  uint8_t flags = PpmModel::kFlagBlockType | orderBits;
  if (reset) flags |= PpmModel::kFlagReset;
  if (escape != escape_) flags |= PpmModel::kFlagNewEscape;
  // The model starts before any byte is written, so a failed allocation returns false and leaves
  // out unchanged.
  if (reset && !model_.startEncoding(order, uint32_t(memoryMB))) return false;
  out.push_back(flags);
  if (reset) out.push_back(uint8_t(memoryMB - 1));
  if (flags & PpmModel::kFlagNewEscape) out.push_back(escape);
  escape_ = escape;
  sink_.out = &out;
  model_.startRangeCoder();
  return true;
}

void PpmEncoder::encode(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    code(data[i]);
    // A data byte equal to the escape is followed by LiteralEscape, so the decoder reads it as
    // data and not as the start of a control.
    if (data[i] == escape_) code(PpmLiteralEscape);
  }
}

void PpmEncoder::encodeControl(PpmControl control, const uint8_t* operands, size_t count) {
  code(escape_);
  code(control);
  for (size_t i = 0; i < count; ++i) code(operands[i]);
}

void PpmEncoder::finishBlock(PpmControl ending) {
  code(escape_);
  code(ending);
  model_.flushRangeCoder(sink_);
}

bool ppmEncode(const uint8_t* data, size_t size, int order, int memoryMB, std::vector<uint8_t>& out) {
  size_t histogram[256] = {};
  for (size_t i = 0; i < size; ++i) histogram[data[i]] += 1;
  uint8_t escape = lz::kDefaultPpmEscape;  // the default keeps the header a byte shorter on ties
  for (int b = 0; b < 256; ++b)
    if (histogram[b] < histogram[escape]) escape = uint8_t(b);
  PpmEncoder encoder;
  if (!encoder.startBlock(out, true, order, memoryMB, escape)) return false;
  encoder.encode(data, size);
  encoder.finishBlock(PpmEndOfData);
  return true;
}

}  // namespace bix
