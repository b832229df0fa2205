/*
 * Builds the seed archives for the fuzz targets by driving the real writer and encoders over fixed
 * synthetic data, then reads each archive's volumes back from disk. Three deterministic generators
 * share one linear congruential step, so every run produces the same bytes. sampleArchives() makes
 * one text, binary and noise buffer, and each kind's lambda uses them to record in SampleArchive
 * what extraction must give before it adds the matching entries through writeSample(). A kind
 * whose create, build or finish fails comes back with no volumes and is dropped at the end.
 */
#include "fuzz/sample_archives.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"

namespace fuzz {

namespace {

// A linear congruential step that wraps modulo 2^32. The top 24 bits are returned because the low
// bits of such a generator repeat with short periods. From state 1 the state becomes 1103527590,
// which returns 4310654.
uint32_t nextRandom(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// A path that cannot be opened yields an empty vector, because the stream iterator starts at end
// of file.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The result points into stream without copying it, so stream must outlive the addPacked call;
// every caller keeps it alive inside its lambda. The CRC and the unpacked size come from the
// original data, not from the packed bytes.
bix::PackedData packed(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data, bool solid) {
  bix::PackedData p;
  p.data = stream.data();
  p.size = stream.size();
  p.unpackSize = data.size();
  p.crc = bix::crc32(data.data(), data.size());
  p.method = 0x33;
  p.unpackVersion = 29;
  p.solid = solid;
  return p;
}

// Every entry gets the same salt, so encrypted samples are byte-identical across runs.
bix::EntryInfo entry(const std::string& name, bool encrypt = false) {
  bix::EntryInfo info;
  info.name = name;
  info.encrypt = encrypt;
  info.salt = {1, 2, 3, 4, 5, 6, 7, 8};  // fixed: the same bytes on every run
  return info;
}

// Writes one archive through the writer and reads its volumes back.
template <class Build>
SampleArchive writeSample(const std::string& folder, const std::string& name, const bix::WriterOptions& options,
                          Build build) {
  SampleArchive sample;
  sample.name = name;
  sample.password = options.password;
  const std::string path = (std::filesystem::path(folder) / (name + ".bix")).string();
  // The steps run in order and stop at the first failure; the volumes are read only after finish()
  // has written them all.
  bix::ArchiveWriter writer(options);
  bool ok = writer.create(path) && build(writer, sample) && writer.finish();
  // An empty SampleArchive (no volumes) marks the failure; sampleArchives() filters these out.
  if (!ok) return SampleArchive();
  for (const std::string& volume : writer.volumes()) {
    sample.volumes.push_back(readFile(volume));
    sample.volumeNames.push_back(std::filesystem::path(volume).filename().string());
  }
  return sample;
}

// A self-relative security descriptor: everyone owns the item and may do
// everything with it.
std::vector<uint8_t> everyoneDescriptor() {
  // The sizes chain: the ACE is 8 + 12 = 20 bytes and the ACL 8 + 20 = 28. They are written into
  // the table's size bytes below, so those stay consistent with the SIDs.
  constexpr uint8_t kSidSize = 12, kAceSize = 8 + kSidSize, kAclSize = 8 + kAceSize;
  const uint8_t d[] = {
      // Revision, control (DACL present, self-relative), owner at 20, group
      // at 32, no SACL, the DACL at 44.
      1, 0, 0x04, 0x80, 20, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0,
      1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // owner S-1-1-0
      1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // group S-1-1-0
      2, 0, kAclSize, 0, 1, 0, 0, 0,        // ACL header, one ACE
      0, 0, kAceSize, 0, 0xFF, 0x01, 0x1F, 0x00, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // allowed, all rights
  return std::vector<uint8_t>(std::begin(d), std::end(d));
}

}  // namespace

std::vector<uint8_t> sampleText(size_t size, uint32_t seed) {
  static const char* const words[] = {"archive ", "volume ", "entry ", "header ", "window ", "\r\n", "filter ",
                                      "setup ",   "the ",    "of ",    "and ",    "data ",   "block "};
  std::vector<uint8_t> out;
  // Whole words are appended until the size is reached, then the tail is cut, so the last word may
  // be partial. With seed 1 the first index is 4310654 % 13 = 10, which gives "and ".
  while (out.size() < size) {
    const char* w = words[nextRandom(seed) % 13];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> sampleBinary(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // Within each 64-byte period, bytes 0..39 follow the slow ramp k / 7 (wrapping at 256) and bytes
  // 40..63 are random 0..7. For example, k = 70 gives 10, while k = 104 falls in the random part.
  for (size_t k = 0; k < size; k++) out[k] = uint8_t((k % 64 < 40) ? k / 7 : nextRandom(seed) % 8);
  return out;
}

std::vector<uint8_t> sampleNoise(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // Keeps bits 8..15 of the state, one byte per step.
  for (auto& b : out) b = uint8_t(nextRandom(seed));
  return out;
}

std::vector<uint8_t> packLz(const std::vector<uint8_t>& data, int level) {
  std::vector<uint8_t> out;
  bix::LzEncoder encoder(level);
  // false starts a fresh stream; the solid sample passes true to continue the encoder's previous
  // one.
  encoder.encode(data.data(), data.size(), false, out);
  return out;
}

std::vector<uint8_t> packPpmd(const std::vector<uint8_t>& data, int order, int memoryMB) {
  std::vector<uint8_t> out;
  // On failure the result is empty, and callers treat empty as "skip this sample".
  if (!bix::ppmEncode(data.data(), data.size(), order, memoryMB, out)) out.clear();
  return out;
}

std::vector<SampleArchive> sampleArchives(const std::string& folder) {
  std::vector<SampleArchive> all;
  // Fixed seeds keep these buffers, and so every archive, identical across runs; the lambdas
  // capture them by reference.
  const auto text = sampleText(3000, 1);
  const auto binary = sampleBinary(2500, 2);
  const auto noise = sampleNoise(700, 3);

  // Stored entries, an empty file and folders.
  all.push_back(writeSample(folder, "stored", {}, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    s.folders = {"docs"};
    s.files = {{"readme.txt", {text.begin(), text.begin() + 600}}, {"docs/empty.dat", {}},
               {"docs/noise.bin", noise}};
    bix::EntryInfo folderInfo = entry("docs");
    // The folder is added before the files inside it, and the empty file is passed as null with
    // length 0.
    return w.addFolder(folderInfo) && w.addFile(entry("readme.txt"), s.files[0].data.data(), 600) &&
           w.addFile(entry("docs/empty.dat"), nullptr, 0) && w.addFile(entry("docs/noise.bin"), noise.data(), noise.size());
  }));

  // LZ entries, one with a comment (a setup script) in front.
  all.push_back(writeSample(folder, "lz", {}, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    s.files = {{"text.txt", text}, {"data.bin", binary}};
    // Stored as the archive comment without a terminator.
    const std::string script = "Path=%ProgramFiles%\\Sample\r\nSilent=1\r\nOverwrite=1\r\nTitle=Sample\r\n";
    auto a = packLz(text, 3), b = packLz(binary, 5);
    return w.setComment(std::vector<uint8_t>(script.begin(), script.end())) &&
           w.addPacked(entry("text.txt"), packed(a, text, false)) &&
           w.addPacked(entry("data.bin"), packed(b, binary, false));
  }));

  // A PPMd entry.
  all.push_back(writeSample(folder, "ppmd", {}, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    s.files = {{"story.txt", text}};
    auto a = packPpmd(text, 6, 1);
    return !a.empty() && w.addPacked(entry("story.txt"), packed(a, text, false));
  }));

  // Filtered data: a PPMd stream carrying filter definitions (Delta and
  // E8E9 blocks) in front of the transformed bytes.
  all.push_back(writeSample(folder, "filters", {}, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    std::vector<uint8_t> data = sampleBinary(2400, 4);
    // Puts 0xE8 every 37 bytes inside the E8E9 block, stopping so that each one has four bytes
    // after it within the data.
    for (size_t k = 1200; k + 5 < data.size(); k += 37) data[k] = 0xE8;
    s.files = {{"filtered.bin", data}};
    std::vector<bix::FilterBlock> blocks(2);
    blocks[0].params.filter = bix::FilterDelta;
    blocks[0].params.channels = 3;
    blocks[0].offset = 0;
    blocks[0].length = 1200;
    blocks[1].params.filter = bix::FilterE8E9;
    blocks[1].offset = 1200;
    blocks[1].length = 1200;
    bix::FilterDefinitionWriter definitions;
    bix::FilteredStream f = bix::applyFilters(data.data(), data.size(), blocks, definitions);
    // No definitions would leave a plain PPMd stream, so the sample is abandoned.
    if (f.definitions.empty()) return false;
    std::vector<uint8_t> stream;
    bix::PpmEncoder encoder;
    if (!encoder.startBlock(stream, true, 6, 1, 2)) return false;
    size_t next = 0;
    // Each filter record is emitted as a control symbol at its position in the transformed bytes,
    // with the bytes between records encoded in between.
    for (const auto& d : f.definitions) {
      encoder.encode(f.data.data() + next, size_t(d.position) - next);
      next = size_t(d.position);
      encoder.encodeControl(bix::PpmFilter, d.record.data(), d.record.size());
    }
    encoder.encode(f.data.data() + next, f.data.size() - next);
    encoder.finishBlock(bix::PpmEndOfData);
    // The CRC and size are those of the untransformed data, which is what the decoder must
    // reproduce after undoing the filters.
    return w.addPacked(entry("filtered.bin"), packed(stream, data, false));
  }));

  // A solid archive: the entries continue one LZ stream.
  bix::WriterOptions solid;
  solid.solid = true;
  all.push_back(writeSample(folder, "solid", solid, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    // The third part repeats text 1000..1500 from the first, so the continued stream can match
    // back across entries.
    const std::vector<uint8_t> parts[3] = {{text.begin(), text.begin() + 1500}, binary,
                                           {text.begin() + 1000, text.end()}};
    const char* names[3] = {"one.txt", "two.bin", "three.txt"};
    bix::LzEncoder encoder(3);
    for (int k = 0; k < 3; k++) {
      std::vector<uint8_t> stream;
      // One encoder serves all three parts; k > 0 continues its history, and the same flag marks
      // the entry as solid in packed().
      encoder.encode(parts[k].data(), parts[k].size(), k > 0, stream);
      s.files.push_back({names[k], parts[k]});
      if (!w.addPacked(entry(names[k]), packed(stream, parts[k], k > 0))) return false;
    }
    return true;
  }));

  // Encrypted entries (stored and LZ).
  bix::WriterOptions secret;
  secret.password = "fuzz-Secret";
  all.push_back(writeSample(folder, "encrypted", secret, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    // plain.txt stays unencrypted, so the archive mixes encrypted and plain entries under one
    // password.
    s.files = {{"plain.txt", {text.begin(), text.begin() + 100}}, {"secret.txt", text}, {"secret.bin", noise}};
    auto a = packLz(text, 2);
    return w.addFile(entry("plain.txt"), text.data(), 100) && w.addPacked(entry("secret.txt", true), packed(a, text, false)) &&
           w.addFile(entry("secret.bin", true), noise.data(), noise.size());
  }));

  // Encrypted headers.
  bix::WriterOptions hidden = secret;
  hidden.encryptHeaders = true;
  hidden.headerSalt = {8, 7, 6, 5, 4, 3, 2, 1};
  all.push_back(writeSample(folder, "headers", hidden, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    s.folders = {"inner"};
    s.files = {{"inner/a.txt", {text.begin(), text.begin() + 300}}, {"b.bin", binary}};
    auto b = packLz(binary, 1);
    return w.addFolder(entry("inner", true)) && w.addFile(entry("inner/a.txt", true), text.data(), 300) &&
           w.addPacked(entry("b.bin", true), packed(b, binary, false));
  }));

  // A volume set: entries split across three volumes.
  bix::WriterOptions volumes;
  // Both entries are stored, so their 2500 bytes cannot shrink below the 1000-byte limit and must
  // span volumes.
  volumes.volumeSize = 1000;
  all.push_back(writeSample(folder, "volumes", volumes, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    s.files = {{"first.bin", noise}, {"second.txt", {text.begin(), text.begin() + 1800}}};
    return w.addFile(entry("first.bin"), noise.data(), noise.size()) &&
           w.addFile(entry("second.txt"), text.data(), 1800);
  }));

  // A file with security data and an alternate stream behind it.
  all.push_back(writeSample(folder, "streams", {}, [&](bix::ArchiveWriter& w, SampleArchive& s) {
    s.files = {{"doc.txt", {text.begin(), text.begin() + 400}}};
    std::vector<uint8_t> streamName;
    // The stream name is written as UTF-16LE bytes without a terminator: ":note" gives 10 bytes.
    for (char c : std::string(":note")) streamName.insert(streamName.end(), {uint8_t(c), 0});
    return w.addFile(entry("doc.txt"), text.data(), 400) && w.addService("ACL", {}, everyoneDescriptor()) &&
           w.addService("STM", streamName, {noise.begin(), noise.begin() + 200});
  }));

  // Failed kinds are dropped while the order of the rest is kept.
  std::vector<SampleArchive> written;
  for (auto& sample : all)
    if (!sample.volumes.empty()) written.push_back(std::move(sample));
  return written;
}

}  // namespace fuzz
