// Shared by the fuzz targets: a quiet front end, a memory data path for the
// decoders, and a little reader of the bytes a target is given.
//
// Every target file defines LLVMFuzzerTestOneInput only. Built with
// -fsanitize=fuzzer it is a libFuzzer target; linked with replay_main.cpp it
// is a plain program that replays the files and folders named on its command
// line (the seed corpus and the regression inputs), natively and under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/frontend.h"
#include "platform/messages.h"
#include "unpack/unpack_io.h"

namespace fuzz {

// Nothing may end the process from inside a target: hostile input is no
// reason for a fatal exit here, so one is reported as a crash.
[[noreturn]] inline void exitProcess(int code) {
  std::fprintf(stderr, "fuzz: the process was ended through the error reporter (code %d)\n", code);
  std::abort();
}

// Installs the quiet front end once: no log, no password, every question
// answered in the way that ends the work soonest.
inline void installQuietFrontEnd() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  bix::FrontEnd fe;
  fe.exitProcess = exitProcess;
  bix::setFrontEnd(fe);
}

// Reads the fuzzer's bytes from the front: fixed fields, then the rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t u8() { return position_ < size_ ? data_[position_++] : 0; }
  uint32_t u16() { uint32_t v = u8(); return v | u8() << 8; }
  uint32_t u24() { uint32_t v = u16(); return v | u8() << 16; }
  uint32_t u32() { uint32_t v = u16(); return v | u16() << 16; }
  // The next n bytes (fewer at the end).
  const uint8_t* take(size_t n, size_t& got) {
    got = n < size_ - position_ ? n : size_ - position_;
    const uint8_t* p = data_ + position_;
    position_ += got;
    return p;
  }
  const uint8_t* rest(size_t& got) { return take(size_ - position_, got); }
  size_t left() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A decoder's data path over memory. Reads hand out at most `chunk` bytes
// at a time (to exercise the refills); writes are counted and checksummed
// so that every output byte is touched (the sanitizers then see bad ranges).
class MemoryIO : public bix::UnpackIO {
 public:
  MemoryIO(const uint8_t* data, size_t size, int chunk) : data_(data), size_(size), chunk_(chunk > 0 ? chunk : 1) {}
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = size_t(count) < size_ - position_ ? size_t(count) : size_ - position_;
    if (n > size_t(chunk_)) n = size_t(chunk_);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* data, size_t size) override {
    for (size_t k = 0; k < size; k++) sum_ = sum_ * 31 + data[k];
    written += size;
    writes++;
  }
  uint64_t written = 0;
  uint64_t writes = 0;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  int chunk_;
  uint32_t sum_ = 0;
};

}  // namespace fuzz
