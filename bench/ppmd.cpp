// PPMd figures in one run: for each compression level, the order and arena
// the archiver picks for the input, the packed size, the decoding speed, and
// that speed set against the machine's floor for the model's kind of work:
// one dependent random read per step over a block of the arena's size (a
// pointer chase), measured here beside it. The model walks from context to
// context through the arena, so a decoder that needs about one such read per
// byte is bound by the memory, not by its code. Each figure is taken with
// and without huge pages for the arena, where the system offers them.
//
//   bench_ppmd [--quick] [--peers] FILE...       the table per level
//   bench_ppmd --sweep ORDERS MEGABYTES FILE...  sizes and speeds of every
//                                                (order, arena) pair, e.g.
//                                                --sweep 4,6,8 16,64
// Times are this thread's processor time, the best of a few rounds, so that
// other work on a shared machine skews them less.
#include <bzlib.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "pack/stream_encoder.h"
#include "platform/memory.h"
#include "unpack/ppm_model.h"

namespace {

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class F>
double bestSeconds(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    double start = cpuSeconds();
    f();
    best = std::min(best, cpuSeconds() - start);
  }
  return best;
}

void appendFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  out.insert(out.end(), data.begin(), data.end());
}

// Nanoseconds per step of a chase through a random cycle over the cache
// lines of a block of `bytes`: each step's address is the value the previous
// step read, so no two reads overlap, as in the model's walk.
double chaseNanoseconds(size_t bytes, bool hugePages, size_t steps) {
  constexpr size_t kLine = 64;
  size_t lines = bytes / kLine;
  auto* block = static_cast<uint8_t*>(bix::allocateLarge(bytes, hugePages));
  if (block == nullptr || lines < 2) return 0;
  // Sattolo's shuffle gives one cycle through every line.
  std::vector<uint32_t> next(lines);
  for (size_t i = 0; i < lines; ++i) next[i] = uint32_t(i);
  std::mt19937_64 rng(42);
  for (size_t i = lines - 1; i > 0; --i) std::swap(next[i], next[rng() % i]);
  for (size_t i = 0; i < lines; ++i) std::memcpy(block + i * kLine, &next[i], 4);
  uint32_t at = 0;
  auto walk = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) std::memcpy(&at, block + size_t(at) * kLine, 4);
  };
  walk(lines < steps ? lines : steps);  // touch the pages once
  double t = bestSeconds(3, [&] { walk(steps); });
  volatile uint32_t sink = at;
  (void)sink;
  bix::releaseLarge(block, bytes);
  return t * 1e9 / double(steps);
}

struct Decoded {
  size_t bytes = 0;
  uint32_t restarts = 0;
};

// Decodes one PPMd block written by ppmEncode (no matches or runs inside).
Decoded decodePpm(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
  bix::PpmModel model;
  bix::PpmMemorySource source(packed.data(), packed.size());
  int escape = bix::lz::kDefaultPpmEscape;
  Decoded d;
  if (model.startBlock(source, escape) != bix::DecodeResult::Ok) return d;
  for (;;) {
    uint8_t c;
    if (model.decodeChar(source, c) != bix::DecodeResult::Ok) break;
    if (c == escape) {
      uint8_t control;
      if (model.decodeChar(source, control) != bix::DecodeResult::Ok || control != bix::PpmLiteralEscape) break;
    }
    if (d.bytes == out.size()) break;
    out[d.bytes++] = c;
  }
  d.restarts = model.restartCount();
  return d;
}

struct Coded {
  size_t packedSize = 0;
  double encodeSeconds = 0;
  double decodeSeconds = 0;
  uint32_t restarts = 0;
  size_t usedBytes = 0;
  bool ok = false;
};

Coded codePpm(const std::vector<uint8_t>& input, int order, int memoryMB, int rounds) {
  Coded r;
  std::vector<uint8_t> packed;
  double start = cpuSeconds();
  // As ppmEncode, with the escape left at its default, to see the arena
  // at the end.
  bix::PpmEncoder encoder;
  if (!encoder.startBlock(packed, true, order, memoryMB, bix::lz::kDefaultPpmEscape)) return r;
  encoder.encode(input.data(), input.size());
  encoder.finishBlock(bix::PpmEndOfData);
  r.encodeSeconds = cpuSeconds() - start;
  // The memory the model holds since its last restart: the text, and the
  // units taken from both ends of the unit area (free lists count as held).
  const bix::PpmArena& a = encoder.model().arena();
  r.usedBytes = (a.textPos - a.arenaStart) + (a.arenaEnd - a.unitsBase) - (a.highFree - a.lowFree);
  r.packedSize = packed.size();
  std::vector<uint8_t> out(input.size());
  Decoded d;
  r.decodeSeconds = bestSeconds(rounds, [&] { d = decodePpm(packed, out); });
  r.restarts = d.restarts;
  r.ok = d.bytes == input.size() && out == input;
  return r;
}

void peers(const std::vector<uint8_t>& input, int rounds) {
  std::vector<uint8_t> out(input.size());
  double mb = double(input.size()) / 1e6;
  {
    std::vector<char> packed(input.size() + input.size() / 100 + 600);
    unsigned packedSize = unsigned(packed.size());
    BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, (char*)input.data(), unsigned(input.size()), 9, 0, 0);
    double t = bestSeconds(rounds, [&] {
      unsigned outSize = unsigned(out.size());
      BZ2_bzBuffToBuffDecompress((char*)out.data(), &outSize, packed.data(), packedSize, 0, 0);
    });
    std::printf("%-8s %10u %6.3f bpc  decode %6.1f MB/s\n", "bzip2 -9", packedSize,
                8.0 * packedSize / double(input.size()), mb / t);
  }
  {
    std::vector<uint8_t> packed(lzma_stream_buffer_bound(input.size()));
    size_t xzSize = 0;
    lzma_easy_buffer_encode(9, LZMA_CHECK_CRC32, nullptr, input.data(), input.size(), packed.data(), &xzSize,
                            packed.size());
    double t = bestSeconds(rounds, [&] {
      uint64_t memlimit = UINT64_MAX;
      size_t inPos = 0, outPos = 0;
      lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inPos, xzSize, out.data(), &outPos,
                                out.size());
    });
    std::printf("%-8s %10zu %6.3f bpc  decode %6.1f MB/s\n", "xz -9", xzSize, 8.0 * xzSize / double(input.size()),
                mb / t);
  }
}

std::vector<int> parseList(const char* text) {
  std::vector<int> v;
  for (const char* p = text; *p;) {
    v.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, withPeers = false, sweep = false;
  std::vector<int> sweepOrders, sweepMegabytes;
  std::vector<uint8_t> input;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--peers") withPeers = true;
    else if (a == "--sweep" && i + 2 < argc) {
      sweep = true;
      sweepOrders = parseList(argv[++i]);
      sweepMegabytes = parseList(argv[++i]);
    } else appendFile(a, input);
  }
  if (input.empty()) {
    std::fprintf(stderr, "usage: bench_ppmd [--quick] [--peers] [--sweep ORDERS MEGABYTES] FILE...\n");
    return 2;
  }
  const int rounds = quick ? 1 : 3;
  std::printf("input: %zu bytes\n", input.size());
  if (withPeers) peers(input, rounds);

  if (sweep) {
    std::printf("%5s %5s %10s %6s %9s %9s %8s %8s\n", "order", "MB", "bytes", "bpc", "enc MB/s", "dec MB/s", "restarts",
                "used MB");
    for (int order : sweepOrders)
      for (int mb : sweepMegabytes) {
        Coded c = codePpm(input, order, mb, rounds);
        std::printf("%5d %5d %10zu %6.3f %9.2f %9.2f %8u %8.1f%s\n", order, mb, c.packedSize,
                    8.0 * c.packedSize / double(input.size()), input.size() / 1e6 / c.encodeSeconds,
                    input.size() / 1e6 / c.decodeSeconds, c.restarts, c.usedBytes / 1048576.0, c.ok ? "" : " MISMATCH");
        std::fflush(stdout);
      }
    return 0;
  }

  // Per level: what the archiver chooses for this much data.
  const size_t chaseSteps = quick ? (size_t(1) << 20) : (size_t(4) << 20);
  std::printf("%5s %5s %4s %10s %6s %9s %8s %8s %6s %8s %10s\n", "level", "order", "MB", "bytes", "bpc",
              "dec MB/s", "ns/byte", "chase ns", "ratio", "restarts", "huge gain");
  for (int level = 1; level <= 5; ++level) {
    bix::PpmChoice choice = bix::ppmChoiceForLevel(level, input.size());
    size_t arenaBytes = size_t(choice.memoryMB) << 20;
    bix::PpmArena::smallPagesOnly = false;
    Coded huge = codePpm(input, choice.order, choice.memoryMB, rounds);
    double chaseHuge = chaseNanoseconds(arenaBytes, true, chaseSteps);
    bix::PpmArena::smallPagesOnly = true;
    Coded small = codePpm(input, choice.order, choice.memoryMB, rounds);
    double chaseSmall = chaseNanoseconds(arenaBytes, false, chaseSteps);
    bix::PpmArena::smallPagesOnly = false;
    double nsHuge = huge.decodeSeconds * 1e9 / double(input.size());
    double nsSmall = small.decodeSeconds * 1e9 / double(input.size());
    // The ratio is decode time per byte over one dependent read, both with
    // huge pages (what bixarc uses); the gain is what huge pages save.
    std::printf("%5d %5d %4d %10zu %6.3f %9.2f %8.1f %8.1f %6.2f %8u %+9.1f%%%s\n", level, choice.order,
                choice.memoryMB, huge.packedSize, 8.0 * huge.packedSize / double(input.size()),
                input.size() / 1e6 / huge.decodeSeconds, nsHuge, chaseHuge, nsHuge / chaseHuge, huge.restarts,
                100.0 * (nsSmall / nsHuge - 1.0), huge.ok && small.ok ? "" : " MISMATCH");
    std::printf("%5s %5s %4s %10s %6s %9.2f %8.1f %8.1f %6.2f %8s %10s   (ordinary pages)\n", "", "", "", "", "",
                input.size() / 1e6 / small.decodeSeconds, nsSmall, chaseSmall, nsSmall / chaseSmall, "", "");
    std::fflush(stdout);
  }
  return 0;
}
