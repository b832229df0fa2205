// The filter machine: number coding, byte-code decoding, every instruction
// with its flags, byte mode, memory masking, control transfer and the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tests/filters/vm_asm.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_program.h"
#include "unpack/filter_vm.h"

namespace bix {
namespace {

using namespace vmasm;
using Bytes = std::vector<uint8_t>;

// Each case is a bit string read with the number coding that BitWriter::number emits; consumed is
// the number of bits read. For example 0x42 0xA8 reads as 01, then 0000, then 10101010, so the
// 8-bit value 0xAA comes back sign-extended as 0xFFFFFFAA after 14 bits.
TEST(FilterVm, ReadVmNumber) {
  struct Case {
    Bytes bits;
    uint32_t value;
    int consumed;
  } cases[] = {
      {{0x28, 0x00}, 10, 6},                                   // 00 1010
      {{0x56, 0x80}, 0x5A, 10},                                // 01 01011010
      {{0x42, 0xA8, 0x00}, 0xFFFFFFAA, 14},                    // 01 0000 10101010
      {{0x84, 0x8D, 0x00}, 0x1234, 18},                        // 10 + 16 bits
      {{0xC4, 0x8D, 0x15, 0x9E, 0x00, 0x00}, 0x12345678, 34},  // 11 + 32 bits
  };
  for (const Case& c : cases) {
    BitReader r;
    r.loadBytes(c.bits.data(), c.bits.size());
    EXPECT_EQ(FilterVM::readVmNumber(r), c.value);
    // position counts whole bytes and bitOffset the bits into the next byte, so this sum is the
    // number of bits readVmNumber took.
    EXPECT_EQ(r.position * 8 + r.bitOffset, c.consumed) << c.value;
  }
}

// Prepares and runs code once with r0..r6 = regs; the machine keeps the state.
struct Machine {
  // One machine per Machine object, so registers, flags and memory carry over between runs of the
  // same object.
  FilterVM vm;
  // Holds the decoded commands, the initial registers and the global data between load and run.
  FilterProgram program;
  // Memory must exist before prepare or runFilter touch it; EXPECT_TRUE only records a failure and
  // does not stop the test.
  Machine() { EXPECT_TRUE(vm.ensureMemory()); }

  void load(const Bytes& code) { vm.prepare(code.data(), uint32_t(code.size()), program); }
  // Fills initRegisters from r0 upwards; registers not listed keep what the program already holds.
  void run(std::initializer_list<uint32_t> regs = {}) {
    int k = 0;
    for (uint32_t r : regs) program.initRegisters[k++] = r;
    // The global area is built only while it is empty, so a test that sets global data itself
    // keeps it, and setCount(0) forces a fresh one on the next run.
    if (program.globalData.count == 0) buildGlobalArea(program, 0, 0);
    runFilter(vm, program, 0);
  }
  void run(const Asm& a, std::initializer_list<uint32_t> regs = {}) {
    load(a.build());
    run(regs);
  }
  // Reads four bytes of machine memory as a little-endian word; tests use it to see what a store
  // or push left behind.
  uint32_t word(uint32_t address) { return getLe32(vm.memory() + address); }
};

// One row of the instruction table: a program plus the r0 and flags it must leave.
struct OpCase {
  const char* name;
  Asm program;
  uint32_t r0;
  uint32_t flags;
};

// r0 = a, r1 = b, then the operation with r0 as target and r1 as source, so r0 holds the result.
Asm two(uint32_t op, uint32_t a, uint32_t b, bool byteMode = false) {
  Asm p;
  p.op(VmMov, R(0), I(a)).op(VmMov, R(1), I(b)).op(op, R(0), R(1), byteMode);
  return p;
}
Asm one(uint32_t op, uint32_t a, bool byteMode = false) {
  Asm p;
  p.op(VmMov, R(0), I(a)).op(op, R(0), {}, byteMode);
  return p;
}
// cmp 0, 1 sets carry (and sign, as in the cmp below row); the adc and sbb rows depend on that
// carry surviving the two movs that follow it.
Asm withCarry(uint32_t op, uint32_t a, uint32_t b) {  // sets carry first
  Asm p;
  p.op(VmMov, R(2), I(0)).op(VmCmp, R(2), I(1));
  p.op(VmMov, R(0), I(a)).op(op, R(0), I(b));
  return p;
}

TEST(FilterVm, InstructionsAndFlags) {
  const uint32_t C = VmCarry, Z = VmZero, S = VmSign;
  // Worked rows: adc 5 + 0xFFFFFFFF + 1 wraps back to 5 and sets only carry; the byte add 0xFF + 1
  // stores 0x00 into the low byte, and the flags describe the result 0x100, so none is set.
  const OpCase cases[] = {
      {"mov", two(VmMov, 0, 0xDEADBEEF), 0xDEADBEEF, 0},
      {"cmp below", two(VmCmp, 1, 2), 1, C | S},
      {"cmp equal", two(VmCmp, 7, 7), 7, Z},
      {"add wraps to zero: zero alone", two(VmAdd, 0xFFFFFFFF, 1), 0, Z},
      {"add carry", two(VmAdd, 0xFFFFFFFF, 2), 1, C},
      {"add sign", two(VmAdd, 0x7FFFFFFF, 1), 0x80000000, S},
      {"sub borrow", two(VmSub, 3, 5), 0xFFFFFFFE, C | S},
      {"inc", one(VmInc, 0x7FFFFFFF), 0x80000000, S},
      {"dec to zero", one(VmDec, 1), 0, Z},
      {"xor", two(VmXor, 0xF0F0, 0xFF00), 0x0FF0, 0},
      {"and zero", two(VmAnd, 0xF0, 0x0F), 0, Z},
      {"or sign", two(VmOr, 0x80000000, 1), 0x80000001, S},
      {"test stores nothing", two(VmTest, 0x80000000, 0x80000000), 0x80000000, S},
      {"not keeps flags", one(VmNot, 0x0F0F0F0F), 0xF0F0F0F0, 0},
      {"shl by 0: carry from bit 31 of v << 31", two(VmShl, 0x80000001, 0), 0x80000001, C | S},
      {"shl carry out", two(VmShl, 0xC0000000, 1), 0x80000000, C | S},
      {"shl counts mod 32", two(VmShl, 1, 33), 2, 0},
      {"shr", two(VmShr, 0x80000003, 1), 0x40000001, C},
      {"sar keeps sign", two(VmSar, 0x80000000, 4), 0xF8000000, S},
      {"sar carry", two(VmSar, 0xFFFFFFF2, 2), 0xFFFFFFFC, C | S},
      {"neg", one(VmNeg, 1), 0xFFFFFFFF, C | S},
      {"neg zero", one(VmNeg, 0), 0, Z},
      {"mul keeps flags", two(VmMul, 0x10001, 0x10001), 0x00020001, 0},
      {"div", two(VmDiv, 100, 7), 14, 0},
      {"div by zero leaves target", two(VmDiv, 100, 0), 100, 0},
      {"adc with carry", withCarry(VmAdc, 5, 6), 12, 0},
      {"adc wraps equal: carry", withCarry(VmAdc, 5, 0xFFFFFFFF), 5, C},
      {"adc to zero: zero alone", withCarry(VmAdc, 0xFFFFFFFE, 1), 0, Z},
      {"sbb with carry", withCarry(VmSbb, 10, 3), 6, 0},
      {"sbb equal with carry: carry", withCarry(VmSbb, 10, 0xFFFFFFFF), 10, C},
      {"xchg", two(VmXchg, 1, 2), 2, 0},
      {"byte add: store 0, flags of 0x100", two(VmAdd, 0x123456FF, 1, true), 0x12345600, 0},
      {"byte mov keeps upper bits", two(VmMov, 0xAABBCCDD, 0x11, true), 0xAABBCC11, 0},
      {"byte cmp reads low bytes", two(VmCmp, 0x1FF, 0x2FF, true), 0x1FF, Z},
      {"byte xor", two(VmXor, 0x0F0, 0xFFF, true), 0x00F, 0},
  };
  // A fresh machine per row, so the flags come only from that row's program.
  for (const OpCase& c : cases) {
    Machine m;
    m.run(c.program);
    EXPECT_EQ(m.vm.registers[0], c.r0) << c.name;
    EXPECT_EQ(m.vm.flags, c.flags) << c.name;
  }
}

// The taken branch reaches the mov that sets r0 to 1; the fall-through sets r0 to 0 and jumps past
// it.
TEST(FilterVm, ConditionalJumps) {
  // Each jump after setting the flags with cmp a, b: r0 = 1 when taken.
  struct Case {
    uint32_t op, a, b;
    bool taken;
  } cases[] = {
      {VmJz, 3, 3, true},    {VmJz, 3, 4, false},  {VmJnz, 3, 4, true},  {VmJnz, 3, 3, false},
      {VmJs, 3, 4, true},    {VmJs, 4, 3, false},  {VmJns, 4, 3, true},  {VmJns, 3, 4, false},
      {VmJb, 3, 4, true},    {VmJb, 4, 3, false},  {VmJbe, 3, 3, true},  {VmJbe, 4, 3, false},
      {VmJa, 4, 3, true},    {VmJa, 3, 3, false},  {VmJae, 3, 3, true},  {VmJae, 3, 4, false},
      {VmJmp, 0, 0, true},
  };
  for (const Case& c : cases) {
    Asm p;
    p.op(VmMov, R(1), I(c.a)).op(VmCmp, R(1), I(c.b)).op(c.op, L("yes"))
        .op(VmMov, R(0), I(0)).op(VmJmp, L("end"))
        .label("yes").op(VmMov, R(0), I(1))
        .label("end");
    Machine m;
    // r0 starts at 7, so a program that sets neither 0 nor 1 fails both expectations.
    m.run(p, {7});
    EXPECT_EQ(m.vm.registers[0], c.taken ? 1u : 0u) << c.op << " " << c.a << " " << c.b;
  }
}

// r7 is the stack pointer, starting at kVmMemorySize; call pushes the index of the next
// instruction and ret pops it, so the jmp after the call still runs.
TEST(FilterVm, StackCallsAndReturn) {
  Asm p;
  p.op(VmCall, L("sub")).op(VmMov, R(1), I(7)).op(VmJmp, L("end"))
      .label("sub").op(VmMov, R(0), I(5)).op(VmPush, I(0x1234)).op(VmPop, R(2)).op(VmRet)
      .label("end");
  Machine m;
  m.run(p);
  EXPECT_EQ(m.vm.registers[0], 5u);
  EXPECT_EQ(m.vm.registers[1], 7u);
  EXPECT_EQ(m.vm.registers[2], 0x1234u);
  // The push and pop inside the subroutine and the call and ret leave the stack pointer where it
  // started.
  EXPECT_EQ(m.vm.registers[7], kVmMemorySize);
  EXPECT_EQ(m.word(kVmMemorySize - 4), 1u);  // the return address, instruction 1

  // pusha/popa round trip (r7 included), pushf/popf.
  Asm q;
  // pusha saves r0..r7, r0 and r5 are cleared, cmp 0, 1 sets carry and sign for pushf; cmp 0, 0
  // then sets zero, and popf and popa must undo both changes.
  q.op(VmPusha).op(VmMov, R(0), I(0)).op(VmMov, R(5), I(0)).op(VmCmp, R(0), I(1)).op(VmPushf)
      .op(VmMov, R(1), I(0)).op(VmCmp, R(1), I(0)).op(VmPopf).op(VmPopa);
  Machine n;
  n.run(q, {10, 11, 12, 13, 14, 15, 16});
  for (int k = 0; k < 6; k++) EXPECT_EQ(n.vm.registers[k], uint32_t(10 + k)) << k;
  EXPECT_EQ(n.vm.registers[6], 0u);  // r6 is the written size of the run
  EXPECT_EQ(n.vm.registers[7], kVmMemorySize);
  EXPECT_EQ(n.vm.flags, uint32_t(VmCarry | VmSign));  // from cmp 0, 1
  // Eight pushes of four bytes place the last one 32 bytes below the top.
  EXPECT_EQ(n.word(kVmMemorySize - 32), kVmMemorySize);  // r7 pushed last, lowest
}

// With no call to return to, ret stops the run, so the mov after it never sets r0.
TEST(FilterVm, TopLevelRetEndsTheRun) {
  Asm p;
  p.op(VmRet).op(VmMov, R(0), I(1));
  Machine m;
  m.run(p);
  EXPECT_EQ(m.vm.registers[0], 0u);
}

// r0 = 0xFFFFFFFF plus base 2 wraps to address 1; a four-byte store at 0x3FFFF spills its upper
// three bytes past the last masked address, which the check at 0x40002 reads back.
TEST(FilterVm, MemoryOperandsAreMasked) {
  Asm p;
  p.op(VmMov, M(0, 2), I(0x11223344))   // r0 = 0xFFFFFFFF: address 1
      .op(VmMov, A(0x3FFFF), I(0xAABBCCDD))  // reaches the spare bytes
      .op(VmMov, R(1), A(0x3FFFF))
      .op(VmMov, R(2), A(0x40001))           // masks to 1
      .op(VmMovzx, R(3), A(0x3FFFF))
      .op(VmMovsx, R(4), A(0x3FFFF));
  Machine m;
  m.run(p, {0xFFFFFFFF});
  EXPECT_EQ(m.word(1), 0x11223344u);
  EXPECT_EQ(m.vm.registers[1], 0xAABBCCDDu);
  EXPECT_EQ(m.vm.registers[2], 0x11223344u);
  // movzx and movsx read one byte, 0xDD, and extend it with zeros or with its top bit.
  EXPECT_EQ(m.vm.registers[3], 0xDDu);
  EXPECT_EQ(m.vm.registers[4], 0xFFFFFFDDu);
  EXPECT_EQ(m.vm.memory()[0x3FFFF], 0xDD);
  EXPECT_EQ(m.vm.memory()[0x40002], 0xAA);

  // Byte-mode memory store writes one byte.
  Asm q;
  // The first store fills the word with ones, so only the low byte can change in the byte-mode
  // store.
  q.op(VmMov, A(0x100), I(0xFFFFFFFF)).opb(VmMov, A(0x100), I(0x12));
  Machine n;
  n.run(q);
  EXPECT_EQ(n.word(0x100), 0xFFFFFF12u);
}

TEST(FilterVm, JumpTargetCoding) {
  // jmp 300 is absolute instruction 44; 140 at instruction 10 is -114 as an
  // unsigned index, which ends the run; small values are relative.
  Asm p;
  // Ten nops put the raw jumps at instructions 10 to 14, where each expected target is computed.
  for (int k = 0; k < 10; k++) p.op(VmNop);
  p.op(VmJmp, Raw(140)).op(VmJmp, Raw(300)).op(VmJmp, Raw(3)).op(VmJmp, Raw(20)).op(VmJmp, Raw(9));
  Machine m;
  m.load(p.build());
  const auto& c = m.program.commands;
  EXPECT_EQ(c[10].op1.value, uint32_t(10 - 124));
  EXPECT_EQ(c[11].op1.value, 44u);
  // The small values shift the target by differing amounts: 3 at instruction 12 gives 15, 20 at 13
  // gives 25 and 9 at 14 gives 7.
  EXPECT_EQ(c[12].op1.value, 15u);
  EXPECT_EQ(c[13].op1.value, 13u + 12);
  EXPECT_EQ(c[14].op1.value, 14u - 7);
  m.run();
  // A run stopped by the budget replaces command 0 with ret, so a nop still at index 0 shows this
  // jump out of range only ended the run.
  EXPECT_EQ(m.program.commands[0].opcode, uint32_t(VmNop));  // ended, not failed
}

TEST(FilterVm, WriteToImmediateChangesLaterRuns) {
  Asm p;
  // xchg with an immediate operand swaps r0 into the command's stored immediate.
  p.op(VmXchg, R(0), I(10));
  Machine m;
  m.load(p.build());
  m.run({3});
  EXPECT_EQ(m.vm.registers[0], 10u);
  // Clears the global data so Machine::run builds it again; the decoded commands, including the
  // changed immediate, stay as they are.
  m.program.globalData.setCount(0);
  m.run({4});
  EXPECT_EQ(m.vm.registers[0], 3u);  // the immediate now holds 3
}

// The loop never exits, so only the budget stops it.
TEST(FilterVm, BudgetEndsEndlessLoopAndDisablesProgram) {
  Asm loop;
  loop.op(VmMov, R(1), I(1)).label("l").op(VmJmp, L("l"));
  Machine m;
  m.load(loop.build());
  m.run();
  // After the budget runs out, command 0 becomes ret, so later runs of this program end at once.
  EXPECT_EQ(m.program.commands[0].opcode, uint32_t(VmRet));
  m.program.globalData.setCount(0);
  m.run();  // returns at once: the mov no longer runs
  // The first run left r1 at 1; it reads 0 here because the run stopped before the mov, with
  // registers loaded again from initRegisters.
  EXPECT_EQ(m.vm.registers[1], 0u);
}

TEST(FilterVm, BudgetIsCountedExactly) {
  // p straight-line instructions, then n rounds of dec + jnz: after k taken
  // jumps the budget is 25,000,000 - p - 2k, tested at each jump (fail at
  // <= 0). Two prefixes cover both parities of the final count.
  struct Case {
    // One or two straight-line instructions before the loop, so the paired rows check both
    // parities of the count.
    int prefix;
    uint32_t rounds;
    bool fails;
  } cases[] = {{1, 12500000, false}, {1, 12500001, true}, {2, 12499999, false}, {2, 12500000, true}};
  for (const Case& c : cases) {
    Asm p;
    p.op(VmMov, R(0), I(c.rounds));
    if (c.prefix == 2) p.op(VmNop);
    p.label("l").op(VmDec, R(0)).op(VmJnz, L("l")).op(VmMov, R(1), I(9));
    Machine m;
    m.run(p);
    // The budget failure shows as command 0 turned into ret.
    bool failed = m.program.commands[0].opcode == VmRet;
    EXPECT_EQ(failed, c.fails) << c.prefix << " " << c.rounds;
    // The mov after the loop sets r1 to 9 only when the loop finishes inside the budget.
    EXPECT_EQ(m.vm.registers[1], c.fails ? 0u : 9u) << c.prefix << " " << c.rounds;
  }
}

TEST(FilterVm, CheckByteMismatchGivesSingleRet) {
  Asm p;
  p.op(VmMov, A(kVmGlobalAddress + kGlobalBlockPos), I(5));
  Bytes code = p.build();
  // Flipping one bit breaks the XOR that the check byte must equal.
  code[0] ^= 1;
  Machine m;
  m.load(code);
  // A failed check decodes no commands; only the closing ret remains, so the mov never stores its
  // 5.
  EXPECT_EQ(m.program.commandCount, 0);
  ASSERT_EQ(m.program.commands.count, 1);
  EXPECT_EQ(m.program.commands[0].opcode, uint32_t(VmRet));
  std::memset(m.vm.memory(), 0x5A, 16);
  // The 16 bytes of 0x5A are the block; the program's output must point at them unchanged.
  buildGlobalArea(m.program, 16, 0);
  m.run();
  EXPECT_EQ(m.program.outputData, m.vm.memory());  // the unfiltered block
  EXPECT_EQ(m.program.outputSize, 16u);
}

TEST(FilterVm, OutputRangeAndKeptGlobalData) {
  Asm p;
  // The program sets block length 0x100, takes the block position from r0 and the kept size from
  // r1, and writes a word at offset 0x40 of the global area.
  p.op(VmMov, A(kVmGlobalAddress + kGlobalBlockLength), I(0x100))
      .op(VmMov, A(kVmGlobalAddress + kGlobalBlockPos), R(0))
      .op(VmMov, A(kVmGlobalAddress + kGlobalKeepSize), R(1))
      .op(VmMov, A(kVmGlobalAddress + 0x40), I(0xCAFE));
  struct Case {
    uint32_t pos, keep, outPos, outSize;
    size_t globalSize;
  } cases[] = {
      {0x1000, 0, 0x1000, 0x100, 0},
      {0x3FF00, 4, 0, 0, 0x44},               // pos + size reaches the end: empty
      {0x7FFFF000, 0x9999, 0x3F000, 0x100, 0x2040},  // masked; keep capped at 0x2000
  };
  for (const Case& c : cases) {
    Machine m;
    m.run(p, {c.pos, c.keep});
    EXPECT_EQ(m.program.outputData - m.vm.memory(), ptrdiff_t(c.outPos)) << c.pos;
    EXPECT_EQ(m.program.outputSize, c.outSize) << c.pos;
    EXPECT_EQ(size_t(m.program.globalData.count), c.globalSize) << c.pos;
  }
}

TEST(FilterVm, StaticDataFollowsGlobalData) {
  Asm p;
  // Static data is placed right after the global data, so with 0x44 bytes of global data its first
  // byte sits at offset 0x44.
  p.staticData({0xAB, 0xCD}).op(VmMovzx, R(0), A(kVmGlobalAddress + 0x44))
      .op(VmMovzx, R(1), A(kVmGlobalAddress + 0x41));
  Machine m;
  m.load(p.build());
  const auto& data = m.program.staticData;
  EXPECT_EQ(Bytes(data.items, data.items + data.count), (Bytes{0xAB, 0xCD}));
  buildGlobalArea(m.program, 0, 0);
  // Growing the count to 0x44 makes Machine::run keep this area, and the four user bytes are then
  // filled with 0x77 for r1 to read at offset 0x41.
  m.program.globalData.setCount(0x44);  // 4 bytes of user data
  std::fill(m.program.globalData.items + 0x40, m.program.globalData.items + 0x44, uint8_t(0x77));
  m.run();
  EXPECT_EQ(m.vm.registers[0], 0xABu);
  EXPECT_EQ(m.vm.registers[1], 0x77u);
}

TEST(FilterVm, HostileByteCodeStaysInMemory) {
  std::mt19937 rng(1234);
  FilterVM vm;
  ASSERT_TRUE(vm.ensureMemory());
  // Random programs often loop until the budget ends them: few rounds.
  for (int round = 0; round < 200; round++) {
    // Most programs are at most 300 bytes; the last ten rounds use up to 40000 bytes.
    Bytes code(1 + rng() % (round < 190 ? 300 : 40000));
    for (uint8_t& b : code) b = uint8_t(rng());
    uint8_t check = 0;
    for (size_t k = 1; k < code.size(); k++) check ^= code[k];
    // Sets the check byte to the XOR of the rest, so the random bytes get past the check and are
    // decoded.
    code[0] = check;
    FilterProgram program;
    vm.prepare(code.data(), uint32_t(code.size()), program);
    // Whatever the bytes decode to, one extra ret follows the decoded commands.
    ASSERT_EQ(program.commands.count, program.commandCount + 1);
    for (int k = 0; k < 7; k++) program.initRegisters[k] = rng();
    buildGlobalArea(program, rng(), rng());
    runFilter(vm, program, (uint64_t(rng()) << 32) | rng());
    // Random registers, block values and byte code must still leave the output range inside
    // machine memory.
    ASSERT_GE(program.outputData, vm.memory());
    ASSERT_LE(program.outputData + program.outputSize, vm.memory() + kVmMemorySize);
  }
}

}  // namespace
}  // namespace bix
