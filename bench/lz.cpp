// LZ codec figures beside zlib and liblzma on the same inputs, in one run:
// compressed size per level against zlib level 9 and xz preset 9, and
// decoding speed against inflate and the xz decoder. The Windows build has
// zlib only.
#ifdef BIX_HAVE_LZMA
#include <lzma.h>
#endif
#include <zlib.h>
#ifdef BIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"

namespace {


// Reads the whole file and then truncates it to limit. A path that cannot be opened yields an
// empty vector.
std::vector<uint8_t> readFile(const char* path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (v.size() > limit) v.resize(limit);
  return v;
}

// Text: the system's licence texts and manual sources where present,
// otherwise generated prose.
std::vector<uint8_t> textInput() {
  // The files are concatenated, each capped at 4 MiB (1 << 22). A missing file adds nothing, so on
  // a system with none of them the result is empty.
  std::vector<uint8_t> v;
  const char* files[] = {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
                         "/usr/share/common-licenses/LGPL-2.1", "/usr/share/common-licenses/Apache-2.0",
                         "/usr/include/c++/12/bits/stl_algo.h", "/usr/include/c++/12/bits/basic_string.h"};
  for (const char* f : files) {
    auto part = readFile(f, 1 << 22);
    v.insert(v.end(), part.begin(), part.end());
  }
  return v;
}

std::vector<uint8_t> codeInput() {
  // Takes the first file larger than 100,000 bytes, capped at 3 MiB. If none qualifies, it falls
  // back to 1 MiB of pseudorandom bytes whose values run only 0 to 15.
  for (const char* f : {"/usr/bin/cmake", "/usr/bin/gdb", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
    auto v = readFile(f, 3 << 20);
    if (v.size() > 100000) return v;
  }
  std::vector<uint8_t> v(1 << 20);
  std::mt19937 rng(1);
  for (auto& b : v) b = uint8_t(rng() % 16);
  return v;
}

// Supplies the packed stream to the decoder and only counts the decoded output. packed must point
// at a stream, and at must be reset, before each decode.
struct Sink : bix::UnpackIO {
  const std::vector<uint8_t>* packed = nullptr;
  size_t at = 0;
  size_t written = 0;
  int readPacked(uint8_t* buffer, int count) override {
    // Hands out at most count bytes from position at. Once the stream is exhausted it returns 0.
    size_t n = std::min(packed->size() - at, size_t(count));
    std::memcpy(buffer, packed->data() + at, n);
    at += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t*, size_t size) override { written += size; }
};

// Processor time of this process: the machine is shared, and wall time there
// measures the neighbours as well. On Windows clock() counts wall time in
// milliseconds, too coarse for one decode: the fine wall clock serves there,
// and the best of several runs leaves out most of the neighbours.
double secondsNow() {
#ifdef _WIN32
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#else
  return double(std::clock()) / CLOCKS_PER_SEC;
#endif
}

template <typename F>
double bestSeconds(int runs, F f) {
  // Starting at 1e9 seconds lets the first run always replace best.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double t0 = secondsNow();
    f();
    best = std::min(best, secondsNow() - t0);
  }
  return best;
}

// By default the benchmark runs levels 1 to 5 inclusive with five timed decodes per level.
struct Options {
  int firstLevel = 1, lastLevel = 5;
  int decodeRuns = 5;
};

void bench(const char* name, const std::vector<uint8_t>& data, const Options& opt) {
  // mb is in decimal megabytes, so each rate is mb divided by the best seconds.
  double mb = double(data.size()) / 1e6;
  std::printf("\n== %s: %zu bytes\n", name, data.size());

  // zlib level 9
  uLongf zsize = compressBound(uLong(data.size()));
  // compressBound sizes the worst case. compress2 then stores the real length in zsize, and the
  // resize trims the buffer to it.
  std::vector<uint8_t> z(zsize);
  compress2(z.data(), &zsize, data.data(), uLong(data.size()), 9);
  z.resize(zsize);
  // back is a single output buffer that every peer decoder reuses. Their output is not compared
  // with data.
  std::vector<uint8_t> back(data.size());
  double zt = bestSeconds(5, [&] {
    uLongf n = uLongf(back.size());
    uncompress(back.data(), &n, z.data(), uLong(z.size()));
  });

#ifdef BIX_HAVE_LZMA
  // xz preset 9
  std::vector<uint8_t> x(lzma_stream_buffer_bound(data.size()));
  size_t xsize = 0;
  // LZMA_CHECK_NONE leaves integrity checking out of the xz decode timing.
  lzma_easy_buffer_encode(9, LZMA_CHECK_NONE, nullptr, data.data(), data.size(), x.data(), &xsize, x.size());
  x.resize(xsize);
  double xt = bestSeconds(3, [&] {
    uint64_t memlimit = UINT64_MAX;
    size_t inPos = 0, outPos = 0;
    lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, x.data(), &inPos, x.size(), back.data(), &outPos,
                                           back.size());
    (void)r;
  });
#endif

  // zlib level 1: a literal-heavy deflate stream.
  uLongf z1size = compressBound(uLong(data.size()));
  std::vector<uint8_t> z1(z1size);
  compress2(z1.data(), &z1size, data.data(), uLong(data.size()), 1);
  z1.resize(z1size);
  double z1t = bestSeconds(5, [&] {
    uLongf n = uLongf(back.size());
    uncompress(back.data(), &n, z1.data(), uLong(z1.size()));
  });

  std::printf("%-16s %10s %8s %12s %12s\n", "codec", "size", "ratio", "pack MB/s", "unpack MB/s");
  // The ratio is packed size over input size; for example, 250,000 packed bytes from 1,000,000
  // prints 25.00%.
  std::printf("%-16s %10zu %7.2f%% %12s %12.1f\n", "zlib -1", z1.size(), 100.0 * z1.size() / data.size(), "",
              mb / z1t);
  std::printf("%-16s %10zu %7.2f%% %12s %12.1f\n", "zlib -9", z.size(), 100.0 * z.size() / data.size(), "", mb / zt);
#ifdef BIX_HAVE_LIBDEFLATE
  // libdeflate is timed at levels 1 and 12 with the zlib wrapper. Each level gets its own
  // compressor, freed before decoding.
  for (int level : {1, 12}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> d(libdeflate_zlib_compress_bound(c, data.size()));
    d.resize(libdeflate_zlib_compress(c, data.data(), data.size(), d.data(), d.size()));
    libdeflate_free_compressor(c);
    libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
    double dt = bestSeconds(5, [&] {
      size_t n = 0;
      libdeflate_zlib_decompress(dd, d.data(), d.size(), back.data(), back.size(), &n);
    });
    libdeflate_free_decompressor(dd);
    char label[32];
    std::snprintf(label, sizeof label, "libdeflate -%d", level);
    std::printf("%-16s %10zu %7.2f%% %12s %12.1f\n", label, d.size(), 100.0 * d.size() / data.size(), "", mb / dt);
  }
#endif
#ifdef BIX_HAVE_LZMA
  std::printf("%-16s %10zu %7.2f%% %12s %12.1f\n", "xz -9", x.size(), 100.0 * x.size() / data.size(), "", mb / xt);
#endif

  // One decoder and one sink are reused across all levels. setWindow runs once, before the loop.
  bix::LzDecoder* decoder = nullptr;
  Sink sink;
  decoder = new bix::LzDecoder(&sink);
  decoder->setWindow();
  for (int level = opt.firstLevel; level <= opt.lastLevel; ++level) {
    std::vector<uint8_t> packed;
    // Levels up to 3 get three timed encodes and higher levels get one. A new encoder is built per
    // run, and packed is cleared first, so it ends holding a single run's output.
    double ct = bestSeconds(level <= 3 ? 3 : 1, [&] {
      packed.clear();
      bix::LzEncoder enc(level);
      enc.encode(data.data(), data.size(), false, packed);
    });
    sink.packed = &packed;
    bool ok = true;
    double dt = bestSeconds(opt.decodeRuns, [&] {
      // The sink is rewound and its count cleared on every run, because the decoder reads the same
      // packed stream from its start each time.
      sink.at = 0;
      sink.written = 0;
      decoder->expectedSize = data.size();
      decoder->decode(29, false);
      // ok turns false for good if any run yields a different byte count. Only the count is
      // checked, not the bytes.
      ok = ok && sink.written == data.size();
    });
    char label[32];
    std::snprintf(label, sizeof label, "bix level %d", level);
    // The size column gives the percentage over zlib -9; for example, 900 against 1,000 bytes
    // prints -10.0%. The speed columns divide inflate time by this decode time, so 0.02 s against
    // 0.01 s prints 2.00x.
    std::printf("%-16s %10zu %7.2f%% %12.1f %12.1f%s   (size vs zlib -9: %+.1f%%; speed vs inflate -1: %.2fx, -9: %.2fx)\n",
                label, packed.size(), 100.0 * packed.size() / data.size(), mb / ct, mb / dt,
                ok ? "" : " SIZE MISMATCH", 100.0 * (double(packed.size()) / double(z.size()) - 1), z1t / dt, zt / dt);
  }
  delete decoder;
}

}  // namespace

// Arguments (all optional): text | code | a file path, to bench one input;
// -l N or -l N-M, levels; -d N, decode runs per level.
int main(int argc, char** argv) {
  Options opt;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-l" && i + 1 < argc) {
      // With "-l 2-4" both bounds are read. With "-l 3" only the first is, and the check below
      // copies it to lastLevel so a single level runs.
      std::sscanf(argv[++i], "%d-%d", &opt.firstLevel, &opt.lastLevel);
      if (std::strchr(argv[i], '-') == nullptr) opt.lastLevel = opt.firstLevel;
    } else if (a == "-d" && i + 1 < argc) {
      opt.decodeRuns = std::atoi(argv[++i]);
    } else {
      inputs.push_back(a);
    }
  }
  // With no input named, both the text and code inputs are benchmarked.
  if (inputs.empty()) inputs = {"text", "code"};
  for (const std::string& in : inputs) {
    if (in == "text") bench("text", textInput(), opt);
    else if (in == "code") bench("code", codeInput(), opt);
    else bench(in.c_str(), readFile(in.c_str(), size_t(1) << 30), opt);
  }
  return 0;
}
