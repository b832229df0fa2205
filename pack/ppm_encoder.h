// PPMd block encoder for method-2.9 streams: the decoder's model driven by a
// range encoder, framed as PPMd blocks with the escape-coded controls that the
// LZ decoder understands (see unpack/ppm_model.h for the block layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/lz_format.h"
#include "unpack/ppm_model.h"

namespace bix {

class PpmEncoder {
 public:
  // The largest order a block header can express that is at most `order`
  // (2..16, then 19, 22, ..., 64).
  static int encodableOrder(int order);

  // Writes a PPMd block header to out and starts coding into out. With reset
  // a new model of encodableOrder(order) and memoryMB (1..256) is started;
  // without it the model continues (a model must exist). The escape byte is
  // written when it differs from the one in force (2 after a non-solid
  // start, see setCurrentEscape). Returns false for bad parameters or when
  // the arena cannot be allocated.
  bool startBlock(std::vector<uint8_t>& out, bool reset, int order, int memoryMB, uint8_t escape);
  // The escape the decoder has in force before the next header.
  void setCurrentEscape(uint8_t escape) { escape_ = escape; }

  // Codes data; bytes equal to the escape go out as escape + LiteralEscape.
  void encode(const uint8_t* data, size_t size);
  // Codes escape, control and its operand bytes verbatim.
  void encodeControl(PpmControl control, const uint8_t* operands = nullptr, size_t count = 0);
  // Ends the block: escape + EndOfData (end of the entry) or escape +
  // NewBlock (another block header follows), then flushes the range coder.
  void finishBlock(PpmControl ending);

  const PpmModel& model() const { return model_; }

 private:
  struct VectorSink {
    std::vector<uint8_t>* out;
    void putByte(uint8_t b) { out->push_back(b); }
  };
  void code(uint8_t symbol) { model_.encodeChar(sink_, symbol); }

  PpmModel model_;
  VectorSink sink_{nullptr};
  uint8_t escape_ = lz::kDefaultPpmEscape;
};

// Packs one entry's data as a single PPMd block that resets the model and
// ends with escape + EndOfData. The escape is the rarest byte of the data.
// Returns false for bad parameters or when the arena cannot be allocated.
bool ppmEncode(const uint8_t* data, size_t size, int order, int memoryMB, std::vector<uint8_t>& out);

}  // namespace bix
