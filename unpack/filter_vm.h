// The filter machine: a small 32-bit register machine with x86-like
// operations and flags that runs the filter programs carried by packed data.
//
// A program arrives as bit-packed byte code. prepare() checks it, recognises
// the seven standard filters by length and CRC-32 (they then run as native
// routines, unpack/filter_standard.h) and otherwise decodes the instructions
// once into an array; execute() loads a run's inputs into the machine's memory
// and interprets that array under an instruction budget.
//
// Safety: every memory address is masked to the 256 KB memory, and the memory
// carries 4 spare bytes so that a 32-bit access at 0x3FFFF stays inside it.
// Byte code is read through BitReader, which reads zero bits past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpack/bit_reader.h"

namespace bix {

struct FilterProgram;

constexpr uint32_t kVmMemorySize = 0x40000;
constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
constexpr uint32_t kVmGlobalAddress = 0x3C000;
constexpr uint32_t kVmGlobalLimit = 0x2000;   // global plus static data
constexpr uint32_t kVmFixedGlobalSize = 0x40;
constexpr int32_t kVmInstructionBudget = 25000000;
constexpr uint32_t kVmCodeReaderLimit = 32768;

// Offsets of the words inside the fixed global area.
constexpr uint32_t kGlobalBlockLength = 0x1C;  // after the run: output size
constexpr uint32_t kGlobalBlockPos = 0x20;     // after the run: output address
constexpr uint32_t kGlobalWrittenLow = 0x24;
constexpr uint32_t kGlobalWrittenHigh = 0x28;
constexpr uint32_t kGlobalExecCount = 0x2C;
constexpr uint32_t kGlobalKeepSize = 0x30;     // user data the program keeps

enum VmOpcode : uint32_t {
  VmMov, VmCmp, VmAdd, VmSub, VmJz, VmJnz, VmInc, VmDec, VmJmp, VmXor,
  VmAnd, VmOr, VmTest, VmJs, VmJns, VmJb, VmJbe, VmJa, VmJae, VmPush,
  VmPop, VmCall, VmRet, VmNot, VmShl, VmShr, VmSar, VmNeg, VmPusha, VmPopa,
  VmPushf, VmPopf, VmMovzx, VmMovsx, VmXchg, VmMul, VmDiv, VmAdc, VmSbb, VmNop,
  VmBuiltin,  // 40: run a standard filter; only made by prepare()
};
constexpr uint32_t kVmOpcodeCount = 40;  // opcodes that byte code can name

// Operation flags per opcode 0..39.
enum : uint8_t {
  VmfOperandCount = 0x03,
  VmfByteMode = 0x04,
  VmfJump = 0x08,
  VmfCallRet = 0x10,
  VmfReadsFlags = 0x20,
  VmfSetsFlags = 0x40,
};
extern const uint8_t kVmOperationFlags[kVmOpcodeCount];

constexpr uint32_t VmCarry = 1, VmZero = 2, VmSign = 0x80000000u;  // flag bits

enum VmOperandKind : uint32_t { VmRegister = 0, VmImmediate = 1, VmMemory = 2, VmNone = 3 };

// One operand. Register: value = register number. Immediate and none: value
// is the operand's own cell, and a write to it changes the program for later
// runs too. Memory: (register value + base) & mask, or base & mask for an
// absolute operand (reg = kVmNoRegister, value 0).
struct VmOperand {
  static constexpr uint32_t kVmNoRegister = 8;
  uint32_t kind = VmNone;
  uint32_t value = 0;
  uint32_t base = 0;
  uint32_t reg = kVmNoRegister;  // memory operands: the address register
};

struct VmCommand {
  uint32_t opcode = VmRet;
  bool byteMode = false;
  VmOperand op1, op2;
};

class FilterVM {
 public:
  FilterVM();
  ~FilterVM();
  FilterVM(const FilterVM&) = delete;
  FilterVM& operator=(const FilterVM&) = delete;

  // Allocates the memory (zero-filled, plus 4 spare bytes) if it does not
  // exist yet. False when the allocation fails.
  bool ensureMemory();
  bool hasMemory() const { return memory_ != nullptr; }
  uint8_t* memory() { return memory_; }

  // Fills program.commands, commandCount and staticData from byte code.
  // commands holds commandCount decoded instructions plus a final ret.
  void prepare(const uint8_t* code, uint32_t size, FilterProgram& program);

  // Runs a prepared program (its sharedCommands if set, else its commands)
  // over the inputs in the program; sets outputData and outputSize.
  // Requires the memory (ensureMemory).
  void execute(FilterProgram& program);

  // Copies min(size, memory size - address) bytes to memory at address;
  // nothing when address is outside the memory. The ranges may overlap.
  void setMemory(uint32_t address, const uint8_t* data, uint32_t size);

  // The machine's number coding (also used by filter definitions).
  static uint32_t readVmNumber(BitReader& reader);

  // Number 1..7 of the standard filter whose byte code this is, else 0.
  static uint32_t standardFilterNumber(const uint8_t* code, uint32_t size);

  uint32_t registers[8] = {};  // r7 is the stack pointer
  uint32_t flags = 0;          // VmCarry | VmZero | VmSign
  // Instructions a run may take. Only fuzzing lowers it, so that looping
  // programs do not take most of its time.
  int32_t instructionBudget = kVmInstructionBudget;

 private:
  // Interprets code[0..count] (count instructions and the final ret).
  // False when the instruction budget ran out.
  bool interpret(VmCommand* code, int32_t count);
  void decodeOperand(VmOperand& op, bool byteMode);
  void runStandard(uint32_t number);

  BitReader reader_;
  static size_t memoryBlockSize();
  uint8_t* memory_ = nullptr;
};

}  // namespace bix
