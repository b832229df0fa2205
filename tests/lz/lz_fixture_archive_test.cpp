// The independent fixture archives: a minimal walker finds each entry's
// packed bytes (plain blocks, no encryption, one volume) and the decoder
// must reproduce the listed SHA-256 of every LZ entry.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lz_test_util.h"

using namespace lztest;

namespace {

// A missing or unreadable file yields an empty vector, which checkArchive asserts against.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Little-endian value of n bytes starting at at, built from the highest byte down: bytes 0x34 0x12
// with n = 2 give 0x1234.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

std::string hexSha256(const std::vector<uint8_t>& data) {
  uint8_t digest[32];
  SHA256(data.data(), data.size(), digest);
  char hex[65];
  // Each call writes two hex digits and a terminator; the terminator of the last call ends the
  // string at hex[64].
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// The sha256 listed for path in the manifest text of the case.
std::string expectedSha(const std::string& manifest, const std::string& caseName, const std::string& path) {
  // Each search starts from the previous hit, so the path must follow its case and the sha256 must
  // follow its path. A miss at any step gives an empty string, which no digest matches.
  size_t c = manifest.find("\"case\": \"" + caseName + "\"");
  size_t p = manifest.find("\"path\": \"" + path + "\"", c);
  size_t s = manifest.find("\"sha256\": \"", p);
  if (c == std::string::npos || p == std::string::npos || s == std::string::npos) return "";
  // 11 is the length of the quoted key, colon, space and opening quote.
  return manifest.substr(s + 11, 64);
}

void checkArchive(const std::string& caseName) {
  const char* dir = std::getenv("BIX_FIXTURES_DIR");
  // GTEST_SKIP returns from this helper and marks the calling test skipped.
  if (dir == nullptr) GTEST_SKIP() << "BIX_FIXTURES_DIR not set";
  auto archive = readAll(std::string(dir) + "/" + caseName + ".bix");
  auto manifestBytes = readAll(std::string(dir) + "/MANIFEST.json");
  ASSERT_FALSE(archive.empty());
  std::string manifest(manifestBytes.begin(), manifestBytes.end());

  MemoryIO io;
  bix::LzDecoder dec(&io);
  ASSERT_TRUE(dec.setWindow());
  int checked = 0;
  // Each block starts with a type byte at +2, two flag bytes at +3 and a two-byte header size at
  // +5; type 0x7B stops the walk.
  for (size_t at = 7; at + 7 <= archive.size();) {  // behind the 7-byte marker
    int type = archive[at + 2];
    uint32_t flags = le(archive, at + 3, 2);
    uint32_t headSize = le(archive, at + 5, 2);
    if (type == 0x7B) break;
    uint64_t dataSize = 0;
    if (type == 0x74) {
      dataSize = le(archive, at + 7, 4);
      uint64_t unpackSize = le(archive, at + 11, 4);
      int version = archive[at + 24];
      int method = archive[at + 25];
      uint32_t nameSize = le(archive, at + 26, 2);
      size_t nameAt = at + 32;
      // Flag 0x100 adds the high halves of both sizes and moves the name 8 bytes further.
      if (flags & 0x100) {
        dataSize |= uint64_t(le(archive, at + 32, 4)) << 32;
        unpackSize |= uint64_t(le(archive, at + 36, 4)) << 32;
        nameAt += 8;
      }
      std::string name(archive.begin() + ptrdiff_t(nameAt), archive.begin() + ptrdiff_t(nameAt + nameSize));
      name = name.substr(0, name.find('\0'));
      for (auto& ch : name) ch = ch == '\\' ? '/' : ch;
      bool isDir = (flags & 0xE0) == 0xE0;
      // Entries with all of flags 0xE0 set, or with method byte 0x30, are not decoded. Flag 0x10
      // selects solid decoding, which keeps the decoder's state from the previous entry.
      if (!isDir && method != 0x30) {
        std::vector<uint8_t> packed(archive.begin() + ptrdiff_t(at + headSize),
                                    archive.begin() + ptrdiff_t(at + headSize + dataSize));
        auto out = decodeEntry(dec, io, packed, unpackSize, (flags & 0x10) != 0);
        (void)version;
        std::string want = expectedSha(manifest, caseName, name);
        EXPECT_EQ(hexSha256(out), want) << name;
        ++checked;
      }
    } else if (flags & 0x8000) {
      // Blocks of other types carry a data size only when flag 0x8000 is set.
      dataSize = le(archive, at + 7, 4);
    }
    // A header of at least 7 bytes keeps at moving forward, so the walk cannot loop in place.
    ASSERT_GE(headSize, 7u);
    at += headSize + dataSize;
  }
  // At least four decoded entries must have been compared.
  EXPECT_GT(checked, 3);
}

}  // namespace

TEST(LzFixtureArchives, GreedyEntries) { checkArchive("lz_greedy"); }
TEST(LzFixtureArchives, RandomSolidEntries) { checkArchive("lz_random_solid"); }
