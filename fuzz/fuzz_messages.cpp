// Attack surface: the localised message block inside the module's file:
// the scan for its marker, the unescaping of its records, and the lookups
// that every text of the program goes through.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/messages.h"

namespace {

struct MemoryFile {
  const uint8_t* data;
  size_t size;
  size_t position;
};

// Copies min(size, bytes left) from the current position and advances it. A non-positive size or a
// position at the end gives 0, so the reader sees the end of the data as an empty read. For
// example, size 10, position 8 and a request of 5 copy 2 bytes and return 2.
int readMemory(void* context, void* buffer, int size) {
  auto* f = static_cast<MemoryFile*>(context);
  if (size <= 0 || f->position >= f->size) return 0;
  size_t n = f->size - f->position < size_t(size) ? f->size - f->position : size_t(size);
  std::memcpy(buffer, f->data + f->position, n);
  f->position += n;
  return int(n);
}

// Negative positions fail. Positions past the end clamp to size, so the next read returns 0
// instead of touching memory beyond the input.
bool seekMemory(void* context, int64_t position) {
  auto* f = static_cast<MemoryFile*>(context);
  if (position < 0) return false;
  f->position = size_t(position) < f->size ? size_t(position) : f->size;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::installQuietFrontEnd();
  // The copy has exactly the input's size, so a read past the end leaves the heap block and is
  // seen.
  std::vector<uint8_t> exact(data, data + size);
  MemoryFile file{exact.data(), exact.size(), 0};
  bix::MessageSource source{&file, readMemory, seekMemory};
  if (bix::loadModuleMessagesFrom(source)) {
    const bix::ModuleMessages& messages = bix::moduleMessages();
    // A loaded block must have text, a non-negative size, and a string length no greater than that
    // size.
    if (messages.text == nullptr || messages.size < 0 || int32_t(std::strlen(messages.text)) > messages.size)
      std::abort();
    size_t total = 0;
    // strlen walks each returned text to its end. Ids 0 to 1199 cover the range the check at the
    // bottom bounds.
    for (int id = 0; id < 1200; id++) total += std::strlen(bix::loadText(id));
    // Seven bytes force a cut when the caption is long, like the 400-character caption in the
    // seeds.
    char small[7];
    bix::localize('$', "STARTDLG", "Caption", small, sizeof small);
    char large[bix::TextSize];
    bix::localize('$', "LTR", "LTR", large, sizeof large);
    bix::localize('s', nullptr, "Close", large, sizeof large);
    if (total > 1200 * bix::TextSize) std::abort();
  }
  // Runs even when loading failed, so no block carries over to the next input.
  bix::unloadModuleMessages();
  return 0;
}
