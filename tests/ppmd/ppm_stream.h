// Test helper: decodes a method-2.9 stream that holds only PPMd blocks, the
// way the LZ decoder drives the model (escape controls, matches and runs into
// a growing output), so encoder output and fixtures can be checked without
// the LZ decoder; and a generator of varied test input.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "unpack/ppm_model.h"

namespace bix::test {

// English-like text with numbers and punctuation, interleaved with short
// stretches of random bytes so that high orders and small arenas fill up.
inline std::vector<uint8_t> makeVariedInput(size_t size, uint32_t seed, bool withBinary = true) {
  static const char* const kWords[] = {
      "the",     "of",     "and",    "archive", "window",  "context", "model",  "a",
      "to",      "in",     "is",     "that",    "for",     "stream",  "entry",  "block",
      "decoder", "symbol", "escape", "order",   "memory",  "restart", "with",   "as",
      "written", "by",     "under",  "their",   "program", "license", "copies", "free"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    uint32_t pick = rng() % 100;
    if (withBinary && pick < 3) {
      size_t n = 200 + rng() % 3000;
      for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(rng()));
    } else if (pick < 5) {
      out.insert(out.end(), 20 + rng() % 200, uint8_t(rng()));  // a run
    } else {
      std::string sentence;
      int words = 4 + rng() % 12;
      for (int w = 0; w < words; ++w) {
        if (w) sentence += ' ';
        std::string word = kWords[rng() % 32];
        if (w == 0) word[0] = char(word[0] - 32);
        if (rng() % 17 == 0) word += std::to_string(rng() % 1000);
        sentence += word;
      }
      sentence += (rng() % 5 == 0) ? ".\n" : ". ";
      out.insert(out.end(), sentence.begin(), sentence.end());
    }
  }
  out.resize(size);
  return out;
}

enum class StreamEnd { EndOfData, Damaged, NotPpm, BadHeader, OutputLimit };

struct PpmStreamDecoder {
  PpmModel model;
  int escape = 2;

  // Appends the decoded bytes of one entry to out (which keeps earlier
  // entries' bytes for matches across solid entries).
  StreamEnd decodeEntry(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                        size_t outputLimit = 64u << 20) {
    PpmMemorySource source(data, size);
    for (;;) {
      if (source.position >= size || !(data[source.position] & 0x80)) return StreamEnd::NotPpm;
      if (model.startBlock(source, escape) != DecodeResult::Ok) return StreamEnd::BadHeader;
      for (;;) {
        if (out.size() > outputLimit) return StreamEnd::OutputLimit;
        uint8_t c, control;
        if (model.decodeChar(source, c) != DecodeResult::Ok) return StreamEnd::Damaged;
        if (c != escape) {
          out.push_back(c);
          continue;
        }
        if (model.decodeChar(source, control) != DecodeResult::Ok) return StreamEnd::EndOfData;
        if (control == PpmNewBlock) break;  // another block header follows
        if (control == PpmEndOfData) return StreamEnd::EndOfData;
        if (control == PpmFilter) return StreamEnd::Damaged;  // filters are not handled here
        if (control == PpmMatch) {
          uint8_t b[4];
          for (uint8_t& v : b)
            if (model.decodeChar(source, v) != DecodeResult::Ok) return StreamEnd::Damaged;
          copy(out, (size_t(b[0]) << 16 | size_t(b[1]) << 8 | size_t(b[2])) + 2, size_t(b[3]) + 32);
        } else if (control == PpmRun) {
          uint8_t b;
          if (model.decodeChar(source, b) != DecodeResult::Ok) return StreamEnd::Damaged;
          copy(out, 1, size_t(b) + 4);
        } else {
          out.push_back(uint8_t(escape));
        }
      }
    }
  }

  static void copy(std::vector<uint8_t>& out, size_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i)
      out.push_back(distance <= out.size() ? out[out.size() - distance] : 0);
  }
};

}  // namespace bix::test
