// The x86 extensions behind the fast paths of crypt/, probed once for all.
#pragma once

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
// This build can compile functions for the extensions (target attributes).
#define BIX_X86_EXTENSIONS 1
#endif

namespace bix {

// Processor features, as bits; each includes SSE2, which every fast path
// needs as well.
enum CpuFeature : unsigned {
  CpuAes = 1u << 0,    // the AES round instructions
  CpuClmul = 1u << 1,  // the carry-less multiply
};

// True when the processor has every feature in the mask; always false on
// other processors and where BIX_X86_EXTENSIONS is not defined.
bool cpuHas(unsigned features);

}  // namespace bix
