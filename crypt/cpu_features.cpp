/*
 * Reads CPUID leaf 1 once, caching AES and carry-less-multiply bits; a processor without SSE2
 * reports neither.
 */
#include "crypt/cpu_features.h"

#ifdef BIX_X86_EXTENSIONS
#include <cpuid.h>
#endif

namespace bix {
namespace {

unsigned probeFeatures() {
#ifdef BIX_X86_EXTENSIONS
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (edx & bit_SSE2) == 0) return 0;
  return ((ecx & bit_AES) != 0 ? CpuAes : 0u) | ((ecx & bit_PCLMUL) != 0 ? CpuClmul : 0u);
#else
  return 0;
#endif
}

}  // namespace

bool cpuHas(unsigned features) {
  // Function-local static: the probe runs once, on the first call, with thread-safe
  // initialisation.
  static const unsigned present = probeFeatures();
  return (present & features) == features;
}

}  // namespace bix
