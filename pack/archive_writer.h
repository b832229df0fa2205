// Writes Bix archives: main header, comment, folders, files with stored or
// caller-packed data, encryption of entries and headers, volume sets with
// entries split across volumes, and an optional prefix (a self-extractor
// module) in front of the archive.
//
//   ArchiveWriter writer(options);
//   writer.create("setup.bix");
//   writer.setComment(text);
//   writer.addFolder(info);
//   writer.addFile(info, data, size);
//   writer.finish();
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/block_layout.h"
#include "crypt/aes.h"
#include "pack/archive_names.h"
#include "platform/filesystem.h"

namespace bix {

struct WriterOptions {
  bool solid = false;                 // main header flag: a solid archive
  uint64_t volumeSize = 0;            // bytes per volume; 0: one file
  bool newVolumeNaming = true;        // name.partN.bix (else name.bix, name.b00, ...)
  std::string password;               // used by encrypted entries and headers
  bool encryptHeaders = false;        // every header behind the main header
  uint8_t headerEncryptVersion = 36;  // main header encryptVersion (>= 36: hands-off keys)
  std::vector<uint8_t> prefix;        // written in front of the first volume
  // Salt of the encrypted headers; empty: random. One salt for all headers
  // keeps the reader's key cache warm.
  std::vector<uint8_t> headerSalt;
  // Non-empty: every volume is written under its name with this appended,
  // for the caller to rename once the whole set is complete; those still
  // under such a name when the writer is destroyed are removed.
  std::string temporarySuffix;
};

struct EntryInfo {
  std::string name;  // UTF-8; '/' or '\\' separators
  NameEncoding nameEncoding = NameEncoding::Auto;
  uint8_t hostOs = 2;
  uint32_t attributes = 0x20;  // addFolder uses 0x10 when this is left at 0x20
  TimeValue modifyTime{};      // year 0: 1980-01-01 00:00:00
  // With extendedTime the four times are stored with their 100 ns fractions
  // (times with year 0 are left out); the modification time always.
  bool extendedTime = false;
  TimeValue createTime{}, accessTime{}, archiveTime{};
  bool encrypt = false;        // AES-128 with options.password
  bool useSalt = true;         // a per-entry salt (random unless salt is given)
  std::vector<uint8_t> salt;   // 8 bytes, optional
  uint8_t windowCode = 4;      // flags bits 5-7 for packed entries (0..6)
};

// Packed data made by an encoder (method bytes '1'..'5', version 29 or 36).
struct PackedData {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t unpackSize = 0;
  uint32_t crc = 0;            // CRC-32 of the unpacked data
  uint8_t method = 0x33;
  uint8_t unpackVersion = 29;
  bool solid = false;          // entry flag: continue the previous entry's state
  bool unstatedSize = false;   // store the size as unknown (0xFFFFFFFF)
};

// Supplies data in pieces: fills up to size bytes, returns the count (0: end).
using DataSource = std::function<size_t(uint8_t* buffer, size_t size)>;

class ArchiveWriter {
 public:
  explicit ArchiveWriter(const WriterOptions& options = WriterOptions());
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Creates the first volume. Volume sets: with new naming, path is the base
  // name "name.bix" (volumes name.part1.bix, name.part2.bix, ...) and with
  // old naming the first volume itself (name.bix, then name.b00, ...).
  bool create(const std::string& path);

  // The archive comment as a "CMT" service block right behind the main
  // header; call before any entry. utf16: the bytes are UTF-16LE text.
  bool setComment(const std::vector<uint8_t>& text, bool utf16 = false);
  // A comment packed by an encoder.
  bool setPackedComment(const PackedData& packed, bool utf16 = false);
  // A stored service block that belongs to the entry before it: "STM" (an
  // alternate data stream; serviceData is its UTF-16LE name, ":name") or
  // "ACL" (a self-relative security descriptor as data).
  bool addService(const char* name, const std::vector<uint8_t>& serviceData, const std::vector<uint8_t>& data);

  bool addFolder(const EntryInfo& info);
  // Stored entry (method '0') from memory or from a source of a known size.
  bool addFile(const EntryInfo& info, const uint8_t* data, size_t size);
  bool addFile(const EntryInfo& info, uint64_t size, const DataSource& source);
  // Entry whose data an encoder packed.
  bool addPacked(const EntryInfo& info, const PackedData& packed);
  // The same with the packed.size bytes of packed data from a source
  // (packed.data is not used): packed data too large to hold in memory.
  bool addPacked(const EntryInfo& info, const PackedData& packed, const DataSource& source);

  // Writes the end-of-archive block and closes the last volume.
  bool finish();

  // The files written (temporary names included), first volume first.
  const std::vector<std::string>& volumes() const { return volumes_; }

  // The name of volume index (0-based) for a set based on path; new naming
  // pads the part number with zeros to digits places.
  static std::string volumeName(const std::string& path, size_t index, bool newNaming, size_t digits = 1);

 private:
  struct Entry;
  bool addEntry(Entry& entry);
  bool addStoredService(const char* name, const std::vector<uint8_t>& serviceData, uint32_t attributes,
                        const std::vector<uint8_t>& data);
  bool openVolume();
  bool closeVolume(bool last);
  bool writeBytes(const void* data, size_t size);
  std::vector<uint8_t> frameHeader(std::vector<uint8_t> header);
  uint64_t framedSize(size_t headerSize) const;
  uint64_t position() const { return position_; }

  WriterOptions options_;
  std::string path_;
  std::vector<std::string> volumes_;
  std::FILE* file_ = nullptr;
  uint64_t position_ = 0;
  bool entriesStarted_ = false;
  bool failed_ = false;
  uint8_t headerSalt_[kSaltSize] = {};
};

// Little helpers the tests and tools share.
uint16_t headerChecksum(const uint8_t* header, size_t size);  // low 16 bits of the CRC from byte 2

}  // namespace bix
