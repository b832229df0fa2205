// Decodes the PPMd entries of the independent fixture archive directly
// (without the LZ decoder) and compares them with its manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ppm_stream.h"

#ifndef _WIN32
#include <openssl/sha.h>
#endif

namespace bix {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian reads with no bounds checks, so callers must keep every byte read inside d.
uint32_t le16(const std::vector<uint8_t>& d, size_t p) { return d[p] | d[p + 1] << 8; }
uint32_t le32(const std::vector<uint8_t>& d, size_t p) { return le16(d, p) | le16(d, p + 2) << 16; }

// The expected "sha256" of the manifest entry with this path.
std::string expectedSha256(const std::string& manifest, const std::string& path) {
  // Takes the first "sha256" value after the quoted path: the 64 characters behind the value's
  // opening quote. A path that is not in the manifest yields an empty string, which never equals a
  // 64-digit digest.
  size_t at = manifest.find("\"" + path + "\"");
  if (at == std::string::npos) return {};
  at = manifest.find("\"sha256\"", at);
  at = manifest.find('"', manifest.find(':', at));
  return manifest.substr(at + 1, 64);
}

#ifndef _WIN32
std::string sha256Hex(const std::vector<uint8_t>& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : digest) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

TEST(PpmFixture, IndependentPpmBlocksDecode) {
  const char* dir = std::getenv("BIX_FIXTURES_DIR");
  if (dir == nullptr) GTEST_SKIP() << "BIX_FIXTURES_DIR not set";
  std::vector<uint8_t> archive = readFile(std::string(dir) + "/ppmd_blocks.bix");
  std::vector<uint8_t> manifestBytes = readFile(std::string(dir) + "/MANIFEST.json");
  if (archive.empty()) GTEST_SKIP() << "fixture missing";
  std::string manifest(manifestBytes.begin(), manifestBytes.end());

  int entries = 0;
  size_t pos = 7;  // behind the signature
  // Walks the block headers while at least seven bytes remain. Each header holds the type at +2,
  // the flags at +3 and the header size at +5.
  while (pos + 7 <= archive.size()) {
    uint32_t type = archive[pos + 2], flags = le16(archive, pos + 3), headSize = le16(archive, pos + 5);
    // A header size of 0 would leave pos unchanged and loop forever, so the assert ends the test
    // instead.
    ASSERT_GE(headSize, 7u);
    if (type == 0x7B) break;
    if (type != 0x74) {
      // Blocks of other types are skipped by their header size, plus the 32-bit size at +7 when
      // flag 0x8000 is set. For example, a header size of 20 with a size of 100 advances pos by
      // 120.
      pos += headSize + ((flags & 0x8000) ? le32(archive, pos + 7) : 0);
      continue;
    }
    uint32_t packSize = le32(archive, pos + 7), unpSize = le32(archive, pos + 11);
    uint32_t nameSize = le16(archive, pos + 26);
    // Flag 0x100 moves the name from offset 32 to offset 40.
    size_t nameAt = pos + ((flags & 0x100) ? 40 : 32);
    std::string name(archive.begin() + nameAt, archive.begin() + nameAt + nameSize);
    size_t dataAt = pos + headSize;
    ASSERT_LE(dataAt + packSize, archive.size());
    ASSERT_EQ(flags & 0x10, 0u) << "solid entries not expected here";

    // Each entry gets a fresh decoder, so each entry has to begin with a model reset.
    test::PpmStreamDecoder decoder;
    std::vector<uint8_t> output;
    test::StreamEnd end = decoder.decodeEntry(archive.data() + dataAt, packSize, output);
    EXPECT_EQ(end, test::StreamEnd::EndOfData) << name;
    EXPECT_EQ(output.size(), unpSize) << name;
    EXPECT_EQ(sha256Hex(output), expectedSha256(manifest, name)) << name;
    ++entries;
    pos = dataAt + packSize;
  }
  // Both PPMd entries of the fixture must have been found and checked.
  EXPECT_EQ(entries, 2);
}
#endif

}  // namespace
}  // namespace bix
