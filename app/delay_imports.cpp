// Delay-imported system libraries: loaded on the first call of one of their
// functions, from the system folder only (never by bare name, which the old
// systems search for in the program's folder first).
//
// The stubs come from cmake/make-delay-imports.cmake, one for each function
// the module calls:
//
//   Function:  jmp [slot]            6 bytes
//              call libraryEntry     5 bytes
//              "Function\0"
//
// and one entry for each library:
//
//   libraryEntry:  call bixDelayImportThunk
//                  "library.dll\0"
//
// The module calls Function directly. prepareDelayImports points each slot at
// the stub's call, so the first call pushes the function's name and then the
// library's name as return addresses and reaches the thunk, which hands both
// to bixResolveDelayImport. That loads the library (one more use of it when
// an earlier function loaded it already), looks the function up, puts it
// into the slot, through which every later call goes straight, and the
// thunk jumps to it with the caller's arguments untouched. A library or
// function that is missing (a system older than the module supports) ends
// the process: nothing sensible can follow. The stubs lie between two
// markers, sorted there by the linker with the other .text$ sections.
#include "app/delay_imports.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/errors.h"
#include "platform/win32/system_library.h"

// Named as in the assembly below, alike on both processors.
extern "C" char bixDelayStubsBegin[] asm("bixDelayStubsBegin");
extern "C" char bixDelayStubsEnd[] asm("bixDelayStubsEnd");
extern "C" FARPROC bixResolveDelayImport(const char* library, const char* function) asm("bixResolveDelayImport");

namespace {

constexpr size_t kJumpSize = 6;  // jmp [slot]: two bytes of opcode, four of address
constexpr size_t kCallSize = 5;

// The slot a stub jumps through: its address in the instruction on 32-bit
// x86, relative to the next instruction on x86-64.
FARPROC* slotOf(const char* stub) {
  int32_t operand;
  memcpy(&operand, stub + 2, sizeof operand);
#if defined(__x86_64__)
  return reinterpret_cast<FARPROC*>(const_cast<char*>(stub) + kJumpSize + operand);
#else
  return reinterpret_cast<FARPROC*>(static_cast<uintptr_t>(operand));
#endif
}

}  // namespace

extern "C" FARPROC bixResolveDelayImport(const char* library, const char* function) {
  HMODULE module = bix::loadSystemLibrary(library);
  FARPROC address = module != nullptr ? GetProcAddress(module, function) : nullptr;
  if (address == nullptr) ExitProcess(bix::ExitFatal);
  *slotOf(function - kCallSize - kJumpSize) = address;
  return address;
}

// The markers around the stubs, and the thunk. On entry the stack holds the
// library's name, the function's name and the caller's return address; the
// thunk keeps the caller's argument registers (x86-64) and leaves the
// caller's stack as it found it. The x86-64 thunk describes its frame for
// the system's unwinder.
asm(R"(
  .section .text$bixdelay_stubs_0,"xr0"
  .globl bixDelayStubsBegin
bixDelayStubsBegin:
  .section .text$bixdelay_stubs_2,"xr0"
  .globl bixDelayStubsEnd
bixDelayStubsEnd:
)");

#if defined(__x86_64__)
asm(R"(
  .text
  .globl bixDelayImportThunk
  .seh_proc bixDelayImportThunk
bixDelayImportThunk:
  push %rcx
  .seh_pushreg %rcx
  push %rdx
  .seh_pushreg %rdx
  push %r8
  .seh_pushreg %r8
  push %r9
  .seh_pushreg %r9
  sub $0x68, %rsp
  .seh_stackalloc 0x68
  movaps %xmm0, 0x20(%rsp)
  .seh_savexmm %xmm0, 0x20
  movaps %xmm1, 0x30(%rsp)
  .seh_savexmm %xmm1, 0x30
  movaps %xmm2, 0x40(%rsp)
  .seh_savexmm %xmm2, 0x40
  movaps %xmm3, 0x50(%rsp)
  .seh_savexmm %xmm3, 0x50
  .seh_endprologue
  mov 0x88(%rsp), %rcx
  mov 0x90(%rsp), %rdx
  call bixResolveDelayImport
  movaps 0x20(%rsp), %xmm0
  movaps 0x30(%rsp), %xmm1
  movaps 0x40(%rsp), %xmm2
  movaps 0x50(%rsp), %xmm3
  add $0x68, %rsp
  pop %r9
  pop %r8
  pop %rdx
  pop %rcx
  add $16, %rsp
  jmp *%rax
  .seh_endproc
)");
#else
// The functions are stdcall or cdecl: ecx and edx are the callee's to use.
asm(R"(
  .text
  .globl bixDelayImportThunk
bixDelayImportThunk:
  call bixResolveDelayImport
  add $8, %esp
  jmp *%eax
)");
#endif

namespace bix {

void prepareDelayImports() {
  for (char* stub = bixDelayStubsBegin; stub < bixDelayStubsEnd;) {
    char* call = stub + kJumpSize;
    *slotOf(stub) = reinterpret_cast<FARPROC>(call);
    stub = call + kCallSize + strlen(call + kCallSize) + 1;
  }
}

}  // namespace bix
