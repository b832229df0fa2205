// Attack surface: filter definitions, the filter machine's byte-code parser
// and interpreter, and the scheduling of filter runs over the window.
// Input: expected size (3 bytes), then operations until the input ends:
//   op % 5 == 0: a filter definition read byte by byte from the input, as the
//                LZ decoder hands it on (flags, length, body);
//   op % 5 == 1: the decoder writes n (2 bytes) window bytes (taken from the
//                input, a pattern when it runs out);
//   op % 5 == 2: a window flush (runs the due filters);
//   op % 5 == 3: the write position jumps ahead by n (3 bytes) bytes;
//   op % 5 == 4: a program run directly: block length (3 bytes), code length
//                (2 bytes) and the byte code, whose check byte (the XOR of
//                the others) is set here. Mutations alone seldom keep that
//                byte right, so without this op few programs would run.
// A final flush ends every input. One scheduler lives for the process and is
// cleared per input, as by a non-solid start.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "unpack/filter_program.h"
#include "unpack/filter_scheduler.h"

namespace {

constexpr uint32_t kWindowSize = 1u << 22;
constexpr uint32_t kMask = kWindowSize - 1;
// Programs that loop would run 25 million instructions before the budget
// ends them: here the budget is smaller (its end is the same path), and a
// few flushes per input keep the executions per second useful.
constexpr int32_t kInstructionBudget = 200000;
constexpr int kMaxFlushes = 6;
constexpr int kMaxDirectRuns = 2;
constexpr uint32_t kMaxDirectCode = 4096;

// Prepares and runs one program on the first block of the window, as a
// flush would, and checks that its output lies inside the machine's memory.
void runDirect(fuzz::Input& in, bix::FilterVM& vm, const std::vector<uint8_t>& window, uint64_t writtenSize) {
  const uint32_t blockLength = in.u24() % (bix::kVmGlobalAddress + 1);
  const uint32_t codeSize = 1 + in.u16() % kMaxDirectCode;
  std::vector<uint8_t> code(codeSize);
  for (uint32_t k = 1; k < codeSize; k++) {
    code[k] = uint8_t(in.u8());
    code[0] ^= code[k];
  }
  bix::FilterProgram program;
  vm.prepare(code.data(), codeSize, program);
  program.initRegisters[3] = bix::kVmGlobalAddress;
  program.initRegisters[4] = blockLength;
  bix::buildGlobalArea(program, blockLength, 0);
  if (!vm.ensureMemory()) return;
  vm.setMemory(0, window.data(), blockLength);
  bix::runFilter(vm, program, writtenSize);
  const uint8_t* memory = vm.memory();
  if (program.outputSize > 0 &&
      (program.outputData < memory || program.outputData + program.outputSize > memory + bix::kVmMemorySize))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::installQuietFrontEnd();
  static bix::FilterScheduler* scheduler = new bix::FilterScheduler();
  static std::vector<uint8_t> window(kWindowSize);
  scheduler->clear();

  fuzz::Input in(data, size);
  fuzz::MemoryIO output(nullptr, 0, 1);
  bix::FilterWindow w{window.data(), kMask, 0, 0, 0, in.u24()};
  auto freeBytes = [&]() -> uint32_t {
    return w.flushedPos == w.windowPos ? kWindowSize : (w.flushedPos - w.windowPos) & kMask;
  };
  static bix::FilterVM* directVm = [] {
    scheduler->vm().instructionBudget = kInstructionBudget;
    auto* vm = new bix::FilterVM();
    vm->instructionBudget = kInstructionBudget;
    return vm;
  }();
  int flushes = 0;
  int directRuns = 0;
  auto flush = [&] {
    flushes++;
    scheduler->flush(w, output);
  };
  for (int ops = 0; ops < 256 && in.left() > 0 && flushes < kMaxFlushes; ops++) {
    uint32_t op = in.u8();
    switch (op % 5) {
      case 0: {
        auto next = [&](bix::FilterScheduler::Field, uint8_t& byte) {
          if (in.left() == 0) return bix::DecodeResult::InputEnded;
          byte = in.u8();
          return bix::DecodeResult::Ok;
        };
        if (scheduler->readDefinition(next, w.windowPos, w.flushedPos, kMask) != bix::DecodeResult::Ok) flush();
        break;
      }
      case 1: {
        uint32_t n = in.u16();
        for (uint32_t k = 0; k < n; k++) {
          // The decoder flushes when fewer than 260 bytes are free before
          // the unflushed data; a block held back may keep it that way.
          if (freeBytes() < 260) {
            flush();
            if (freeBytes() < 260) break;
          }
          window[w.windowPos] = in.left() > 0 ? uint8_t(in.u8()) : uint8_t(k * 7 + 0xE8 * (k % 5 == 0));
          w.windowPos = (w.windowPos + 1) & kMask;
        }
        break;
      }
      case 2:
        flush();
        break;
      case 3: {
        // Keeps the decoder's rule: the write position never passes the
        // unflushed data.
        uint32_t n = in.u24() & kMask;
        uint32_t room = freeBytes() - 260;
        if (freeBytes() >= 260) w.windowPos = (w.windowPos + (n < room ? n : room)) & kMask;
        break;
      }
      case 4:
        if (directRuns++ < kMaxDirectRuns) runDirect(in, *directVm, window, w.writtenSize);
        break;
    }
  }
  flush();
  return 0;
}
