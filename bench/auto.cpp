// The archiver's stream encoder (LZ, PPMd, Auto, with the standard filters)
// beside xz -9 (and -9e) on text, x86 code, a 24-bit image and 16-bit PCM audio,
// measured in one run: packed size and packing time, every stream checked by
// decoding it.
//
//   bench_auto [--level N] [--order N] [--memory MB] [--chunk KB] [file...]
//   (default inputs: the system's licence texts, the archiver's Windows
//    build build/win32/bixarc.exe as it is and stripped of its debug
//    sections, or else this program, and a BMP and a WAV made here)
#include <lzma.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pack/stream_encoder.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since from, measured on the steady clock so that changes to the system clock do not
// distort them.
double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Text: the system's licence texts, up to 4 MB.
std::vector<uint8_t> textCorpus() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code overloads leave the corpus empty instead of throwing when the directory is
  // missing.
  for (auto it = fs::directory_iterator("/usr/share/common-licenses", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  // Sorting makes the corpus, and so every size, the same on each run.
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> out;
  for (const std::string& f : files) {
    std::vector<uint8_t> d = readFile(f);
    out.insert(out.end(), d.begin(), d.end());
    // Stops after the file that passes 4 MiB (4u << 20 = 4194304 bytes), so the corpus can end
    // somewhat above that.
    if (out.size() > (4u << 20)) break;
  }
  return out;
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

// A photo-like 24-bit BMP: smooth colour fields with texture and noise.
std::vector<uint8_t> makeBmp(int width, int height) {
  std::vector<uint8_t> v = {'B', 'M'};
  // Each pixel row is padded to a multiple of 4 bytes: width 1024 gives 3072, and width 5 gives 15
  // rounded up to 16.
  uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
  // File size is the 14-byte file header plus the 40-byte info header, then the rows; 1024 by 768
  // gives 54 + 3072 * 768 = 2359350.
  put32(v, 54 + stride * uint32_t(height));
  put32(v, 0);
  put32(v, 54);
  put32(v, 40);
  put32(v, uint32_t(width));
  put32(v, uint32_t(height));
  put16(v, 1);
  put16(v, 24);
  put32(v, 0);
  put32(v, stride * uint32_t(height));
  // Horizontal and vertical resolution in pixels per metre; the two zeros after them leave the
  // palette counts unset.
  put32(v, 2835);
  put32(v, 2835);
  put32(v, 0);
  put32(v, 0);
  // A fixed seed makes the image identical on every run.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 128 + 80 * std::sin(x * 0.013 + y * 0.007) + 30 * std::sin(x * 0.11) * std::cos(y * 0.05);
      double g = 120 + 70 * std::cos(x * 0.009 - y * 0.012) + 20 * std::sin((x + y) * 0.07);
      double b = 110 + 90 * std::sin(y * 0.015) * std::cos(x * 0.004);
      // BMP stores each pixel as blue, green, red; each channel is clamped to 0..255 after noise
      // is added.
      for (double c : {b, g, r}) v.push_back(uint8_t(std::min(255.0, std::max(0.0, c + noise(rng)))));
    }
    for (uint32_t pad = uint32_t(width) * 3; pad < stride; ++pad) v.push_back(0);
  }
  return v;
}

// 16-bit stereo PCM: a few tones with vibrato and some noise.
std::vector<uint8_t> makeWav(int seconds) {
  const uint32_t rate = 44100, frames = rate * uint32_t(seconds);
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus 4 per stereo
  // frame, so 6 seconds give 264600 frames and 36 + 1058400 = 1058436.
  put32(v, 36 + frames * 4);
  for (char c : std::string("WAVEfmt ")) v.push_back(uint8_t(c));
  put32(v, 16);
  // PCM format 1 with 2 channels, then a byte rate of rate * 4 and a block align of 4, for two
  // 16-bit samples per frame.
  put16(v, 1);
  put16(v, 2);
  put32(v, rate);
  put32(v, rate * 4);
  put16(v, 4);
  put16(v, 16);
  for (char c : std::string("data")) v.push_back(uint8_t(c));
  put32(v, frames * 4);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 200);
  for (uint32_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    double left = 9000 * std::sin(2 * M_PI * 220 * t + 2 * std::sin(2 * M_PI * 5 * t)) +
                  4000 * std::sin(2 * M_PI * 330 * t) + noise(rng);
    double right = 8000 * std::sin(2 * M_PI * 277 * t) + 3000 * std::sin(2 * M_PI * 554 * t) + noise(rng);
    // Clamped to the int16 range; the cast and put16 keep the low 16 bits, so -1 is stored as
    // 0xFFFF.
    put16(v, uint32_t(int16_t(std::max(-32768.0, std::min(32767.0, left)))));
    put16(v, uint32_t(int16_t(std::max(-32768.0, std::min(32767.0, right)))));
  }
  return v;
}

size_t xzSize(const std::vector<uint8_t>& data, uint32_t preset) {
  // lzma_stream_buffer_bound sizes the buffer so encoding cannot run out of room; LZMA_CHECK_NONE
  // adds no check bytes to the compared size, and a failed encode reports 0.
  std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
  size_t outPos = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_NONE, nullptr, data.data(), data.size(), out.data(),
                              &outPos, out.size()) != LZMA_OK)
    return 0;
  return outPos;
}

class MemoryIO : public bix::UnpackIO {
 public:
  const std::vector<uint8_t>* packed = nullptr;
  size_t at = 0;
  std::vector<uint8_t> output;
  // Hands out the next bytes of packed from at onward, and 0 once all have been given.
  int readPacked(uint8_t* buffer, int count) override {
    size_t n = std::min(packed->size() - at, size_t(count));
    std::memcpy(buffer, packed->data() + at, n);
    at += n;
    return int(n);
  }
  void writeUnpacked(const uint8_t* data, size_t size) override { output.insert(output.end(), data, data + size); }
};

bool decodesTo(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& data) {
  MemoryIO io;
  io.packed = &packed;
  bix::LzDecoder decoder(&io);
  // A decoder whose window cannot be set counts as a failed check.
  if (!decoder.setWindow()) return false;
  decoder.expectedSize = data.size();
  decoder.decode(29, false);
  return io.output == data;
}

struct Result {
  size_t size;
  double time;
  bool ok;
};

Result pack(const std::vector<uint8_t>& data, bix::StreamSettings settings) {
  auto start = Clock::now();
  bix::StreamEncoder encoder(settings);
  std::vector<uint8_t> out;
  encoder.beginEntry(false, data.size());
  encoder.addPiece(data.data(), data.size(), out);
  encoder.endEntry(out);
  // Timing stops before decodesTo, so the decode check is not part of the packing time.
  double t = seconds(start);
  return {out.size(), t, decodesTo(out, data)};
}

}  // namespace

int main(int argc, char** argv) {
  bix::StreamSettings base;
  base.level = 5;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option takes the next argument as its value, and --chunk is in kilobytes, so 64 becomes
    // 65536 bytes. Any other argument is an input file, labelled by its file name.
    if (a == "--level" && i + 1 < argc) base.level = std::atoi(argv[++i]);
    else if (a == "--order" && i + 1 < argc) base.ppmOrder = std::atoi(argv[++i]);
    else if (a == "--memory" && i + 1 < argc) base.ppmMemoryMB = std::atoi(argv[++i]);
    else if (a == "--chunk" && i + 1 < argc) base.chunkSize = size_t(std::atoi(argv[++i])) << 10;
    else inputs.push_back({std::filesystem::path(a).filename().string(), readFile(a)});
  }
  if (inputs.empty()) {
    inputs.push_back({"licence texts", textCorpus()});
    std::string exe = "build/win32/bixarc.exe";
    // Without the Windows build, the benchmark reads its own executable and skips the stripped row
    // below.
    if (!std::filesystem::exists(exe)) exe = "/proc/self/exe";
    inputs.push_back({"x86 code", readFile(exe)});
    // The same program without its debug sections: mostly machine code.
    std::string stripped = (std::filesystem::temp_directory_path() / "bench_auto_stripped.exe").string();
    std::string command = "i686-w64-mingw32-strip -o '" + stripped + "' '" + exe + "' 2>/dev/null";
    // Strips into a temporary file with the MinGW strip tool, reads it and removes it; when the
    // tool fails, the row is left out.
    if (exe != "/proc/self/exe" && std::system(command.c_str()) == 0) {
      inputs.push_back({"x86 code, strip", readFile(stripped)});
      std::filesystem::remove(stripped);
    }
    inputs.push_back({"image.bmp", makeBmp(1024, 768)});
    inputs.push_back({"sound.wav", makeWav(6)});
  }
  std::printf("level %d; sizes in bytes (ratio to xz -9), packing seconds; every stream decoded and compared\n\n",
              base.level);
  std::printf("%-16s %10s %10s %10s | %-22s | %-22s | %-22s\n", "input", "size", "xz -9", "xz -9e", "auto", "lz",
              "ppmd");
  bool allOk = true;
  for (auto& [name, data] : inputs) {
    size_t xz = xzSize(data, 9), xzExtreme = xzSize(data, 9 | LZMA_PRESET_EXTREME);
    std::printf("%-16s %10zu %10zu %10zu", name.c_str(), data.size(), xz, xzExtreme);
    for (bix::PackMethod m : {bix::PackMethod::Auto, bix::PackMethod::Lz, bix::PackMethod::Ppmd}) {
      bix::StreamSettings s = base;
      s.method = m;
      Result r = pack(data, s);
      allOk = allOk && r.ok;
      // The ratio is packed size over the xz -9 size; a trailing ! marks a stream that did not
      // decode back to its input.
      std::printf(" | %9zu %5.3f %5.2fs%s", r.size, double(r.size) / double(xz), r.time, r.ok ? "" : "!");
    }
    std::printf("\n");
  }
  if (!allOk) std::printf("\n! a stream did not decode to its input\n");
  // The exit status is 1 when any stream failed its decode check.
  return allOk ? 0 : 1;
}
