#include "crypt/crc32_clmul.h"

#include "crypt/cpu_features.h"
#include "crypt/crc32.h"

#ifdef BIX_X86_EXTENSIONS
#include <wmmintrin.h>
#endif

namespace bix {

bool crc32ClmulAvailable() { return cpuHas(CpuClmul); }

#ifdef BIX_X86_EXTENSIONS

// Folding. The CRC of a message depends only on the message as a polynomial
// modulo the generator P, so a leading 128-bit block A followed by 128 more
// bits can be replaced by A * x^128 mod P added into the bits that follow,
// without changing the CRC. In the bit-reflected order of this CRC, with A
// split into 64-bit halves, that is lo(A) * K1 + hi(A) * K2, where K1 and
// K2 (0x1751997d0 and 0x0ccaa009e) are the powers of x modulo P for the two
// halves, bit-reversed to the reflected order; the tests check the result
// against the byte-wise routine. One carry-less multiply per half, so 16
// bytes cost two multiplies and two XORs. The last 128 bits left are a
// short message with the same CRC, which the tables finish from a zero
// register (the register was XORed into the first block).
// force_align_arg_pointer: 32-bit Windows only promises a 4-byte aligned
// stack, and vector spills need 16.
__attribute__((target("pclmul,sse2"), force_align_arg_pointer)) uint32_t crc32UpdateClmul(
    uint32_t reg, const uint8_t* data, size_t size) {
  const __m128i k = _mm_set_epi32(0, int(0x0ccaa009eu), 0x00000001, int(0x751997d0u));
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), _mm_cvtsi32_si128(int(reg)));
  for (size_t at = 16; at < size; at += 16) {
    __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    x = _mm_xor_si128(_mm_xor_si128(low, high), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc32UpdateSliced(0, rest, 16);
}

#else

uint32_t crc32UpdateClmul(uint32_t reg, const uint8_t* data, size_t size) { return crc32UpdateSliced(reg, data, size); }

#endif

}  // namespace bix
