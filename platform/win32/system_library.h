// Loading system libraries from the system folder only.
#pragma once

#include <windows.h>

namespace bix {

// Makes the system folder the only place the loader searches for libraries
// loaded by bare name from now on, where the system can do that (it cannot on
// the old systems; loadSystemLibrary covers those by itself).
void restrictLibrarySearchToSystemFolder();

// Loads a library of the system, such as "riched20.dll", from the system
// folder and never from the program's folder or the current folder, where a
// planted file of the same name could lie. Null when it is not there.
HMODULE loadSystemLibrary(const char* name);

// The two ways loadSystemLibrary chooses between: the loader's system-folder
// search (systems that have SetDefaultDllDirectories) and the full path in
// the system folder (older systems).
HMODULE loadFromSystemSearch(const char* name);
HMODULE loadFromSystemPath(const char* name);

}  // namespace bix
