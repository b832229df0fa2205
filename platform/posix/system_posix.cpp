// POSIX services behind the error reporter, the heap and the message code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/mman.h>

#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/text_backend.h"

namespace bix {

void* allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* allocateZeroed(size_t size) { return std::calloc(size == 0 ? 1 : size, 1); }

void* reallocate(void* block, size_t size) { return std::realloc(block, size == 0 ? 1 : size); }

void release(void* block) { std::free(block); }

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

// The address sanitizer, as gcc and clang each announce it.
#if defined(__SANITIZE_ADDRESS__)
#define BIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BIX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef BIX_ADDRESS_SANITIZER
constexpr size_t kLargestCheckedBlock = size_t(8) << 20;
#endif

size_t largePageSize() {
#ifdef BIX_ADDRESS_SANITIZER
  return 0;  // the blocks that could use them are checked heap blocks (below)
#else
  return kHugePage;
#endif
}

// Anonymous mappings come zero-filled. For huge pages the mapping is made one
// huge page larger and trimmed to an aligned start, since the kernel only
// backs whole aligned 2 MB ranges with them.
void* allocateLarge(size_t size, bool hugePages) {
  if (size == 0) size = 1;
#ifdef BIX_ADDRESS_SANITIZER
  // Heap blocks have the sanitizer's guard zones around them, which catch a
  // read or write past the block (the LZ window); mapped pages would not.
  // Larger blocks (PPMd arenas, read only at checked offsets) stay mapped:
  // the sanitizer would mark hundreds of megabytes of them per model.
  if (size <= kLargestCheckedBlock) return allocateZeroed(size);
#endif
  if (!hugePages || size < kHugePage) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  size_t mapped = size + kHugePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  size_t head = start - reinterpret_cast<uintptr_t>(raw);
  if (head != 0) munmap(raw, head);
  size_t tail = mapped - head - size;
  if (tail != 0) munmap(reinterpret_cast<void*>(start + size), tail);
#ifdef MADV_HUGEPAGE
  // Only a request: without support the block simply keeps small pages.
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void releaseLarge(void* block, size_t size) {
  if (size == 0) size = 1;
#ifdef BIX_ADDRESS_SANITIZER
  if (size <= kLargestCheckedBlock) {
    release(block);
    return;
  }
#endif
  if (block != nullptr) munmap(block, size);
}

unsigned tickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return unsigned(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

int formatTextV(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  if (size > 1024) size = 1024;
  int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  return n < int(size) ? n : int(size) - 1;
}

uint32_t saveSystemError() { return uint32_t(errno); }

void restoreSystemError(uint32_t code) { errno = int(code); }

bool loadSystemString(int, char*, size_t) { return false; }

bool moduleHasRtlResource() { return false; }

void resolveModuleRelativeName(const char* fileName, char* out) {
  std::snprintf(out, 1024, "%s", fileName);
}

void formatGroupedNumber(uint32_t value, char* out, char separator) {
  char digits[16];
  int n = std::snprintf(digits, sizeof(digits), "%u", value);
  if (separator == 0) separator = ',';
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out[o++] = separator;
    out[o++] = digits[i];
  }
  out[o] = 0;  // at most 10 digits and 3 separators: fits the 20 bytes
}

}  // namespace bix
