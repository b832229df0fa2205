// The C library functions that the module's code and the compiler call. The
// module links no C runtime (see app/main.cpp), so they live here: small,
// and built so that the compiler does not turn their loops back into calls
// to themselves (see app/CMakeLists.txt).
#include <cstddef>

extern "C" {

// Block copies and fills use the string instructions, which every x86 since
// the Pentium Pro runs at cache-line speed for large blocks.
void* memcpy(void* destination, const void* source, size_t size) {
  void* result = destination;
  __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(size) : : "memory");
  return result;
}

void* memset(void* destination, int value, size_t size) {
  void* result = destination;
  __asm__ volatile("rep stosb" : "+D"(destination), "+c"(size) : "a"(value) : "memory");
  return result;
}

// Overlapping with the source ahead of the destination: copied from the end.
void* memmove(void* destination, const void* source, size_t size) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  if (to <= from || to >= from + size) return memcpy(destination, source, size);
  while (size > 0) {
    --size;
    to[size] = from[size];
  }
  return destination;
}

int memcmp(const void* first, const void* second, size_t size) {
  const unsigned char* a = static_cast<const unsigned char*>(first);
  const unsigned char* b = static_cast<const unsigned char*>(second);
  for (size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int strcmp(const char* first, const char* second) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

int strncmp(const char* first, const char* second, size_t size) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
  for (; size > 0; --size, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) break;
  }
  return 0;
}

char* strcpy(char* destination, const char* source) {
  char* to = destination;
  while ((*to++ = *source++) != 0) {
  }
  return destination;
}

char* strchr(const char* text, int character) {
  const char wanted = static_cast<char>(character);
  for (;; ++text) {
    if (*text == wanted) return const_cast<char*>(text);
    if (*text == 0) return nullptr;
  }
}

char* strrchr(const char* text, int character) {
  const char wanted = static_cast<char>(character);
  const char* last = nullptr;
  for (;; ++text) {
    if (*text == wanted) last = text;
    if (*text == 0) return const_cast<char*>(last);
  }
}

}  // extern "C"
