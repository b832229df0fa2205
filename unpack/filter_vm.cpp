#include "unpack/filter_vm.h"

#include <cstring>

#include "crypt/crc32.h"
#include "platform/memory.h"
#include "unpack/filter_program.h"
#include "unpack/filter_standard.h"

namespace bix {

// Per opcode: operand count (bits 0-1), byte mode possible (0x04), jump
// (0x08), call or ret (0x10), reads the flags (0x20), sets them (0x40). The
// decoder needs the operand count and byte mode to find the next
// instruction; the jump bits decide which immediates are code addresses.
const uint8_t kVmOperationFlags[kVmOpcodeCount] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46,  // mov .. xor
    0x46, 0x46, 0x46, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x01,  // and .. push
    0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45, 0x00, 0x00,  // pop .. popa
    0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00,  // pushf .. nop
};

namespace {

// A default instruction (ret), copied where one is needed: a constant object
// rather than one built in place, whose template the compiler would keep in
// writable data.
const VmCommand kRetCommand;

}  // namespace

FilterVM::FilterVM() = default;

// 4 spare bytes: a 32-bit access at the last masked address reaches them.
// Where the system has large pages, a whole one: the first filter run would
// otherwise take a page fault for each small page it touches: some 50 for
// an image's, about 4 % of the time to test a 2 MB image.
size_t FilterVM::memoryBlockSize() {
  const size_t needed = kVmMemorySize + 4;
  return largePageSize() > needed ? largePageSize() : needed;
}

FilterVM::~FilterVM() { releaseLarge(memory_, memoryBlockSize()); }

bool FilterVM::ensureMemory() {
  if (memory_) return true;
  // Zero-filled so that runs of damaged programs are repeatable.
  memory_ = static_cast<uint8_t*>(allocateLarge(memoryBlockSize(), true));
  return memory_ != nullptr;
}

void FilterVM::setMemory(uint32_t address, const uint8_t* data, uint32_t size) {
  if (!memory_ || address >= kVmMemorySize) return;
  uint32_t count = size < kVmMemorySize - address ? size : kVmMemorySize - address;
  if (count > 0 && memory_ + address != data) std::memmove(memory_ + address, data, count);
}

// Numbers by a 2-bit prefix: 00 four bits; 01 eight bits, where a zero high
// nibble instead means a negative byte (0xFFFFFFxx, 14 bits in all); 10
// sixteen bits; 11 thirty-two bits.
uint32_t FilterVM::readVmNumber(BitReader& reader) {
  uint32_t v = reader.peek16();
  switch (v >> 14) {
    case 0:
      reader.skipBits(6);
      return (v >> 10) & 0x0F;
    case 1:
      if ((v >> 10) & 0x0F) {
        reader.skipBits(10);
        return (v >> 6) & 0xFF;
      }
      reader.skipBits(14);
      return 0xFFFFFF00u | ((v >> 2) & 0xFF);
    case 2:
      reader.skipBits(2);
      return reader.getBits(16);
    default: {
      reader.skipBits(2);
      uint32_t high = reader.getBits(16);
      return (high << 16) | reader.getBits(16);
    }
  }
}

uint32_t FilterVM::standardFilterNumber(const uint8_t* code, uint32_t size) {
  uint32_t crc = crc32(code, size);
  for (const StandardFilterSignature& s : kStandardFilters)
    if (s.codeCrc == crc && s.codeLength == size) return s.number;
  return 0;
}

// Operand forms: 1rrr register; 00 immediate (8 bits in byte mode, else a
// number); 01 0rrr memory at [r]; 01 10rrr [r + number]; 01 11 [number].
void FilterVM::decodeOperand(VmOperand& op, bool byteMode) {
  uint32_t v = reader_.peek16();
  op.base = 0;
  op.reg = VmOperand::kVmNoRegister;
  if (v & 0x8000) {  // 1 rrr
    op.kind = VmRegister;
    op.value = (v >> 12) & 7;
    reader_.skipBits(4);
  } else if ((v & 0xC000) == 0) {  // 00: immediate
    op.kind = VmImmediate;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      reader_.skipBits(10);
    } else {
      reader_.skipBits(2);
      op.value = readVmNumber(reader_);
    }
  } else {  // 01: memory
    op.kind = VmMemory;
    if ((v & 0x2000) == 0) {  // 01 0 rrr
      op.reg = op.value = (v >> 10) & 7;
      reader_.skipBits(6);
    } else if ((v & 0x1000) == 0) {  // 01 10 rrr, base
      op.reg = op.value = (v >> 9) & 7;
      reader_.skipBits(7);
      op.base = readVmNumber(reader_);
    } else {  // 01 11, absolute base
      op.value = 0;
      reader_.skipBits(4);
      op.base = readVmNumber(reader_);
    }
  }
}

void FilterVM::prepare(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.commands.setCount(0);
  program.staticData.setCount(0);
  program.commandCount = 0;
  reader_.loadBytes(code, size < kVmCodeReaderLimit ? size : kVmCodeReaderLimit);

  // The first byte is the XOR of all the others. Code that fails the check
  // decodes to the final ret alone: its runs leave the block as it is.
  uint8_t check = 0;
  for (uint32_t k = 1; k < size; k++) check ^= code[k];
  reader_.skipBits(8);

  if (size > 0 && code[0] == check) {
    if (uint32_t number = standardFilterNumber(code, size)) {
      VmCommand builtin = kRetCommand;
      builtin.opcode = VmBuiltin;
      builtin.op1.value = number;
      program.commands.push(builtin);
      program.commandCount++;
      size = 0;  // nothing more is decoded
    }
    // A flag bit, then optionally static data (copied behind the global
    // data on every run) before the instructions.
    if (reader_.getBits(1)) {
      uint32_t n = readVmNumber(reader_) + 1;
      for (uint32_t k = 0; k < n && uint32_t(reader_.position) < size; k++)
        program.staticData.push(uint8_t(reader_.getBits(8)));
    }
    // The byte code is at most 0xFFFF bytes and each instruction takes at
    // least 4 bits, so this ends; past the loaded bytes the reader gives 0s.
    while (uint32_t(reader_.position) < size) {
      // Opcodes 0..7 take 4 bits (0 and three bits); the rest 6 bits (1 and
      // five bits, biased by 24 so that they follow on at 8).
      VmCommand cmd = kRetCommand;
      uint32_t v = reader_.peek16();
      if (!(v & 0x8000)) {
        cmd.opcode = v >> 12;
        reader_.skipBits(4);
      } else {
        cmd.opcode = (v >> 10) - 24;
        reader_.skipBits(6);
      }
      uint8_t opFlags = kVmOperationFlags[cmd.opcode];
      cmd.byteMode = (opFlags & VmfByteMode) ? reader_.getBits(1) != 0 : false;
      uint32_t operands = opFlags & VmfOperandCount;
      if (operands >= 1) decodeOperand(cmd.op1, cmd.byteMode);
      if (operands == 2) decodeOperand(cmd.op2, cmd.byteMode);
      if (operands == 1 && cmd.op1.kind == VmImmediate && (opFlags & (VmfJump | VmfCallRet))) {
        // Jump targets: 256 and above are absolute, the rest relative.
        uint32_t t = cmd.op1.value;
        uint32_t index = uint32_t(program.commandCount);
        if (t >= 256) t -= 256;
        else if (t >= 136) t = index + t - 264;
        else if (t >= 16) t = index + t - 8;
        else if (t >= 8) t = index + t - 16;
        else t = index + t;
        cmd.op1.value = t;
      }
      program.commands.push(cmd);
      program.commandCount++;
    }
  }
  program.commands.push(kRetCommand);  // the final ret
}

namespace {

// One operand's cell, resolved when the instruction starts.
struct Cell {
  uint32_t* word = nullptr;  // register or the operand's own value
  uint8_t* mem = nullptr;    // memory (4 readable bytes guaranteed)

  uint32_t get(bool byteMode) const {
    if (mem) return byteMode ? mem[0] : getLe32(mem);
    return byteMode ? (*word & 0xFF) : *word;
  }
  uint32_t get32() const { return get(false); }
  void set(bool byteMode, uint32_t v) const {
    if (mem) {
      if (byteMode) mem[0] = uint8_t(v);
      else putLe32(mem, v);
    } else {
      *word = byteMode ? ((*word & ~0xFFu) | (v & 0xFF)) : v;
    }
  }
};

inline uint32_t resultFlags(uint32_t r) { return r == 0 ? uint32_t(VmZero) : (r & VmSign); }

}  // namespace

// The flags follow the x86 rules the byte code was written for: carry from
// unsigned overflow (or borrow), zero and sign from the result; shifts set
// carry from the last bit shifted out.
bool FilterVM::interpret(VmCommand* code, int32_t count) {
  uint8_t* mem = memory_;
  uint32_t* r = registers;
  auto resolve = [&](VmOperand& op) {
    Cell c;
    switch (op.kind) {
      case VmRegister: c.word = &r[op.value & 7]; break;
      case VmMemory: {
        uint32_t base = op.reg < 8 ? r[op.reg] : op.value;
        c.mem = mem + ((base + op.base) & kVmMemoryMask);
        break;
      }
      default: c.word = &op.value; break;
    }
    return c;
  };
  auto word = [&](uint32_t address) { return mem + (address & kVmMemoryMask); };

  int32_t budget = instructionBudget;
  uint32_t i = 0;
  const uint32_t limit = uint32_t(count);
  for (;;) {
    if (i > limit) return true;  // cannot happen: code[limit] is the final ret
    VmCommand& cmd = code[i];
    const bool bm = cmd.byteMode;
    Cell a = resolve(cmd.op1), b = resolve(cmd.op2);
    uint32_t target = 0;
    bool transfer = false;
    switch (cmd.opcode) {
      case VmMov: a.set(bm, b.get(bm)); break;
      case VmCmp: {
        uint32_t va = a.get(bm), res = va - b.get(bm);
        flags = res == 0 ? uint32_t(VmZero) : ((res > va ? VmCarry : 0) | (res & VmSign));
        break;
      }
      case VmAdd: {
        uint32_t va = a.get(bm), res = va + b.get(bm);
        a.set(bm, res);
        flags = res == 0 ? uint32_t(VmZero) : ((res < va ? VmCarry : 0) | (res & VmSign));
        break;
      }
      case VmSub: {
        uint32_t va = a.get(bm), res = va - b.get(bm);
        a.set(bm, res);
        flags = res == 0 ? uint32_t(VmZero) : ((res > va ? VmCarry : 0) | (res & VmSign));
        break;
      }
      case VmJz: transfer = (flags & VmZero) != 0; break;
      case VmJnz: transfer = (flags & VmZero) == 0; break;
      case VmInc: {
        uint32_t res = a.get(bm) + 1;
        a.set(bm, res);
        flags = resultFlags(res);
        break;
      }
      case VmDec: {
        uint32_t res = a.get(bm) - 1;
        a.set(bm, res);
        flags = resultFlags(res);
        break;
      }
      case VmJmp: transfer = true; break;
      case VmXor: {
        uint32_t res = a.get(bm) ^ b.get(bm);
        a.set(bm, res);
        flags = resultFlags(res);
        break;
      }
      case VmAnd: {
        uint32_t res = a.get(bm) & b.get(bm);
        a.set(bm, res);
        flags = resultFlags(res);
        break;
      }
      case VmOr: {
        uint32_t res = a.get(bm) | b.get(bm);
        a.set(bm, res);
        flags = resultFlags(res);
        break;
      }
      case VmTest: flags = resultFlags(a.get(bm) & b.get(bm)); break;
      case VmJs: transfer = (flags & VmSign) != 0; break;
      case VmJns: transfer = (flags & VmSign) == 0; break;
      case VmJb: transfer = (flags & VmCarry) != 0; break;
      case VmJbe: transfer = (flags & (VmCarry | VmZero)) != 0; break;
      case VmJa: transfer = (flags & (VmCarry | VmZero)) == 0; break;
      case VmJae: transfer = (flags & VmCarry) == 0; break;
      case VmPush:
        r[7] -= 4;
        putLe32(word(r[7]), a.get32());
        break;
      case VmPop:
        a.set(false, getLe32(word(r[7])));
        r[7] += 4;
        break;
      case VmCall:
        r[7] -= 4;
        putLe32(word(r[7]), i + 1);
        transfer = true;
        break;
      case VmRet:
        // The stack starts at the top of memory: a ret with nothing pushed
        // (r7 still at or above the top) ends the program.
        if (r[7] >= kVmMemorySize) return true;
        target = getLe32(word(r[7]));
        if (target >= limit) return true;
        if (--budget <= 0) return false;
        r[7] += 4;  // only when the transfer goes ahead
        i = target;
        continue;
      case VmNot: a.set(bm, ~a.get(bm)); break;
      case VmShl: {
        uint32_t va = a.get(bm), n = b.get(bm);
        uint32_t res = va << (n & 31);
        uint32_t carry = ((va << ((n - 1) & 31)) & 0x80000000u) ? VmCarry : 0;
        a.set(bm, res);
        flags = carry | resultFlags(res);
        break;
      }
      case VmShr: {
        uint32_t va = a.get(bm), n = b.get(bm);
        uint32_t res = va >> (n & 31);
        uint32_t carry = (va >> ((n - 1) & 31)) & 1;
        a.set(bm, res);
        flags = carry | resultFlags(res);
        break;
      }
      case VmSar: {
        uint32_t va = a.get(bm), n = b.get(bm);
        uint32_t res = uint32_t(int32_t(va) >> (n & 31));
        uint32_t carry = uint32_t(int32_t(va) >> ((n - 1) & 31)) & 1;
        a.set(bm, res);
        flags = carry | resultFlags(res);
        break;
      }
      case VmNeg: {
        uint32_t res = 0u - a.get(bm);
        a.set(bm, res);
        flags = res == 0 ? uint32_t(VmZero) : (VmCarry | (res & VmSign));
        break;
      }
      case VmPusha:
        for (uint32_t k = 0; k < 8; k++) putLe32(word(r[7] - 4 * (k + 1)), r[k]);
        r[7] -= 32;
        break;
      case VmPopa: {
        uint32_t s = r[7];
        for (uint32_t k = 0; k < 8; k++) r[7 - k] = getLe32(word(s + 4 * k));
        break;
      }
      case VmPushf:
        r[7] -= 4;
        putLe32(word(r[7]), flags);
        break;
      case VmPopf:
        flags = getLe32(word(r[7]));
        r[7] += 4;
        break;
      case VmMovzx: a.set(false, b.get(true)); break;
      case VmMovsx: a.set(false, uint32_t(int32_t(int8_t(b.get(true))))); break;
      case VmXchg: {
        uint32_t va = a.get(bm), vb = b.get(bm);
        a.set(bm, vb);
        b.set(bm, va);
        break;
      }
      case VmMul: a.set(bm, a.get(bm) * b.get(bm)); break;
      case VmDiv: {
        uint32_t divisor = b.get(bm);
        if (divisor != 0) a.set(bm, a.get(bm) / divisor);
        break;
      }
      case VmAdc: {
        uint32_t c = flags & VmCarry;
        uint32_t va = a.get(bm), res = va + b.get(bm) + c;
        a.set(bm, res);
        flags = res == 0 ? uint32_t(VmZero)
                         : (((res < va || (res == va && c)) ? VmCarry : 0) | (res & VmSign));
        break;
      }
      case VmSbb: {
        uint32_t c = flags & VmCarry;
        uint32_t va = a.get(bm), res = va - b.get(bm) - c;
        a.set(bm, res);
        flags = res == 0 ? uint32_t(VmZero)
                         : (((res > va || (res == va && c)) ? VmCarry : 0) | (res & VmSign));
        break;
      }
      case VmBuiltin: runStandard(cmd.op1.value); break;
      default: break;  // nop
    }
    if (transfer) {
      target = a.get32();
      if (target >= limit) return true;
      if (--budget <= 0) return false;
      i = target;
    } else {
      i++;
      budget--;
    }
  }
}

void FilterVM::runStandard(uint32_t number) { runStandardFilter(number, memory_, registers); }

void FilterVM::execute(FilterProgram& program) {
  program.outputData = nullptr;
  program.outputSize = 0;
  if (!memory_) return;
  for (int k = 0; k < 7; k++) registers[k] = program.initRegisters[k];
  uint32_t globalSize = uint32_t(program.globalData.count);
  if (globalSize > kVmGlobalLimit) globalSize = kVmGlobalLimit;
  if (globalSize) std::memcpy(memory_ + kVmGlobalAddress, program.globalData.items, globalSize);
  uint32_t staticSize = uint32_t(program.staticData.count);
  if (staticSize > kVmGlobalLimit - globalSize) staticSize = kVmGlobalLimit - globalSize;
  if (staticSize)
    std::memcpy(memory_ + kVmGlobalAddress + globalSize, program.staticData.items, staticSize);
  registers[7] = kVmMemorySize;
  flags = 0;

  VmCommand* code = program.sharedCommands;
  int32_t count = program.commandCount;
  if (!code && program.commands.count > 0) {
    code = program.commands.items;
    if (uint32_t(count) >= uint32_t(program.commands.count)) count = program.commands.count - 1;
  }
  // Every transfer and every instruction costs one unit of the budget, so a
  // hostile program that loops cannot hold the decoder longer than
  // kVmInstructionBudget steps per run.
  if (code && count >= 0 && !interpret(code, count)) {
    // Budget exhausted: the program returns at once for the rest of the
    // decoder's life.
    code[0] = kRetCommand;
  }

  // The program leaves its result's place and size in the global area; a
  // result that would reach past the memory is taken as empty. The global
  // area (and up to kGlobalKeepSize bytes of user data behind it) is kept
  // for the next run of the same filter.
  uint8_t* global = memory_ + kVmGlobalAddress;
  uint32_t size = getLe32(global + kGlobalBlockLength) & kVmMemoryMask;
  uint32_t pos = getLe32(global + kGlobalBlockPos) & kVmMemoryMask;
  if (pos + size >= kVmMemorySize) pos = size = 0;
  program.outputData = memory_ + pos;
  program.outputSize = size;

  uint32_t keep = getLe32(global + kGlobalKeepSize);
  if (keep > kVmGlobalLimit) keep = kVmGlobalLimit;
  program.globalData.assign(global, keep != 0 ? int32_t(keep + kVmFixedGlobalSize) : 0);
}

}  // namespace bix
