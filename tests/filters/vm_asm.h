// A small assembler for the filter machine, for tests: it writes byte code
// bit by bit the way the machine's decoder reads it, so that programs of our
// own exercise the interpreter. Jump targets are labels (encoded as absolute
// instruction indices) or raw immediates (encoded exactly as given).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "unpack/filter_vm.h"

namespace vmasm {

class BitWriter {
 public:
  void put(uint32_t value, int count) {
    for (int k = count - 1; k >= 0; k--) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> k) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
      bits++;
    }
  }
  // The machine's number coding, shortest form (negative bytes included).
  void number(uint32_t v) {
    if (v < 16) {
      put(0, 2), put(v, 4);
    } else if (v < 256) {
      put(1, 2), put(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      put(1, 2), put(0, 4), put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      put(2, 2), put(v, 16);
    } else {
      put(3, 2), put(v >> 16, 16), put(v & 0xFFFF, 16);
    }
  }
  std::vector<uint8_t> bytes;
  size_t bits = 0;
};

struct Arg {
  enum Kind { None, Reg, Imm, Mem, MemAbs, Label, RawImm } kind = None;
  uint32_t value = 0;
  uint32_t base = 0;
  std::string label;
};
inline Arg R(int r) { return {Arg::Reg, uint32_t(r), 0, {}}; }
inline Arg I(uint32_t v) { return {Arg::Imm, v, 0, {}}; }
inline Arg M(int r, uint32_t base = 0) { return {Arg::Mem, uint32_t(r), base, {}}; }
inline Arg A(uint32_t address) { return {Arg::MemAbs, 0, address, {}}; }
inline Arg L(const std::string& name) { return {Arg::Label, 0, 0, name}; }
inline Arg Raw(uint32_t encoded) { return {Arg::RawImm, encoded, 0, {}}; }

class Asm {
 public:
  // One instruction; byteMode only for opcodes that carry the bit.
  Asm& op(uint32_t opcode, Arg a = {}, Arg b = {}, bool byteMode = false) {
    lines_.push_back({opcode, a, b, byteMode});
    return *this;
  }
  Asm& opb(uint32_t opcode, Arg a, Arg b = {}) { return op(opcode, a, b, true); }
  Asm& label(const std::string& name) {
    labels_[name] = uint32_t(lines_.size());
    return *this;
  }
  Asm& staticData(const std::vector<uint8_t>& data) {
    static_ = data;
    return *this;
  }

  std::vector<uint8_t> build() const {
    BitWriter w;
    w.put(0, 8);  // check byte, filled in below
    if (static_.empty()) {
      w.put(0, 1);
    } else {
      w.put(1, 1);
      w.number(uint32_t(static_.size() - 1));
      for (uint8_t b : static_) w.put(b, 8);
    }
    for (const Line& line : lines_) {
      if (line.opcode < 8) w.put(line.opcode, 4);
      else w.put(line.opcode + 24, 6);
      uint8_t flags = bix::kVmOperationFlags[line.opcode];
      if (flags & bix::VmfByteMode) w.put(line.byteMode ? 1 : 0, 1);
      int count = flags & bix::VmfOperandCount;
      if (count >= 1) operand(w, line.a, line.byteMode);
      if (count == 2) operand(w, line.b, line.byteMode);
    }
    uint8_t check = 0;
    for (size_t k = 1; k < w.bytes.size(); k++) check ^= w.bytes[k];
    std::vector<uint8_t> code = w.bytes;
    code[0] = check;
    return code;
  }

 private:
  struct Line {
    uint32_t opcode;
    Arg a, b;
    bool byteMode;
  };

  void operand(BitWriter& w, const Arg& a, bool byteMode) const {
    switch (a.kind) {
      case Arg::Reg:
        w.put(1, 1), w.put(a.value, 3);
        break;
      case Arg::Imm:
      case Arg::RawImm:
      case Arg::Label: {
        uint32_t v = a.value;
        if (a.kind == Arg::Label) v = labels_.at(a.label) + 256;  // absolute
        w.put(0, 2);
        if (byteMode) w.put(v & 0xFF, 8);
        else w.number(v);
        break;
      }
      case Arg::Mem:
        if (a.base == 0) {
          w.put(0b010, 3), w.put(a.value, 3);
        } else {
          w.put(0b0110, 4), w.put(a.value, 3), w.number(a.base);
        }
        break;
      case Arg::MemAbs:
        w.put(0b0111, 4), w.number(a.base);
        break;
      case Arg::None:
        break;
    }
  }

  std::vector<Line> lines_;
  std::map<std::string, uint32_t> labels_;
  std::vector<uint8_t> static_;
};

}  // namespace vmasm
