#include "crypt/aes_ni.h"

#include "crypt/cpu_features.h"

#ifdef BIX_X86_EXTENSIONS
#include <wmmintrin.h>
#endif

namespace bix {

bool aesNiAvailable() { return cpuHas(CpuAes); }

#ifdef BIX_X86_EXTENSIONS

// The decryption round keys are already in the equivalent inverse cipher's
// form that AESDEC expects, and their memory is the standard byte order on
// this little-endian processor. CBC decryption has no dependency between
// blocks, so four are kept in flight to hide the instruction latency.
// force_align_arg_pointer: 32-bit Windows only promises a 4-byte aligned
// stack, and the vector spills need 16.
__attribute__((target("aes,sse2"), force_align_arg_pointer)) void aesNiDecryptCbc(
    const AesRoundKeys& decryptKeys, uint8_t chain[16], uint8_t* data, size_t blocks) {
  __m128i k[11];
  for (int i = 0; i < 11; i++)
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(decryptKeys.words + 4 * i));
  __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  __m128i* p = reinterpret_cast<__m128i*>(data);
  for (; blocks >= 4; blocks -= 4, p += 4) {
    __m128i c0 = _mm_loadu_si128(p), c1 = _mm_loadu_si128(p + 1);
    __m128i c2 = _mm_loadu_si128(p + 2), c3 = _mm_loadu_si128(p + 3);
    __m128i x0 = _mm_xor_si128(c0, k[0]), x1 = _mm_xor_si128(c1, k[0]);
    __m128i x2 = _mm_xor_si128(c2, k[0]), x3 = _mm_xor_si128(c3, k[0]);
    for (int r = 1; r < 10; r++) {
      x0 = _mm_aesdec_si128(x0, k[r]);
      x1 = _mm_aesdec_si128(x1, k[r]);
      x2 = _mm_aesdec_si128(x2, k[r]);
      x3 = _mm_aesdec_si128(x3, k[r]);
    }
    x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, k[10]), previous);
    x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, k[10]), c0);
    x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, k[10]), c1);
    x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, k[10]), c2);
    _mm_storeu_si128(p, x0);
    _mm_storeu_si128(p + 1, x1);
    _mm_storeu_si128(p + 2, x2);
    _mm_storeu_si128(p + 3, x3);
    previous = c3;
  }
  for (; blocks; blocks--, p++) {
    __m128i c = _mm_loadu_si128(p);
    __m128i x = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < 10; r++) x = _mm_aesdec_si128(x, k[r]);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(x, k[10]), previous));
    previous = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
  // Wipe the copies of the key schedule.
  for (int i = 0; i < 11; i++) k[i] = _mm_setzero_si128();
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

#else

void aesNiDecryptCbc(const AesRoundKeys&, uint8_t*, uint8_t*, size_t) {}

#endif

}  // namespace bix
