// CBC decryption with the x86 AES instructions, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypt/aes.h"

namespace bix {

// True when this build has the AES-instruction path and the processor
// supports it.
bool aesNiAvailable();

// Same contract as aesDecryptCbcPortable; only call when aesNiAvailable().
void aesNiDecryptCbc(const AesRoundKeys& decryptKeys, uint8_t chain[16], uint8_t* data,
                     size_t blocks);

}  // namespace bix
