/*
 * Only OutOfMemory needs a message from the caller here.
 */
#include "unpack/decode_result.h"

#include "platform/errors.h"

namespace bix {

void reportDecodeResult(DecodeResult result) {
  if (result == DecodeResult::OutOfMemory) outOfMemory();
}

}  // namespace bix
