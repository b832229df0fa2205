// The process entry point of bixsfx.exe.
//
// The module links no C runtime: the system calls moduleStart directly (see
// app/CMakeLists.txt). Its first acts make the delay imports ready and limit
// the library search to the system folder, before any library beyond
// kernel32 is loaded.
#include <windows.h>

#include "app/delay_imports.h"
#include "app/main_flow.h"
#include "platform/win32/system_library.h"

namespace {

// The constructors of objects with static storage, which the linker collects
// between a -1 and a 0 entry; run from the last to the first, as the C
// runtime would.
using Constructor = void (*)();
extern "C" Constructor __CTOR_LIST__[];

void runStaticConstructors() {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  while (count > 0) __CTOR_LIST__[count--]();
}

// Libraries that the system's own libraries load later by name, by a path of
// their own that does not keep to the search limit on every system (a trace
// of a full run shows them): loaded from the system folder now, they are
// found loaded then. They stay loaded for the process.
void preloadIndirectLibraries() {
  const char* const names[] = {"msimg32.dll"};
  for (const char* name : names) bix::loadSystemLibrary(name);
}

}  // namespace

// x86 entry points may be called with the stack aligned to 4 bytes only.
extern "C" __attribute__((force_align_arg_pointer)) void moduleStart() {
  bix::prepareDelayImports();
  bix::restrictLibrarySearchToSystemFolder();
  preloadIndirectLibraries();
  runStaticConstructors();
  bix::runMainFlow();
}
