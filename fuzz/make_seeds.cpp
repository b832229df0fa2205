// Writes the seed corpus of every fuzz target:
//   make_seeds OUTPUT_FOLDER [FIXTURES_FOLDER]
// OUTPUT_FOLDER/<target>/ receives inputs in the layout that target reads
// (see the comment at the top of each fuzz/fuzz_<target>.cpp). Archives come
// from fuzz/sample_archives.cpp and, when a fixtures folder is given, from
// the independent fixture archives there, whose entries also seed the
// decoder targets.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "fuzz/sample_archives.h"
#include "pack/archive_names.h"
#include "pack/archive_writer.h"
#include "pack/filter_encoder.h"
#include "pack/ppm_encoder.h"
#include "platform/messages.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main before any seed call; every target folder is created below it.
fs::path outputRoot;
int written = 0;

// Writes one input to outputRoot/target/name. A repeated name replaces the earlier file but still
// adds to written.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::path folder = outputRoot / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  written++;
}

// Little-endian, as fuzz::Input::u24 reads it: 600 becomes 58 02 00.
void put24(Bytes& out, uint32_t v) {
  for (int k = 0; k < 3; k++) out.push_back(uint8_t(v >> (8 * k)));
}

// One entry of the LZ target's input.
void lzEntry(Bytes& out, const Bytes& stream, uint32_t expected, bool solid, int chunkCode = 0) {
  // Bit 1 marks solid and bits 2-4 hold the chunk code. Bit 5 is set above 262144, so the target
  // keeps the full expected size instead of reducing it modulo 262145. Bit 0 is never set, so
  // these entries always decode as version 29.
  out.push_back(uint8_t((solid ? 2 : 0) | (chunkCode << 2) | (expected > (1u << 18) ? 0x20 : 0)));
  put24(out, expected);
  put24(out, uint32_t(stream.size()));
  out.insert(out.end(), stream.begin(), stream.end());
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The packed data of the plain, unsplit entries of a fixture archive, as LZ
// target inputs: one per entry, and the first four entries as one solid run.
void seedFromFixture(const fs::path& path) {
  const Bytes file = readFile(path);
  bix::ArchiveReader reader;
  if (!reader.open(path.string().c_str()) || !reader.identify(true)) return;
  Bytes run;
  int entries = 0, index = 0;
  while (reader.readHeader() > 0) {
    const bix::EntryHeader& h = reader.fileHeader;
    // Only file entries that are not encrypted, not split across volumes, not stored and not
    // folders are used, so their packed bytes form one whole stream.
    if (reader.curHeaderType == bix::BlockFile && !(h.flags & (bix::EntryEncrypted | bix::EntrySplitBefore | bix::EntrySplitAfter)) &&
        h.method != bix::MethodStored && !h.isDirectory()) {
      // The packed data starts right after the entry's header. Entries whose data would run past
      // the file's end are skipped.
      int64_t start = reader.curBlockPos + h.headSize;
      if (start >= 0 && uint64_t(start) + h.fullPackSize <= file.size()) {
        Bytes stream(file.begin() + start, file.begin() + start + int64_t(h.fullPackSize));
        // Capped at 4 MB. A 10 MB entry gets 4194304, and since that is above 256 KB, bit 5 keeps
        // it uncut.
        uint32_t expected = uint32_t(h.fullUnpackSize > (1u << 22) ? (1u << 22) : h.fullUnpackSize);
        Bytes one;
        lzEntry(one, stream, expected, false);
        seed("lz", path.stem().string() + "-" + std::to_string(index), one);
        // The first four usable entries are joined with their own solid flags; the target never
        // decodes the first one as solid.
        if (entries < 4) {
          lzEntry(run, stream, expected, (h.flags & bix::EntrySolid) != 0);
          entries++;
        }
      }
    }
    // index counts every block, so seed names follow the block's position in the archive.
    index++;
    reader.seekToNextBlock();
  }
  // A run of one entry would repeat that entry's own seed.
  if (entries > 1) seed("lz", path.stem().string() + "-run", run);
}

// An archive whose entries meet existing items: a file twice (read-only
// the first time), a folder and then a file of the same name, a file and
// then a folder.
void seedClashes(const std::string& scratch) {
  const std::string path = scratch + "/clashes.bix";
  bix::ArchiveWriter writer;
  auto info = [](const char* name, uint32_t attributes) {
    bix::EntryInfo e;
    e.name = name;
    e.attributes = attributes;
    return e;
  };
  const uint8_t first[] = "first", second[] = "second";
  // The chain stops at the first failing step. Nothing is seeded unless every add and finish
  // succeed. Sizes 5 and 6 leave out the terminators.
  const bool ok = writer.create(path) && writer.addFile(info("same.txt", 0x21), first, 5) &&
                  writer.addFile(info("same.txt", 0x20), second, 6) && writer.addFolder(info("item", 0x10)) &&
                  writer.addFile(info("item", 0x20), first, 5) && writer.addFile(info("other", 0x20), first, 5) &&
                  writer.addFolder(info("other", 0x10)) && writer.finish();
  if (ok) seed("extract", "clashes", readFile(path));
}

void seedArchives(const std::string& scratch) {
  for (const fuzz::SampleArchive& sample : fuzz::sampleArchives(scratch)) {
    for (size_t v = 0; v < sample.volumes.size(); v++) {
      // The first volume keeps the sample's name; later volumes get -1, -2 and so on.
      const std::string name = sample.name + (v == 0 ? "" : "-" + std::to_string(v));
      seed("archive", name, sample.volumes[v]);
      seed("extract", name, sample.volumes[v]);
    }
  }
  // Runs while the scratch folder still exists, since main removes it only after this returns.
  seedClashes(scratch);
}

void seedDecoders() {
  const Bytes text = fuzz::sampleText(5000, 7), binary = fuzz::sampleBinary(4000, 8), noise = fuzz::sampleNoise(600, 9);
  // Levels 1, 3 and 5 also serve as chunk codes, so the LZ target reads in pieces of 16, 4096 and
  // 32768 bytes.
  for (int level = 1; level <= 5; level += 2) {
    Bytes one;
    lzEntry(one, fuzz::packLz(text, level), uint32_t(text.size()), false, level);
    seed("lz", "text-level" + std::to_string(level), one);
  }
  // Three non-solid entries in one input: LZ binary, LZ noise read 16 bytes at a time, and a PPMd
  // stream.
  Bytes mixed;
  lzEntry(mixed, fuzz::packLz(binary, 3), uint32_t(binary.size()), false);
  lzEntry(mixed, fuzz::packLz(noise, 1), uint32_t(noise.size()), false, 1);
  lzEntry(mixed, fuzz::packPpmd(text, 8, 1), uint32_t(text.size()), false);
  seed("lz", "mixed", mixed);

  // PPMd: orders and arena sizes, and two blocks in one stream.
  const int orders[][2] = {{2, 1}, {6, 1}, {16, 2}, {64, 1}};
  // Each order and arena pair seeds the PPMd target directly and, wrapped as one entry, the LZ
  // target, whose streams carry PPMd blocks.
  for (const auto& om : orders) {
    Bytes stream = fuzz::packPpmd(text, om[0], om[1]);
    seed("ppmd", "order" + std::to_string(om[0]) + "-" + std::to_string(om[1]) + "mb", stream);
    Bytes lz;
    lzEntry(lz, stream, uint32_t(text.size()), false);
    seed("lz", "ppmd-order" + std::to_string(om[0]), lz);
  }
  // Models that fill their 1 MB arena: long contexts of repetitive text and
  // many short ones of noise make the allocator split, glue and restart.
  seed("ppmd", "full-arena-text", fuzz::packPpmd(fuzz::sampleText(200000, 10), 64, 1));
  seed("ppmd", "full-arena-noise", fuzz::packPpmd(fuzz::sampleNoise(60000, 11), 16, 1));
  {
    Bytes stream;
    bix::PpmEncoder encoder;
    encoder.startBlock(stream, true, 4, 1, 0x41);
    encoder.encode(text.data(), 800);
    const uint8_t run = 10, match[4] = {0, 0, 5, 3};
    // The operand counts, 1 for a run and 4 for a match, are what the PPMd target reads after
    // these controls.
    encoder.encodeControl(bix::PpmRun, &run, 1);
    encoder.encodeControl(bix::PpmMatch, match, 4);
    // Closing with a new-block control makes the target call startBlock again for the second
    // header.
    encoder.finishBlock(bix::PpmNewBlock);
    encoder.startBlock(stream, false, 4, 1, 0x41);
    encoder.encode(binary.data(), 500);
    encoder.finishBlock(bix::PpmEndOfData);
    seed("ppmd", "two-blocks", stream);
  }

  // Filters: a definition of each standard filter over a written block.
  const bix::StandardFilter filters[] = {bix::FilterE8,    bix::FilterE8E9,  bix::FilterItanium, bix::FilterRgb,
                                         bix::FilterAudio, bix::FilterDelta, bix::FilterUpcase};
  // One writer makes every definition of the all-standard input, while each single-filter input
  // uses a fresh writer.
  bix::FilterDefinitionWriter chain;
  Bytes all;
  put24(all, 1u << 20);
  for (bix::StandardFilter f : filters) {
    bix::FilterParams params;
    params.filter = f;
    // Only RGB, audio and delta get channels; redPos is set for RGB alone.
    params.channels = f == bix::FilterRgb ? 30 : f == bix::FilterAudio || f == bix::FilterDelta ? 3 : 0;
    params.redPos = f == bix::FilterRgb ? 1 : 0;
    bix::FilterDefinitionWriter writer;
    Bytes input;
    put24(input, 1u << 20);
    // Ops are read modulo 5: 0 is a definition, 1 is a window write with a 16-bit little-endian
    // count, and 2 is a flush.
    input.push_back(0);  // the definition, then 600 window bytes, then a flush
    Bytes record = writer.define(params, 0, 600);
    input.insert(input.end(), record.begin(), record.end());
    input.push_back(1);
    input.push_back(600 & 0xFF);
    input.push_back(600 >> 8);
    // Exactly 600 input bytes, so the write takes real data and not the target's pattern.
    input.insert(input.end(), binary.begin(), binary.begin() + 600);
    input.push_back(2);
    seed("filters", "standard-" + std::to_string(int(f)), input);

    Bytes again = chain.define(params, 0, 300);
    all.push_back(0);
    all.insert(all.end(), again.begin(), again.end());
    all.push_back(1);
    all.push_back(300 & 0xFF);
    all.push_back(300 >> 8);
    all.insert(all.end(), text.begin(), text.begin() + 300);
  }
  // One flush after all seven definitions and their 300-byte writes; the target flushes once more
  // at the end.
  all.push_back(2);
  seed("filters", "all-standard", all);
}

void seedNames() {
  const std::pair<std::u16string, std::string> names[] = {
      {u"caf\u00e9\\men\u00fc.txt", "caf?\\men?.txt"},
      {u"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.dat", "???\\????.dat"},
      {u"abcde", "abcde"},
      {std::u16string(300, u'\u0416'), std::string(300, '?')},
  };
  int k = 0;
  for (const auto& [wide, reference] : names) {
    bix::PackedNameEncoder encoder;
    Bytes encoded = encoder.encode(wide, reference);
    Bytes input;
    // Reference size, then capacity set to kNameCapacity, which survives the target's modulo
    // kNameCapacity + 1 unchanged.
    input.push_back(uint8_t(reference.size()));
    input.push_back(uint8_t(reference.size() >> 8));
    input.push_back(uint8_t(bix::kNameCapacity & 0xFF));
    input.push_back(uint8_t(bix::kNameCapacity >> 8));
    input.insert(input.end(), reference.begin(), reference.end());
    input.insert(input.end(), encoded.begin(), encoded.end());
    seed("names", "name" + std::to_string(k++), input);
  }
  // The capacity bytes 0 and 4 read as 1024 before the target reduces them.
  seed("names", "worked-example", {5, 0, 0, 4, 'a', 'b', 'c', 'd', 'e', 0x04, 0xC0, 0x03});
}

void seedScripts() {
  const char* scripts[] = {
      "Path=%ProgramFiles%\\Sample\r\nSavePath\r\nSetup=setup.exe /q\r\nPresetup=\"pre tool.exe\" -x\r\nTitle=Sample\r\n"
      "Text\r\n{\r\n<b>Welcome</b>\r\n}\r\nSilent=1\r\nOverwrite=2\r\n",
      "TempMode=Install now?,Question\r\nSetup=readme.txt\r\nDelete=old\\*.tmp\r\nDelete=..\\x\r\n"
      "Shortcut=D,\"prog.exe\",\"\",\"Sample program\",\"Sample\",\"-a\",\"icon.ico\"\r\n",
      "License=Licence\r\n{\r\nTerms and conditions\r\n}\r\nText=short\r\nText=%L%%L%%L%\r\nPath=%E%\r\n",
      "Shortcut=P,\"a\\b.exe\",\"Group\\Sub\",\"desc\",\"name\"\r\nShortcut=S,x\r\nShortcut=T,\"y\",\"..\\..\\out\"\r\n"
      "ExtSign=1\r\nSilent\r\nTempMode\r\n",
      ";comment\rPath=C:\\Dest\rSetup=\"unterminated\r\nPath=\"quoted\r\n",
  };
  int k = 0;
  for (const char* s : scripts) {
    // The script target reads these four bytes as the answer mask 0x01FFA55A. Bit k answers
    // question k, so the first question gets no (bit 0 of 0x5A) and the second gets yes.
    Bytes input = {0x5A, 0xA5, 0xFF, 0x01};
    input.insert(input.end(), s, s + std::char_traits<char>::length(s));
    seed("script", "script" + std::to_string(k++), input);
  }
}

void seedMessages() {
  char close[9], ltr[9], caption[9];
  bix::messageKey('s', nullptr, "Close", close);
  bix::messageKey('$', "LTR", "LTR", ltr);
  bix::messageKey('$', "STARTDLG", "Caption", caption);
  // 300 bytes before the block make the marker scan search past the start.
  std::string image(300, 'M');
  // Records use escaped quotes and backslashes and one LF-only ending. The caption's 400
  // characters overflow the target's seven-byte buffer. A zero byte and trailing bytes follow the
  // blank line.
  std::string block = std::string("**") + "*messages** v1\r\n" + close + "=\"Schlie\\\"ssen\\n\\t\\\\\"\r\n" + ltr +
                      "=\"RTL\"\n" + caption + "=\"" + std::string(400, 'C') + "\"\r\n\r\n" + std::string(1, '\0') + "tail";
  std::string both = image + block;
  seed("messages", "block", Bytes(both.begin(), both.end()));
  // The first 60 bytes of the block, which cut off the records.
  std::string bare = block.substr(0, 60);
  seed("messages", "cut", Bytes(bare.begin(), bare.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER [FIXTURES_FOLDER]\n");
    return 2;
  }
  outputRoot = argv[1];
  fs::create_directories(outputRoot);
  const fs::path scratch = outputRoot / "scratch";
  // Writers need real files; the folder is removed after the archives are seeded, so it does not
  // remain beside the target folders.
  fs::create_directories(scratch);
  seedArchives(scratch.string());
  fs::remove_all(scratch);
  seedDecoders();
  seedNames();
  seedScripts();
  seedMessages();
  if (argc > 2 && fs::is_directory(argv[2])) {
    for (const fs::directory_entry& e : fs::directory_iterator(argv[2])) {
      const std::string ext = e.path().extension().string();
      if (ext != ".bix" && ext != ".exe") continue;
      Bytes bytes = readFile(e.path());
      seed("archive", "fixture-" + e.path().filename().string(), bytes);
      // The extract target gets only fixtures under 60000 bytes; the archive target gets all of
      // them.
      if (bytes.size() < 60000) seed("extract", "fixture-" + e.path().filename().string(), bytes);
      seedFromFixture(e.path());
    }
  }
  std::printf("%d seeds written to %s\n", written, outputRoot.string().c_str());
  return 0;
}
