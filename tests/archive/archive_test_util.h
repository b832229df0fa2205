// Shared helpers of the archive tests: a byte builder for hand-made blocks
// (independent of the archiver), a bitwise CRC-32 reference, temporary
// folders and a front end that records the log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/messages.h"

namespace bixtest {

// CRC-32, reflected polynomial 0xEDB88320, one bit at a time.
inline uint32_t referenceCrc32(const uint8_t* data, size_t size) {
  // Starts from all ones and complements at the end, so an empty input gives 0. Each byte is
  // folded in and its bits are shifted out one at a time, applying the polynomial whenever the bit
  // shifted out is 1.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return ~crc;
}

// Appends values little-endian: u16(0x1234) adds 0x34 then 0x12, and u32 writes its low half
// first. Each call returns the builder, so calls chain.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint32_t x) { v.push_back(uint8_t(x)); return *this; }
  Bytes& u16(uint32_t x) { return u8(x).u8(x >> 8); }
  Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
  Bytes& raw(const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); return *this; }
  Bytes& str(const std::string& s) { v.insert(v.end(), s.begin(), s.end()); return *this; }
  Bytes& zeros(size_t n) { v.insert(v.end(), n, 0); return *this; }
};

// The seven signature bytes that archiveBytes writes behind the prefix and that identify searches
// for.
inline const std::vector<uint8_t> kSig = {0x42, 0x69, 0x78, 0x21, 0x1A, 0x07, 0x00};

// Finishes a block header: headSize (unless given) and the CRC over bytes
// 2..crcEnd (default: the whole header).
inline std::vector<uint8_t> seal(std::vector<uint8_t> h, size_t crcEnd = 0, int headSize = -1) {
  // The stated size goes to bytes 5 and 6, low byte first, and the low 16 bits of the CRC go to
  // bytes 0 and 1. The size is written before the CRC is taken, so the checksum covers it, while
  // starting at byte 2 keeps the CRC field itself out. A size above 65535 keeps only its low 16
  // bits.
  size_t size = headSize >= 0 ? size_t(headSize) : h.size();
  h[5] = uint8_t(size);
  h[6] = uint8_t(size >> 8);
  size_t end = crcEnd ? crcEnd : h.size();
  uint32_t crc = referenceCrc32(h.data() + 2, end - 2);
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  return h;
}

inline std::vector<uint8_t> mainHeader(uint16_t flags = 0, int encryptVersion = -1) {
  Bytes b;
  // 13 bytes: checksum, type 0x73, flags and three zero fields; an encryption version adds a 14th
  // byte.
  b.u16(0).u8(0x73).u16(flags).u16(0).u16(0).u32(0);
  if (encryptVersion >= 0) b.u8(encryptVersion);
  return seal(b.v);
}

inline std::vector<uint8_t> endHeader(uint16_t flags = 0) {
  Bytes b;
  // 7 bytes: checksum, type 0x7B, flags and size.
  b.u16(0).u8(0x7B).u16(flags).u16(0);
  return seal(b.v);
}

// Field values for entryHeader, with defaults that make an ordinary file entry.
struct EntrySpec {
  uint8_t type = 0x74;
  uint16_t flags = 0;
  uint32_t packSize = 0, unpackSize = 0;
  uint8_t hostOs = 2;
  uint32_t dataCrc = 0;
  uint32_t dosTime = 0x5A8C6A4B;
  uint8_t unpackVersion = 29;
  uint8_t method = 0x30;
  uint32_t attributes = 0x20;
  uint32_t packHigh = 0, unpackHigh = 0;
  std::vector<uint8_t> name;
  int nameSizeOverride = -1;
  std::vector<uint8_t> tail;  // service data, salt, extended time, trailing bytes
};

inline std::vector<uint8_t> entryHeader(const EntrySpec& s, size_t crcEnd = 0) {
  // The fixed part is 32 bytes before the name. Flag 0x0100 adds the two high size words, 8 bytes
  // more.
  Bytes b;
  b.u16(0).u8(s.type).u16(s.flags).u16(0);
  b.u32(s.packSize).u32(s.unpackSize).u8(s.hostOs).u32(s.dataCrc).u32(s.dosTime);
  b.u8(s.unpackVersion).u8(s.method);
  // Without an override the stated name length is the name's size; nameSizeOverride lets a test
  // state a different length.
  b.u16(s.nameSizeOverride >= 0 ? uint32_t(s.nameSizeOverride) : uint32_t(s.name.size()));
  b.u32(s.attributes);
  if (s.flags & 0x0100) b.u32(s.packHigh).u32(s.unpackHigh);
  b.raw(s.name).raw(s.tail);
  return seal(b.v, crcEnd);
}

inline std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    // The random number keeps runs in separate processes apart, and the counter keeps folders
    // within one process apart.
    path_ = std::filesystem::temp_directory_path() /
            ("bix_archive_test_" + std::to_string(std::random_device()()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Opened without append, so an existing file is replaced; tests use this to cut an archive
  // short.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte; a file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records log lines and answers the prompts from the test's script.
struct Recorder {
  // Function-local statics give one shared log, password and prompt counter for all tests without
  // a separate definition.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static std::string& password() {
    static std::string p;
    return p;
  }
  static int& passwordAsked() {
    static int n = 0;
    return n;
  }
  static void install() {
    bix::FrontEnd fe;
    fe.logLine = [](const char* text, bool) { lines().push_back(text); };
    // Copies the scripted password into out, at most 127 characters plus the terminator. It
    // answers false when no password is set and counts each prompt either way.
    fe.askPassword = [](const char*, char* out) {
      passwordAsked()++;
      std::snprintf(out, 128, "%s", password().c_str());
      return !password().empty();
    };
    bix::setFrontEnd(fe);
    // Installing also clears what the previous test left: the log, the password, the prompt count
    // and the error state.
    lines().clear();
    password().clear();
    passwordAsked() = 0;
    bix::resetErrors();
    bix::setErrorCount(0);
  }
  // True when any recorded line contains part.
  static bool logged(const std::string& part) {
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace bixtest
