// Heap wrappers, the growable array behind every variable-size buffer, and
// the string list of file masks and archive names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/errors.h"
#include "platform/strings.h"

namespace bix {

// The process heap; memory is not zeroed. A null result is not an error by
// itself: callers that need the memory call outOfMemory().
void* allocate(size_t size);
// The same, zero-filled; large blocks come as untouched zero pages.
void* allocateZeroed(size_t size);
void* reallocate(void* block, size_t size);  // null block: allocate
void release(void* block);                   // null is ignored

// A large zero-filled block taken straight from the system, for memory that
// is read at random (the PPMd arena). With hugePages, where the system backs
// such blocks with large pages on request (Linux transparent huge pages),
// the block is aligned for them and asks for them: one translation entry
// then covers 2 MB instead of 4 KB, so random reads over tens of megabytes
// miss the translation cache far less. Elsewhere the flag is ignored. Freed
// with releaseLarge and the same size; null when no memory is left.
void* allocateLarge(size_t size, bool hugePages);
void releaseLarge(void* block, size_t size);  // null is ignored
// The large page size: allocateLarge backs a block with large pages from
// this size on (0: never).
size_t largePageSize();

// Growth outside the [0, 2^31) element range or the address space.
[[noreturn]] void growableArrayOverflow();

// Elements of trivially copyable type only (the block is moved bytewise and
// is not zeroed).
template <typename T>
class GrowableArray {
 public:
  T* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  GrowableArray() = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  ~GrowableArray() { release(items); }

  // count += n; when the block is too small it grows to capacity +
  // capacity / 4 + 32 elements, or to count when that is still short.
  void addCount(int32_t n) {
    int64_t wanted = int64_t(count) + n;
    if (wanted < 0 || wanted > INT32_MAX) growableArrayOverflow();
    count = int32_t(wanted);
    if (capacity < count) {
      int64_t grown = int64_t(capacity) + capacity / 4 + 32;
      if (grown < count) grown = count;
      if (grown > INT32_MAX) grown = INT32_MAX;
      if (uint64_t(grown) * sizeof(T) > SIZE_MAX) growableArrayOverflow();
      void* block = reallocate(items, size_t(grown) * sizeof(T));
      if (block == nullptr) outOfMemory();
      items = static_cast<T*>(block);
      capacity = int32_t(grown);
    }
  }
  // Beyond capacity: addCount(n - count); otherwise count = n (no shrinking).
  void setCount(int32_t n) {
    if (n > capacity) addCount(n - count);
    else count = n < 0 ? 0 : n;
  }
  // count = n, then the first n elements copied from `from` (T is copied bytewise).
  void assign(const T* from, int32_t n) {
    setCount(n);
    if (count > 0) std::memcpy(items, from, size_t(count) * sizeof(T));
  }
  void push(const T& value) {
    addCount(1);
    items[count - 1] = value;
  }
  // Frees the block and zeroes all three fields.
  void reset() {
    release(items);
    items = nullptr;
    count = capacity = 0;
  }
  T& operator[](int32_t i) { return items[i]; }
  const T& operator[](int32_t i) const { return items[i]; }
};

// Narrow strings, each optionally paired with a wide string, read back in the
// order they were added.
class StringList {
 public:
  // Appends narrow (and wide when present and not empty); returns the offset
  // of the new narrow string.
  uint32_t add(const char* narrow, const wchar16* wide = nullptr);
  // The next string and its wide partner (null when it has none); false and
  // narrow = null at the end.
  bool next(const char*& narrow, const wchar16*& wide);
  // Copies into caller buffers: narrow cut to narrowSize bytes, wide to
  // wideSize units (empty when there is no partner; wide may be null).
  bool next(char* narrow, size_t narrowSize, wchar16* wide, size_t wideSize);
  void rewind();
  void clear();
  uint32_t size() const { return stringCount; }

 private:
  GrowableArray<char> chars;
  uint32_t readOffset = 0;
  GrowableArray<wchar16> wideChars;
  uint32_t wideReadOffset = 0;
  GrowableArray<uint32_t> wideIndex;
  uint32_t wideIndexPos = 0;
  uint32_t stringCount = 0;
};

}  // namespace bix
