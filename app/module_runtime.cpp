// The few C++ runtime entry points the module needs, kept small.
//
// The toolchain's own versions of these functions are written for programs
// that use exceptions: operator new throws std::bad_alloc, the vector length
// check throws std::length_error, and the guard of function-local statics
// waits on a pthread condition. Linking any of them brings in the exception
// runtime, the unwinder, the threads library, the name demangler of the
// default terminate handler and the full printf: several times the size of
// the module's own code. The module is built without exceptions, so each of
// those throws could only end in std::terminate anyway; here they end the way
// every other fatal condition of the module does, with a message and an exit
// code. Only bixsfx.exe links this file; the archiver and the tests keep the
// standard runtime.
#include <windows.h>

#include <cstddef>
#include <new>

#include "platform/errors.h"
#include "platform/memory.h"

// ---- Memory: the process heap, like every other buffer of the module.

namespace {

void* allocateOrExit(size_t size) {
  void* block = bix::allocate(size != 0 ? size : 1);
  if (block == nullptr) bix::outOfMemory();
  return block;
}

void* allocateOrNull(size_t size) noexcept { return bix::allocate(size != 0 ? size : 1); }

}  // namespace

void* operator new(size_t size) { return allocateOrExit(size); }
void* operator new[](size_t size) { return allocateOrExit(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }

void operator delete(void* block) noexcept { bix::release(block); }
void operator delete[](void* block) noexcept { bix::release(block); }
void operator delete(void* block, size_t) noexcept { bix::release(block); }
void operator delete[](void* block, size_t) noexcept { bix::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { bix::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { bix::release(block); }

// The C allocation functions, for the core's code that uses them.
extern "C" void* malloc(size_t size) { return allocateOrNull(size); }
extern "C" void* calloc(size_t count, size_t size) {
  if (size != 0 && count > size_t(-1) / size) return nullptr;
  void* block = allocateOrNull(count * size);
  if (block != nullptr) memset(block, 0, count * size);
  return block;
}
extern "C" void free(void* block) { bix::release(block); }

const std::nothrow_t std::nothrow{};

// ---- Process exit: the handlers that function-local statics register (the
// key cache wipes its keys), then the end of the process.

namespace {

using ExitHandler = void (*)();
ExitHandler exitHandlers[16];
int exitHandlerCount = 0;

}  // namespace

extern "C" int atexit(ExitHandler handler) {
  if (exitHandlerCount == int(sizeof exitHandlers / sizeof exitHandlers[0])) return -1;
  exitHandlers[exitHandlerCount++] = handler;
  return 0;
}

extern "C" [[noreturn]] void exit(int code) {
  while (exitHandlerCount > 0) exitHandlers[--exitHandlerCount]();
  ExitProcess(static_cast<UINT>(code));
}

// ---- Container errors: a std::vector asked for more than it can address.

namespace std {
[[noreturn]] void __throw_length_error(const char*) { bix::outOfMemory(); }
[[noreturn]] void __throw_bad_alloc() { bix::outOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { bix::outOfMemory(); }
}  // namespace std

// ---- Function-local statics.
//
// The compiler reads the first byte of the 64-bit guard before calling in
// (non-zero: initialised). The second 32-bit word is a spin lock that only
// the first caller of each static ever holds for long, while it runs the
// initialiser; others yield until it is done.

namespace {

volatile LONG* guardLock(long long* guard) { return reinterpret_cast<volatile LONG*>(guard) + 1; }
volatile char* guardDone(long long* guard) { return reinterpret_cast<volatile char*>(guard); }

}  // namespace

extern "C" int __cxa_guard_acquire(long long* guard) {
  for (;;) {
    if (*guardDone(guard) != 0) return 0;
    if (InterlockedCompareExchange(guardLock(guard), 1, 0) == 0) {
      if (*guardDone(guard) == 0) return 1;  // this caller runs the initialiser
      InterlockedExchange(guardLock(guard), 0);
      return 0;
    }
    Sleep(0);
  }
}

extern "C" void __cxa_guard_release(long long* guard) {
  *guardDone(guard) = 1;
  InterlockedExchange(guardLock(guard), 0);  // full barrier: the store above is seen first
}

extern "C" void __cxa_guard_abort(long long* guard) { InterlockedExchange(guardLock(guard), 0); }

// ---- A call through a pure virtual slot: a programming error, end at once.

extern "C" void __cxa_pure_virtual() { bix::fatalExit(bix::ExitFatal); }
