// How every decoder step ends, and the one check that finds damage.
#pragma once

#include <cstdint>

namespace bix {

// The outcome of a decode call. Decoders stop at the first result other than
// Ok and pass it up unchanged; only the code that started the decoding turns
// it into a message (see reportDecodeResult).
enum class DecodeResult : uint8_t {
  Ok,           // the data so far is consistent (at the end: the entry ended as coded)
  Damaged,      // the data contradicts the format
  InputEnded,   // the packed input ran out or could not be read
  OutOfMemory,  // memory the data asks for could not be had
};

// The one way a decoder tests a data-dependent bound, so that a review finds
// them all by this name:
//   if (dataDamaged(distance > limit)) return DecodeResult::Damaged;
// The few hot readers that cannot return a result (BitReader::peek16, the
// byte input of the PPMd range decoder) use it to read zeros instead; the
// caller's next bound check then reports the damage.
inline bool dataDamaged(bool condition) { return __builtin_expect(condition, 0); }

// The caller's side: out of memory ends the run with "Not enough memory"
// (exit code 8). Damage and an early end of the input need no message of
// their own: the output then fails its CRC check, which names the entry.
void reportDecodeResult(DecodeResult result);

}  // namespace bix
