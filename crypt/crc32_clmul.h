// CRC-32 with the x86 carry-less multiply, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bix {

// True when this build has the carry-less-multiply path and the processor
// supports it.
bool crc32ClmulAvailable();

// Folds size bytes (a multiple of 16, at least 16) into the register;
// same contract as crc32Update. Only call when crc32ClmulAvailable().
uint32_t crc32UpdateClmul(uint32_t reg, const uint8_t* data, size_t size);

}  // namespace bix
