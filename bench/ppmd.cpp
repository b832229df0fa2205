// PPMd block coding on text beside bzip2 -9 and xz -9, measured in one run:
// compressed size and decoding speed. Speeds are process CPU time (best of
// a few rounds), so that other work on a shared machine skews them less.
//
//   bench_ppmd [file...]   (default: the system's licence texts and package
//                           copyright files, up to 8 MB)
#include <bzlib.h>
#include <lzma.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "pack/ppm_encoder.h"
#include "unpack/ppm_model.h"

namespace {

double cpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

void appendFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  size_t take = std::min(data.size(), limit - out.size());
  out.insert(out.end(), data.begin(), data.begin() + take);
}

std::vector<uint8_t> defaultCorpus(size_t limit) {
  namespace fs = std::filesystem;
  std::vector<uint8_t> out;
  std::vector<std::string> files;
  for (const char* root : {"/usr/share/common-licenses", "/usr/share/doc"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (!it->is_regular_file(ec) || p.extension() == ".gz" || p.extension() == ".html" ||
          p.extension() == ".png")
        continue;
      files.push_back(p.string());
    }
  }
  std::sort(files.begin(), files.end());
  // Many packages carry identical copyright files; repeated copies would
  // measure long-distance matching rather than text modelling.
  std::unordered_set<std::string> seen;
  for (const std::string& f : files) {
    if (out.size() >= limit) break;
    std::ifstream in(f, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (content.empty() || !seen.insert(content).second) continue;
    size_t take = std::min(content.size(), limit - out.size());
    out.insert(out.end(), content.begin(), content.begin() + take);
  }
  return out;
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

void report(const char* name, size_t inputSize, size_t packedSize, double seconds) {
  std::printf("%-22s %10zu bytes  %6.3f bpc  decode %7.1f MB/s\n", name, packedSize,
              8.0 * double(packedSize) / double(inputSize), double(inputSize) / 1e6 / seconds);
}

// Decodes one PPMd block written by ppmEncode (no matches or runs inside).
size_t decodePpm(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out, uint32_t& restarts) {
  bix::PpmModel model;
  bix::PpmMemorySource source(packed.data(), packed.size());
  int escape = 2;
  size_t n = 0;
  if (!model.startBlock(source, escape)) return 0;
  for (;;) {
    int c = model.decodeChar(source);
    if (c < 0) break;
    if (c == escape) {
      int control = model.decodeChar(source);
      if (control != 1) break;
    }
    out[n++] = uint8_t(c);
  }
  restarts = model.restartCount();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> input;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) appendFile(argv[i], input, size_t(1) << 30);
  } else {
    input = defaultCorpus(8u << 20);
  }
  if (input.empty()) {
    std::fprintf(stderr, "no input\n");
    return 1;
  }
  std::printf("input: %zu bytes of text\n", input.size());
  std::vector<uint8_t> out(input.size());

  // bzip2 -9
  {
    std::vector<char> packed(input.size() + input.size() / 100 + 600);
    unsigned packedSize = unsigned(packed.size());
    BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, (char*)input.data(), unsigned(input.size()), 9, 0, 0);
    double t = bestSeconds(3, [&] {
      unsigned outSize = unsigned(out.size());
      BZ2_bzBuffToBuffDecompress((char*)out.data(), &outSize, packed.data(), packedSize, 0, 0);
    });
    report("bzip2 -9", input.size(), packedSize, t);
  }
  // xz -9
  size_t xzSize = 0;
  {
    std::vector<uint8_t> packed(lzma_stream_buffer_bound(input.size()));
    lzma_easy_buffer_encode(9, LZMA_CHECK_CRC32, nullptr, input.data(), input.size(), packed.data(), &xzSize,
                            packed.size());
    double t = bestSeconds(3, [&] {
      uint64_t memlimit = UINT64_MAX;
      size_t inPos = 0, outPos = 0;
      if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inPos, xzSize, out.data(), &outPos,
                                    out.size()) != LZMA_OK)
        std::printf("xz decode failed\n");
    });
    report("xz -9", input.size(), xzSize, t);
  }
  // PPMd blocks
  struct Setting {
    int order, memoryMB;
  } settings[] = {{4, 16}, {6, 64}, {8, 64}, {8, 128}, {10, 128}, {12, 128}, {16, 256}};
  for (const Setting& s : settings) {
    std::vector<uint8_t> packed;
    double start = cpuSeconds();
    bix::ppmEncode(input.data(), input.size(), s.order, s.memoryMB, packed);
    double encodeSeconds = cpuSeconds() - start;
    size_t decoded = 0;
    uint32_t restarts = 0;
    double t = bestSeconds(2, [&] { decoded = decodePpm(packed, out, restarts); });
    bool ok = decoded == input.size() && out == input;
    char name[64];
    std::snprintf(name, sizeof name, "ppmd o%d %dMB%s", s.order, s.memoryMB, ok ? "" : " MISMATCH");
    report(name, input.size(), packed.size(), t);
    std::printf("%-22s encode %.1f MB/s, %+.1f %% size vs xz -9, %u restarts\n", "",
                double(input.size()) / 1e6 / encodeSeconds, 100.0 * (double(packed.size()) / double(xzSize) - 1.0),
                restarts);
  }
  return 0;
}
