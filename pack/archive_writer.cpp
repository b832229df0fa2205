/*
 * Writes an archive, optionally split into volumes and optionally with encrypted headers. create
 * opens the first volume with its signature and main header; each add call fills an Entry and
 * hands it to addEntry; finish writes the last end block. addEntry streams data from a DataSource
 * through a chunk buffer, encrypting it when asked, and changes volume whenever a header, some
 * data and an end block would not fit. Each part's header is first written as a placeholder and
 * later rewritten in place with its CRC. Any write failure sets failed_, which is never cleared
 * and makes later adds and finish fail.
 */
#include "pack/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "archive/block_layout.h"
#include "crypt/crc32.h"

namespace bix {

namespace {

// The signature's bytes (archive/block_layout.h says why only the writer
// holds them as an array).
constexpr uint8_t kSignature[kSignatureSize] = {0x42, 0x69, 0x78, 0x21, 0x1A, 0x07, 0x00};
// Because of this, only the last chunk of an entry can need zero padding, so the padded chunks add
// up to exactly the rounded-up pack size.
constexpr size_t kChunk = 1 << 16;  // a multiple of the cipher block

// Little-endian: put2 writes the low byte first, and put4 writes the low 16 bits first.
void put2(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put4(std::vector<uint8_t>& v, uint32_t x) {
  put2(v, x & 0xFFFF);
  put2(v, x >> 16);
}

// Stores the size and the checksum of a finished header.
void sealHeader(std::vector<uint8_t>& h) {
  // The size is set before the checksum because the checksum covers bytes 2 onward, the size
  // included.
  h[5] = uint8_t(h.size());
  h[6] = uint8_t(h.size() >> 8);
  uint16_t crc = headerChecksum(h.data(), h.size());
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
}

uint32_t dosTimeOf(const TimeValue& t) {
  // The unset value packs month 1 at bit 21 and day 1 at bit 16, with the year field and the time
  // both zero.
  if (t.year == 0) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  return makeDosTime(t);
}

// The extended-time area: a flags word with 4 bits per time (modification,
// creation, access, archive): 8 present, 4 odd second, 0-3 count of the
// upper fraction bytes stored (least significant first).
std::vector<uint8_t> extendedTimeArea(const EntryInfo& info) {
  const TimeValue* times[4] = {&info.modifyTime, &info.createTime, &info.accessTime,
                               &info.archiveTime};
  std::vector<uint8_t> body;
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) {
    const TimeValue& t = *times[i];
    // The modification time is always flagged present, even when unset. Its DOS time sits in the
    // main header fields, so only the other three write theirs here.
    if (i != 0 && t.year == 0) continue;
    uint32_t fraction = static_cast<uint32_t>(t.fraction) & 0xFFFFFF;
    // Trailing zero bytes of the 24-bit fraction are dropped. For example, 0x123400 gives count 2
    // and stores 0x34 then 0x12; with an odd second the nibble is 8|4|2 = 0xE, giving word 0xE000.
    int count = 3;
    while (count > 0 && (fraction & ((1u << (8 * (4 - count))) - 1)) == 0) count--;
    uint32_t mode = 8 | ((t.second & 1) ? 4 : 0) | static_cast<uint32_t>(count);
    word |= mode << ((3 - i) * 4);
    if (i != 0) put4(body, dosTimeOf(t));
    for (int j = 0; j < count; j++) body.push_back(uint8_t(fraction >> (8 * (j + 3 - count))));
  }
  std::vector<uint8_t> area;
  put2(area, word);
  area.insert(area.end(), body.begin(), body.end());
  return area;
}

// Each draw from std::random_device is cut to its low 8 bits.
void randomBytes(uint8_t* out, size_t n) {
  std::random_device device;
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(device());
}

// A 64-bit seek, so headers past 2 GiB can be rewritten; it returns 0 on success.
int seekFile(std::FILE* f, uint64_t position) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(position), SEEK_SET);
#else
  return fseeko(f, static_cast<off_t>(position), SEEK_SET);
#endif
}

}  // namespace

// The checksum is the low 16 bits of a CRC-32 over everything after the two checksum bytes.
uint16_t headerChecksum(const uint8_t* header, size_t size) {
  return static_cast<uint16_t>(crc32(header + 2, size - 2) & 0xFFFF);
}

struct ArchiveWriter::Entry {
  uint8_t type = BlockFile;
  uint16_t flags = 0;  // flags common to all parts
  NameField name;
  std::vector<uint8_t> serviceData;  // service blocks: between the name and the salt
  uint8_t hostOs = 2;
  uint32_t attributes = 0;
  uint32_t dosTime = 0;
  std::vector<uint8_t> extTime;
  uint8_t method = MethodStored;
  uint8_t unpackVersion = 20;
  uint64_t unpackSize = 0;
  // An unknown unpack size is stored as all ones in the low half and zero in the high half.
  bool unstated = false;
  uint32_t crc = 0;          // CRC-32 of the unpacked data, final
  bool crcFromData = false;  // stored data: computed while writing
  uint64_t rawSize = 0;      // bytes the source supplies
  uint64_t packSize = 0;     // bytes stored (cipher padding included)
  bool encrypt = false;
  uint8_t salt[kSaltSize] = {};
  DataSource source;

  // addEntry measures the header once with zero part values and later overwrites each placeholder
  // in place, so only values, never the length, may change with these arguments.
  std::vector<uint8_t> header(uint16_t partFlags, uint64_t partPackSize, uint32_t crcField) const {
    std::vector<uint8_t> h(kBlockHeaderSize, 0);
    h[2] = type;
    uint16_t f = flags | partFlags;
    h[3] = uint8_t(f);
    h[4] = uint8_t(f >> 8);
    put4(h, uint32_t(partPackSize));
    put4(h, unstated ? 0xFFFFFFFFu : uint32_t(unpackSize));
    h.push_back(hostOs);
    put4(h, crcField);
    put4(h, dosTime);
    h.push_back(unpackVersion);
    h.push_back(method);
    // The name length is stored in 16 bits; buildNameField limits entry names to 60000 bytes.
    put2(h, uint32_t(name.bytes.size()));
    put4(h, attributes);
    if (f & EntryLargeSizes) {
      put4(h, uint32_t(partPackSize >> 32));
      put4(h, unstated ? 0 : uint32_t(unpackSize >> 32));
    }
    h.insert(h.end(), name.bytes.begin(), name.bytes.end());
    h.insert(h.end(), serviceData.begin(), serviceData.end());
    if (f & EntrySalt) h.insert(h.end(), salt, salt + kSaltSize);
    h.insert(h.end(), extTime.begin(), extTime.end());
    sealHeader(h);
    return h;
  }
};

// A salt of exactly kSaltSize bytes is used as given; any other length, empty included, gets
// random bytes. This one salt serves every encrypted header.
ArchiveWriter::ArchiveWriter(const WriterOptions& options) : options_(options) {
  if (options_.headerSalt.size() == kSaltSize)
    std::memcpy(headerSalt_, options_.headerSalt.data(), kSaltSize);
  else
    randomBytes(headerSalt_, kSaltSize);
}

ArchiveWriter::~ArchiveWriter() {
  if (file_ != nullptr) std::fclose(file_);
  // Volumes still under their temporary names were not taken by the
  // caller: the set is incomplete.
  if (!options_.temporarySuffix.empty())
    for (const std::string& volume : volumes_) std::remove(volume.c_str());
}

// The extension is dropped only when the last dot follows the last separator. For example, index 4
// with 3 digits gives base.part005.bix.
std::string ArchiveWriter::volumeName(const std::string& path, size_t index, bool newNaming, size_t digits) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string base = hasExt ? path.substr(0, dot) : path;
  if (newNaming) {
    std::string number = std::to_string(index + 1);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return base + ".part" + number + ".bix";
  }
  // Old naming: index 1 gives .b00, index 100 gives .b99 and index 101 gives .c00.
  if (index == 0) return base + ".bix";
  size_t k = index - 1;  // b00, b01, ... b99, c00, ...
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%c%02u", char('b' + k / 100), unsigned(k % 100));
  return base + ext;
}

// An empty write succeeds even with no file open. position_ counts bytes in the current volume
// only and feeds both the header offsets and the volume room check.
bool ArchiveWriter::writeBytes(const void* data, size_t size) {
  if (size == 0) return true;
  if (file_ == nullptr || std::fwrite(data, 1, size, file_) != size) {
    failed_ = true;
    return false;
  }
  position_ += size;
  return true;
}

uint64_t ArchiveWriter::framedSize(size_t headerSize) const {
  // For example, with encrypted headers a 45-byte header takes the salt plus 48 bytes.
  return options_.encryptHeaders ? kSaltSize + ((headerSize + 15) & ~size_t(15)) : headerSize;
}

// Headers behind the main header of a header-encrypted archive: the salt,
// then the header padded with zeros to whole cipher blocks, encrypted as a
// stream of its own.
std::vector<uint8_t> ArchiveWriter::frameHeader(std::vector<uint8_t> header) {
  if (!options_.encryptHeaders) return header;
  header.resize((header.size() + 15) & ~size_t(15), 0);
  // A new encryptor for each header, so each one is encrypted from a fresh start with the password
  // and the shared salt.
  AesEncryptor encryptor;
  encryptor.setCryptKeys(options_.password.c_str(), headerSalt_,
                         options_.headerEncryptVersion >= 36);
  encryptor.encrypt(header.data(), header.size());
  std::vector<uint8_t> framed(headerSalt_, headerSalt_ + kSaltSize);
  framed.insert(framed.end(), header.begin(), header.end());
  return framed;
}

bool ArchiveWriter::create(const std::string& path) {
  // Header encryption without a password opens nothing.
  if (options_.encryptHeaders && options_.password.empty()) return false;
  path_ = path;
  return openVolume();
}

bool ArchiveWriter::openVolume() {
  std::string name = options_.volumeSize == 0
                         ? path_
                         : volumeName(path_, volumes_.size(), options_.newVolumeNaming);
  name += options_.temporarySuffix;
  // The temporary suffix is appended to both single-file and volume names.
  file_ = std::fopen(name.c_str(), "wb");
  if (file_ == nullptr) {
    failed_ = true;
    return false;
  }
  volumes_.push_back(name);
  position_ = 0;
  // The prefix goes only before the first volume; every volume gets the signature and an
  // unencrypted main header.
  if (volumes_.size() == 1 && !writeBytes(options_.prefix.data(), options_.prefix.size()))
    return false;
  writeBytes(kSignature, sizeof kSignature);
  std::vector<uint8_t> h(kBlockHeaderSize, 0);
  h[2] = BlockMain;
  uint16_t flags = 0;
  if (options_.solid) flags |= MainSolid;
  if (options_.volumeSize != 0) flags |= MainVolume;
  if (options_.volumeSize != 0 && options_.newVolumeNaming) flags |= MainNewNumbering;
  if (options_.encryptHeaders) flags |= MainEncryptedHeaders | MainHasEncryptVersion;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  put2(h, 0);  // authenticity position, not used
  put4(h, 0);
  // This version byte is written only together with MainHasEncryptVersion.
  if (options_.encryptHeaders) h.push_back(options_.headerEncryptVersion);
  sealHeader(h);
  return writeBytes(h.data(), h.size());
}

bool ArchiveWriter::closeVolume(bool last) {
  std::vector<uint8_t> h(kBlockHeaderSize, 0);
  h[2] = BlockEnd;
  uint16_t flags = last ? 0 : EndNextVolume;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  sealHeader(h);
  // The end block is framed like the headers behind the main header. The file is closed even when
  // the write failed, so file_ is null afterwards.
  std::vector<uint8_t> framed = frameHeader(h);
  bool ok = writeBytes(framed.data(), framed.size());
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (!ok) failed_ = true;
  return ok;
}

bool ArchiveWriter::addEntry(Entry& e) {
  // entriesStarted_ is set even if this entry then fails; the comment setters put it back.
  if (failed_ || file_ == nullptr) return false;
  entriesStarted_ = true;
  if (e.encrypt) {
    // Encryption needs a password and unpack version 29 or more. The pack size rounds up to
    // 16-byte blocks, so 70001 raw bytes pack to 70016.
    if (options_.password.empty() || e.unpackVersion < 29) return false;
    e.flags |= EntryEncrypted;
    e.packSize = (e.rawSize + 15) & ~uint64_t(15);
  } else {
    e.packSize = e.rawSize;
  }
  // An unstated unpack size never calls for the large-size fields by itself.
  if (e.packSize >= (uint64_t(1) << 32) || (!e.unstated && e.unpackSize >= (uint64_t(1) << 32)))
    e.flags |= EntryLargeSizes;
  if (e.name.wide) e.flags |= EntryWideName;
  e.flags |= BlockHasDataSize;

  // One encryptor is keyed once per entry, so the cipher continues across chunks and volume parts;
  // without EntrySalt no salt is passed.
  AesEncryptor encryptor;
  if (e.encrypt)
    encryptor.setCryptKeys(options_.password.c_str(), (e.flags & EntrySalt) ? e.salt : nullptr,
                           e.unpackVersion >= 36);

  const size_t headerSize = e.header(0, 0, 0).size();
  const uint64_t framed = framedSize(headerSize);
  // A header this large is refused before anything is written, and failed_ stays clear.
  if (framed > 0xFFFF + 24) return false;
  // The running CRC starts at all ones and is inverted at the end, so empty data gives 0.
  uint32_t unpackedCrc = 0xFFFFFFFF;
  uint64_t rawLeft = e.rawSize;
  uint64_t left = e.packSize;
  std::vector<uint8_t> chunk(kChunk);
  size_t chunkFill = 0, chunkUsed = 0;  // packed bytes ready in chunk

  // The next packed bytes: data from the source, checksummed, and encrypted
  // in whole blocks (the last one padded with zeros).
  auto refill = [&]() -> bool {
    // The source may return fewer bytes than asked, so reading loops until a 0 return. For
    // example, 70001 raw bytes give a 65536-byte chunk, then 4465 bytes padded to 4480.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, rawLeft));
    size_t got = 0;
    while (got < want) {
      size_t n = e.source(chunk.data() + got, want - got);
      if (n == 0) break;
      got += n;
    }
    if (got < want) return false;  // the source ended early
    rawLeft -= got;
    // The data CRC covers the raw bytes, before padding and encryption.
    if (e.crcFromData) unpackedCrc = crc32Update(unpackedCrc, chunk.data(), got);
    size_t fill = got;
    if (e.encrypt) {
      size_t padded = (got + 15) & ~size_t(15);
      std::fill(chunk.begin() + got, chunk.begin() + padded, 0);
      encryptor.encrypt(chunk.data(), padded);
      fill = padded;
    }
    chunkFill = fill;
    chunkUsed = 0;
    return true;
  };

  bool first = true;
  // A do-while, so an entry with no data still gets one header.
  do {
    uint64_t part = left;
    if (options_.volumeSize != 0) {
      // Room for data behind this header, keeping space for the end block.
      auto room = [&](bool& fits) -> uint64_t {
        // The room check counts this header and a framed end block, so closeVolume always fits.
        // For example, with volumeSize 1000, position_ 900, a 60-byte header and a 20-byte end
        // block, 20 data bytes fit.
        uint64_t used = position_ + framed + framedSize(kBlockHeaderSize);
        fits = used <= options_.volumeSize;
        return fits ? options_.volumeSize - used : 0;
      };
      bool fits = false;
      uint64_t available = room(fits);
      // A zero-length entry may end exactly at the limit. A fresh volume already holds its
      // signature and main header, so the room is computed again.
      if (!fits || (left > 0 && available == 0)) {
        if (!closeVolume(false) || !openVolume()) return false;
        available = room(fits);
        if (!fits || (left > 0 && available == 0)) {
          failed_ = true;  // the volume size cannot hold one header and a byte
          return false;
        }
      }
      part = std::min<uint64_t>(left, available);
    }
    uint16_t partFlags = 0;
    if (!first) partFlags |= EntrySplitBefore;
    if (part < left) partFlags |= EntrySplitAfter;

    const uint64_t headerPos = position_;
    // The placeholder has CRC 0 and, when framed, the same length as the final header.
    std::vector<uint8_t> placeholder = frameHeader(e.header(partFlags, part, 0));
    if (!writeBytes(placeholder.data(), placeholder.size())) return false;
    uint32_t partCrc = 0xFFFFFFFF;
    for (uint64_t todo = part; todo > 0;) {
      if (chunkUsed == chunkFill && !refill()) {
        failed_ = true;
        return false;
      }
      // partCrc covers the packed bytes as written, encrypted when the entry is.
      size_t n = static_cast<size_t>(std::min<uint64_t>(todo, chunkFill - chunkUsed));
      partCrc = crc32Update(partCrc, chunk.data() + chunkUsed, n);
      if (!writeBytes(chunk.data() + chunkUsed, n)) return false;
      chunkUsed += n;
      todo -= n;
    }
    left -= part;
    // e.crc is set before the last part's header is built, so that header carries it.
    if (left == 0 && e.crcFromData) e.crc = ~unpackedCrc;
    // A part that continues in the next volume carries the CRC of its own
    // packed bytes; the last part carries the entry's data CRC.
    uint32_t crcField = (partFlags & EntrySplitAfter) ? ~partCrc : e.crc;
    std::vector<uint8_t> final = frameHeader(e.header(partFlags, part, crcField));
    // This write bypasses writeBytes so position_ stays at the end of the data, and the file is
    // seeked back there.
    if (seekFile(file_, headerPos) != 0 || std::fwrite(final.data(), 1, final.size(), file_) != final.size() ||
        seekFile(file_, position_) != 0) {
      failed_ = true;
      return false;
    }
    first = false;
  } while (left > 0);
  return true;
}

namespace {

bool fillCommon(const EntryInfo& info, NameField& name, uint32_t& dosTime,
                std::vector<uint8_t>& extTime, uint16_t& flags) {
  // Separators become backslashes, as buildNameField expects; the DOS time always comes from the
  // modification time.
  std::string stored = info.name;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  if (!buildNameField(stored, info.nameEncoding, name)) return false;
  dosTime = dosTimeOf(info.modifyTime);
  if (info.extendedTime) {
    extTime = extendedTimeArea(info);
    flags |= EntryExtTime;
  }
  return true;
}

// Reads packed bytes held in memory, front to back.
DataSource memorySource(const PackedData& packed) {
  // The pointer and size are copied, and the offset is mutable. The bytes must stay valid until
  // addEntry returns; at the end the source returns 0.
  return [data = packed.data, size = packed.size, offset = uint64_t(0)](uint8_t* buffer,
                                                                       size_t count) mutable {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return n;
  };
}

}  // namespace

bool ArchiveWriter::addStoredService(const char* name, const std::vector<uint8_t>& serviceData,
                                     uint32_t attributes, const std::vector<uint8_t>& data) {
  Entry e;
  e.type = BlockService;
  // The name is stored as raw bytes with no NameField conversion, so the wide-name flag is never
  // set.
  e.name.bytes.assign(name, name + std::strlen(name));
  e.serviceData = serviceData;
  e.attributes = attributes;
  e.method = MethodStored;
  e.unpackVersion = 20;
  e.unpackSize = e.rawSize = data.size();
  e.crcFromData = true;
  size_t offset = 0;
  // This lambda refers to data and offset, which is valid because addEntry uses it up before
  // returning.
  e.source = [&](uint8_t* buffer, size_t size) {
    size_t n = std::min(size, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, n);
    offset += n;
    return n;
  };
  return addEntry(e);
}

bool ArchiveWriter::setComment(const std::vector<uint8_t>& text, bool utf16) {
  if (entriesStarted_) return false;
  bool ok = addStoredService("CMT", {}, utf16 ? 1 : 0, text);
  // Resetting keeps the comment from counting as an entry, so addService still needs a real entry
  // first.
  entriesStarted_ = false;
  return ok;
}

bool ArchiveWriter::addService(const char* name, const std::vector<uint8_t>& serviceData,
                               const std::vector<uint8_t>& data) {
  return entriesStarted_ && addStoredService(name, serviceData, 0, data);
}

bool ArchiveWriter::setPackedComment(const PackedData& packed, bool utf16) {
  if (entriesStarted_) return false;
  Entry e;
  e.type = BlockService;
  e.name.bytes = {'C', 'M', 'T'};
  e.attributes = utf16 ? 1 : 0;
  // The comment comes already packed, so its CRC is taken from packed rather than computed.
  e.method = packed.method;
  e.unpackVersion = packed.unpackVersion;
  e.unpackSize = packed.unpackSize;
  e.crc = packed.crc;
  e.rawSize = packed.size;
  e.source = memorySource(packed);
  bool ok = addEntry(e);
  entriesStarted_ = false;
  return ok;
}

bool ArchiveWriter::addFolder(const EntryInfo& info) {
  Entry e;
  if (!fillCommon(info, e.name, e.dosTime, e.extTime, e.flags)) return false;
  e.flags |= EntryDirectory;
  e.hostOs = info.hostOs;
  // An attributes value of exactly 0x20 is stored as 0x10; any other value is kept.
  e.attributes = info.attributes == 0x20 ? 0x10 : info.attributes;
  e.method = MethodStored;
  e.unpackVersion = 20;
  e.crc = 0;
  // With rawSize 0 the folder gets one header and no data.
  e.source = [](uint8_t*, size_t) { return size_t(0); };
  return addEntry(e);
}

bool ArchiveWriter::addFile(const EntryInfo& info, const uint8_t* data, size_t size) {
  size_t offset = 0;
  // The lambda refers to data and offset, which is valid because it is used only during this call.
  return addFile(info, size, [&](uint8_t* buffer, size_t want) {
    size_t n = std::min(want, size - offset);
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return n;
  });
}

bool ArchiveWriter::addFile(const EntryInfo& info, uint64_t size, const DataSource& source) {
  Entry e;
  if (!fillCommon(info, e.name, e.dosTime, e.extTime, e.flags)) return false;
  e.hostOs = info.hostOs;
  e.attributes = info.attributes;
  e.method = MethodStored;
  // Version 29 is used with encryption because addEntry refuses encrypted entries below 29.
  e.unpackVersion = info.encrypt ? 29 : 20;
  e.unpackSize = e.rawSize = size;
  e.crcFromData = true;
  e.encrypt = info.encrypt;
  if (info.encrypt && info.useSalt) {
    e.flags |= EntrySalt;
    if (info.salt.size() == kSaltSize) std::memcpy(e.salt, info.salt.data(), kSaltSize);
    else randomBytes(e.salt, kSaltSize);
  }
  e.source = source;
  return addEntry(e);
}

bool ArchiveWriter::addPacked(const EntryInfo& info, const PackedData& packed) {
  return addPacked(info, packed, DataSource());
}

bool ArchiveWriter::addPacked(const EntryInfo& info, const PackedData& packed, const DataSource& source) {
  Entry e;
  if (!fillCommon(info, e.name, e.dosTime, e.extTime, e.flags)) return false;
  // Only the low 3 bits of windowCode reach the flags.
  e.flags |= static_cast<uint16_t>((info.windowCode & 7) << EntryWindowShift);
  if (packed.solid) e.flags |= EntrySolid;
  e.hostOs = info.hostOs;
  e.attributes = info.attributes;
  e.method = packed.method;
  e.unpackVersion = packed.unpackVersion;
  e.unpackSize = packed.unpackSize;
  e.unstated = packed.unstatedSize;
  e.crc = packed.crc;
  e.rawSize = packed.size;
  e.encrypt = info.encrypt;
  if (info.encrypt && info.useSalt) {
    e.flags |= EntrySalt;
    if (info.salt.size() == kSaltSize) std::memcpy(e.salt, info.salt.data(), kSaltSize);
    else randomBytes(e.salt, kSaltSize);
  }
  if (source) {
    e.source = source;
    return addEntry(e);
  }
  // Without a caller's source, the packed bytes are read from memory.
  e.source = memorySource(packed);
  return addEntry(e);
}

// This is false when no volume is open. Otherwise it closes the last volume without the
// next-volume flag, and any earlier failure still makes the result false.
bool ArchiveWriter::finish() {
  if (file_ == nullptr) return false;
  bool ok = closeVolume(true);
  return ok && !failed_;
}

}  // namespace bix
