// Attack surface: the packed wide-name form of entry names.
// Input: reference size (2 bytes), output capacity (2 bytes), the reference
// (the narrow name field) and the encoded bytes.
#include <vector>

#include "archive/block_format.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  size_t referenceSize = in.u16() % (bix::kNameWorkSize + 1);
  size_t capacity = in.u16() % (bix::kNameCapacity + 1);
  size_t got;
  const uint8_t* reference = in.take(referenceSize, got);
  referenceSize = got;
  size_t encodedSize;
  const uint8_t* encoded = in.rest(encodedSize);
  // Buffers of the exact sizes, so that a step outside them is seen.
  std::vector<uint8_t> ref(reference, reference + referenceSize);
  std::vector<uint8_t> enc(encoded, encoded + encodedSize);
  std::vector<bix::wchar16> output(capacity);
  bix::PackedNameDecoder decoder;
  size_t units = decoder.decode(ref.data(), ref.size(), enc.data(), enc.size(), output.data(), capacity);
  if (capacity > 0 && (units >= capacity || output[units] != 0)) {
    std::fprintf(stderr, "fuzz: decoded name of %zu units does not fit or is not terminated\n", units);
    std::abort();
  }
  if (capacity == 0 && units != 0) std::abort();
  return 0;
}
