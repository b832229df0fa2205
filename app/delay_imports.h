// The module's delay-imported system functions (see app/CMakeLists.txt).
#pragma once

namespace bix {

// Points every delay-import slot at its stub's first-call path. Runs first
// thing at the entry point, before any delay-imported function is called.
void prepareDelayImports();

}  // namespace bix
