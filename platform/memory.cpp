// The string list; the heap wrappers live in the backends.
#include "platform/memory.h"

namespace bix {

// StringList keeps every narrow string back to back, each with its terminator, in chars. Wide
// partners sit one after another in wideChars, and wideIndex records the narrow offset of each
// string that has one. next() walks readOffset through chars and takes the next wide string only
// when the current index entry equals that offset. rewind() resets all three read positions.
void growableArrayOverflow() { outOfMemory(); }

// add("ab") followed by add("c", L"x") returns offsets 0 and 3 and leaves wideIndex holding [3].
uint32_t StringList::add(const char* narrow, const wchar16* wide) {
  uint32_t offset = uint32_t(chars.count);
  int32_t length = int32_t(textLength(narrow)) + 1;
  chars.addCount(length);
  copyBytes(chars.items + offset, narrow, size_t(length));
  if (wide != nullptr && wide[0] != 0) {
    wideIndex.push(offset);
    int32_t wideStart = wideChars.count;
    int32_t wideCount = int32_t(wideLength(wide)) + 1;
    wideChars.addCount(wideCount);
    copyBytes(wideChars.items + wideStart, wide, size_t(wideCount) * sizeof(wchar16));
  }
  ++stringCount;
  return offset;
}

bool StringList::next(const char*& narrow, const wchar16*& wide) {
  if (readOffset >= uint32_t(chars.count)) {
    narrow = nullptr;
    wide = nullptr;
    return false;
  }
  narrow = chars.items + readOffset;
  // Wide strings are read in index order, so they stay in step with the narrow strings that own
  // them.
  if (wideIndexPos < uint32_t(wideIndex.count) && wideIndex[int32_t(wideIndexPos)] == readOffset) {
    wide = wideChars.items + wideReadOffset;
    wideReadOffset += uint32_t(wideLength(wide)) + 1;
    ++wideIndexPos;
  } else {
    wide = nullptr;
  }
  readOffset += uint32_t(textLength(narrow)) + 1;
  return true;
}

bool StringList::next(char* narrow, size_t narrowSize, wchar16* wide, size_t wideSize) {
  const char* n;
  const wchar16* w;
  if (!next(n, w)) return false;
  copyTextLimited(narrow, n, narrowSize);
  if (wide != nullptr) {
    // A string without a partner yields an empty wide copy.
    static const wchar16 empty[1] = {0};
    wideCopyLimited(wide, w != nullptr ? w : empty, wideSize);
  }
  return true;
}

void StringList::rewind() {
  readOffset = 0;
  wideReadOffset = 0;
  wideIndexPos = 0;
}

void StringList::clear() {
  chars.reset();
  wideChars.reset();
  wideIndex.reset();
  rewind();
  stringCount = 0;
}

}  // namespace bix
