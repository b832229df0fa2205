// Wiping secrets (passwords, keys, key schedules) from memory.
#pragma once

#include <cstddef>

namespace bix {

// Sets size bytes at data to zero in a way the optimiser cannot drop, even
// when the memory is freed or goes out of scope right after: the stores go
// through a volatile pointer, and the barrier tells the compiler the memory
// is read afterwards.
inline void secureZero(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

}  // namespace bix
