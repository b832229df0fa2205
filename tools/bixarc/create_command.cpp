// create: walks the given paths and writes an archive (optionally solid,
// encrypted, split into volumes, or behind the self-extractor module).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/stream_encoder.h"
#include "pack/work_pool.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/frontend.h"
#include "platform/terminal.h"
#include "tools/bixarc/cli_names.h"
#include "tools/bixarc/commands.h"
#include "tools/bixarc/outcome.h"
#include "tools/bixarc/patterns.h"
#include "tools/bixarc/sfx_manifest.h"
#include "tools/bixarc/terminal_front_end.h"

namespace bixarc {

namespace {

namespace fs = std::filesystem;

// Files up to this size are read whole and packed in memory; larger ones
// are read and packed a piece at a time, their packed data kept in a
// temporary file, so that no file is ever held whole in memory beyond it.
constexpr uint64_t kWholeLimit = 64u << 20;
constexpr size_t kPieceSize = 4u << 20;

struct Item {
  fs::path source;
  std::string name;  // stored name, UTF-8, '/' separators
  bool folder = false;
};

void fail(const std::string& text) { printLine("error: " + text); }

// Ctrl+C: the writer's destructor removes what was written aside.
int stopped() {
  fail("Stopped: nothing was written");
  return bix::ExitUserBreak;
}

std::string utf8Of(const fs::path& path) {
#ifdef _WIN32
  std::u16string wide = path.u16string();
  return wideToUtf8(reinterpret_cast<const bix::wchar16*>(wide.c_str()));
#else
  return path.string();
#endif
}

// Why an input cannot go into the archive, found before anything is
// written; each is reported with its exit code.
struct Refusal {
  std::string text;
  int code;
};

const char* specialKind(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::not_found: return "a broken link";
    default: return "not a regular file";
  }
}

// A link whose target folder holds the link itself would be walked forever.
bool linksToItsOwnFolder(const fs::path& link) {
  std::error_code error;
  fs::path target = fs::canonical(link, error);
  if (error) return false;
  fs::path parent = fs::canonical(link.parent_path(), error);
  if (error) return false;
  auto mismatch = std::mismatch(target.begin(), target.end(), parent.begin(), parent.end());
  return mismatch.first == target.end();
}

// What Windows cannot hold in a name part, or the extractor's names (which
// it joins to the destination itself, so a whole path may be longer).
constexpr size_t kMaxStoredName = 1023;  // UTF-16 units
constexpr size_t kMaxNamePart = 255;

std::string nameProblem(const std::string& name) {
  bool valid = true;
  std::u16string wide = bix::utf8ToUtf16(name, &valid);
  if (!valid) return "the name is not valid UTF-8";
  if (wide.size() > kMaxStoredName)
    return "the name is " + std::to_string(wide.size()) + " characters long; the extractor holds " +
           std::to_string(kMaxStoredName);
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (bix::utf8ToUtf16(part, &valid).size() > kMaxNamePart)
      return "a part of the name is longer than " + std::to_string(kMaxNamePart) + " characters";
    for (char c : part) {
      if (static_cast<unsigned char>(c) < 0x20) return "the name holds a control character";
      if (std::strchr("\\:*?\"<>|", c) != nullptr)
        return std::string("the name holds '") + c + "', which Windows does not allow in names";
    }
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
      return "a part of the name ends in a dot or a space, which Windows drops";
    std::string device = part.substr(0, part.find('.'));
    for (char& c : device) c = char(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4",
                                           "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* reserved : kDevices)
      if (device == reserved) return "\"" + part + "\" is a device name on Windows";
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

// The entry's own name as listed in the folder. On Windows a listed name
// may not join the folder's path: "a:b" reads as a drive-relative path and
// replaces it, "a\b" reads as two names (Wine lists the host's names so).
std::string ownName(const fs::path& path, const fs::path& folder) {
  std::string text = utf8Of(path), prefix = utf8Of(folder / "");
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// Windows' classic limit of a whole path; longer ones cannot be opened (a
// listing of such a folder may even show another folder's entries).
constexpr size_t kMaxWindowsPath = 259;

size_t windowsPathLength(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  return fs::absolute(path, error).wstring().size();
#else
  (void)path;
  return 0;
#endif
}

// Walks the given paths (links followed, to files and folders alike) into
// the entries to store, sorted within each path. Inputs that are not stored
// are reported as warnings; inputs that cannot be read become refusals.
void collect(const std::vector<std::string>& paths, PatternSet& excludes, std::vector<Item>& items,
             std::vector<Refusal>& refusals) {
  for (const std::string& argument : paths) {
    fs::path root(argument);
    std::error_code error;
    fs::file_status status = fs::status(root, error);
    if (error || !fs::exists(status)) {
      refusals.push_back({"Cannot open " + argument + ": no such file or folder", bix::ExitOpen});
      continue;
    }
    // "DIR/." (and "." or a root) stores the folder's contents without the
    // folder itself; "DIR" and "DIR/" store the folder under its name.
    fs::path base = root.lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    std::string baseName = utf8Of(base.filename());
    if (root.filename() == "." || baseName == "." || baseName == "..") baseName.clear();
    if (!baseName.empty() && excludes.matches(baseName)) continue;
    if (!fs::is_directory(status)) {
      if (fs::is_regular_file(status)) {
        items.push_back({root, baseName, false});
      } else {
        std::fprintf(stderr, "warning: not stored (%s): %s\n", specialKind(status.type()), argument.c_str());
        note(Situation::NotStored);
      }
      continue;
    }
    if (!baseName.empty()) items.push_back({root, baseName, true});
    std::vector<Item> inside;
    std::vector<Item> folders;  // the folders being walked, by depth
    auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const fs::path& path = it->path();
      const Item parent = it.depth() == 0 ? Item{root, baseName, true} : folders[size_t(it.depth() - 1)];
      std::string own = ownName(path, parent.source);
      std::string name = parent.name.empty() ? own : parent.name + "/" + own;
      if (excludes.matches(name)) {
        it.disable_recursion_pending();
        continue;
      }
      if (size_t length = windowsPathLength(path); length > kMaxWindowsPath) {
        refusals.push_back({"Cannot store " + name + ": the path is " + std::to_string(length) +
                                " characters long; Windows holds " + std::to_string(kMaxWindowsPath), bix::ExitFatal});
        it.disable_recursion_pending();
        continue;
      }
      std::error_code kindError;
      fs::file_status target = fs::status(path, kindError);
      if (fs::is_directory(target)) {
        if (it->is_symlink(kindError) && linksToItsOwnFolder(path)) {
          it.disable_recursion_pending();
          std::fprintf(stderr, "warning: not stored (a link to a folder that holds it): %s\n", utf8Of(path).c_str());
          note(Situation::NotStored);
          continue;
        }
        inside.push_back({path, name, true});
        folders.resize(size_t(it.depth() + 1));
        folders.back() = {path, name, true};
      } else if (fs::is_regular_file(target)) {
        inside.push_back({path, name, false});
      } else if (std::string problem = nameProblem(name); !problem.empty()) {
        // Windows cannot open a name it does not allow (a drive share
        // may still list one): the name, not the kind, is the reason.
        refusals.push_back({"Cannot store " + name + ": " + problem, bix::ExitFatal});
      } else {
        std::fprintf(stderr, "warning: not stored (%s): %s\n", specialKind(target.type()), utf8Of(path).c_str());
        note(Situation::NotStored);
      }
    }
    if (error)
      refusals.push_back({"Cannot read the folder " + utf8Of(it == fs::recursive_directory_iterator() ? root : it->path()) +
                              ": " + error.message(), bix::ExitOpen});
    std::sort(inside.begin(), inside.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    items.insert(items.end(), inside.begin(), inside.end());
  }
}

bool readable(const Item& item) {
  if (item.folder) {
    std::error_code error;
    fs::directory_iterator probe(item.source, error);
    return !error;
  }
  std::ifstream in(item.source, std::ios::binary);
  return static_cast<bool>(in);
}

// Every entry checked before anything is written: names the archive or
// Windows cannot hold, two inputs under one name (Windows folds case),
// unreadable files.
void checkItems(const std::vector<Item>& items, std::vector<Refusal>& refusals) {
  std::map<std::string, const Item*> byName;
  for (const Item& item : items) {
    std::string problem = nameProblem(item.name);
    if (!problem.empty()) refusals.push_back({"Cannot store " + utf8Of(item.source) + ": " + problem, bix::ExitFatal});
    std::string folded = item.name;
    for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto [at, added] = byName.insert({folded, &item});
    if (!added)
      refusals.push_back({"Two inputs would be stored as " + item.name + ": " + utf8Of(at->second->source) +
                              " and " + utf8Of(item.source), bix::ExitFatal});
    if (!readable(item)) refusals.push_back({"Cannot open " + utf8Of(item.source) + ": it cannot be read", bix::ExitOpen});
  }
}

// Time (local, with its 100 ns fraction) and attributes through the
// platform's own lookup, the same code that sets them on extraction.
bool describe(const Item& item, bix::EntryInfo& info) {
  std::string utf8 = utf8Of(item.source);
  char narrow[bix::PathSize];
  bix::wchar16 wide[bix::PathSize];
#ifdef _WIN32
  if (!toCoreName(item.source.string(), narrow, wide)) return false;
#else
  if (!toCoreName(utf8, narrow, wide)) return false;
#endif
  bix::FindData found;
  if (!bix::findFile(narrow, wide, found)) return false;
  info.name = item.name;
  info.nameEncoding = bix::NameEncoding::Auto;
  info.hostOs = 2;
  info.attributes = found.attributes & (bix::FileAttrReadOnly | bix::FileAttrHidden | bix::FileAttrSystem |
                                        bix::FileAttrFolder | bix::FileAttrArchive);
  if (item.folder)
    info.attributes |= bix::FileAttrFolder;
  else if (info.attributes == 0)
    info.attributes = bix::FileAttrArchive;
  info.modifyTime = found.modifyTime;
  info.extendedTime = true;
  return true;
}

bix::PackMethod methodOf(const std::string& name) {
  return name == "lz" ? bix::PackMethod::Lz : name == "ppmd" ? bix::PackMethod::Ppmd : bix::PackMethod::Auto;
}

// Packed data of one entry: in memory, or in a temporary file once it grows.
// (The file is made in the system's temporary folder by name: the C
// library's tmpfile() uses the drive's root folder on some Windows versions.)
class PackedSink {
 public:
  ~PackedSink() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::error_code error;
    fs::remove(path_, error);
  }
  std::vector<uint8_t> bytes;
  // Moves what is in memory to the temporary file (created on first use).
  bool spill() {
    if (file_ == nullptr && !open()) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
    size_ += bytes.size();
    bytes.clear();
    return true;
  }
  bool inFile() const { return file_ != nullptr; }
  uint64_t size() const { return size_ + bytes.size(); }
  bool rewind() { return std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0; }
  size_t read(uint8_t* buffer, size_t want) { return std::fread(buffer, 1, want, file_); }

 private:
  bool open() {
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) return false;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
      path_ = folder / ("bixarc-" + std::to_string(random()) + ".tmp");
      if (fs::exists(path_, error)) continue;
#ifdef _WIN32
      file_ = _wfopen(path_.wstring().c_str(), L"w+b");
#else
      file_ = std::fopen(path_.c_str(), "w+b");
#endif
    }
    return file_ != nullptr;
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

bool readWhole(const fs::path& path, uint64_t size, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  data.resize(static_cast<size_t>(size));
  return in && (size == 0 || in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size))) &&
         uint64_t(in.gcount()) == size;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The machine field of a Windows program's PE header (0x14C for x86,
// 0x8664 for x86-64); 0 when the file is no PE program.
unsigned peMachine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t header[64];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'M' || header[1] != 'Z') return 0;
  uint32_t peOffset = header[60] | header[61] << 8 | header[62] << 16 | uint32_t(header[63]) << 24;
  uint8_t signature[6];
  if (!in.seekg(peOffset) || !in.read(reinterpret_cast<char*>(signature), sizeof signature)) return 0;
  if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) return 0;
  return signature[4] | signature[5] << 8;
}

// The module of the given flavour ("win32" or "win64"): where an install
// puts it (share/bixarc/FLAVOUR beside bin/), then in the build tree (beside
// this program or in the flavour's build folder next to its own), then under
// BIXARC_MODULE_DIR; empty when there is none. searched lists every place
// looked at.
std::string findModule(const std::string& flavour, std::vector<std::string>& searched) {
  const unsigned machine = flavour == "win64" ? 0x8664 : 0x14C;
  char self[bix::PathSize];
  std::vector<fs::path> candidates;
  if (bix::ownExecutablePath(self, sizeof self)) {
    fs::path folder = fs::path(self).parent_path();
    candidates.push_back((folder / ".." / "share" / "bixarc" / flavour / "bixsfx.exe").lexically_normal());
    candidates.push_back(folder / "bixsfx.exe");
    candidates.push_back((folder / ".." / flavour / "bixsfx.exe").lexically_normal());
  }
  const char* moduleDir = std::getenv("BIXARC_MODULE_DIR");
  if (moduleDir && *moduleDir) candidates.push_back(fs::path(moduleDir) / flavour / "bixsfx.exe");
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && peMachine(candidate) == machine) return candidate.string();
    searched.push_back(candidate.string());
  }
  if (!moduleDir || !*moduleDir)
    searched.push_back("BIXARC_MODULE_DIR/" + flavour + "/bixsfx.exe (BIXARC_MODULE_DIR is not set)");
  return std::string();
}

// The comment file is UTF-8: plain ASCII is stored as it is, anything else
// as UTF-16 so that every character survives.
std::vector<uint8_t> commentBytes(const std::vector<uint8_t>& utf8, bool& utf16) {
  utf16 = false;
  for (uint8_t c : utf8)
    if (c >= 0x80) utf16 = true;
  if (!utf16) return utf8;
  bool valid = true;
  std::u16string wide = bix::utf8ToUtf16(std::string(utf8.begin(), utf8.end()), &valid);
  std::vector<uint8_t> bytes;
  for (char16_t unit : wide) {
    bytes.push_back(uint8_t(unit & 0xFF));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// A name for the files being written, unique to this run.
std::string temporarySuffix() {
  std::random_device random;
  return ".bixarc-" + std::to_string(random()) + ".tmp";
}

// The final name of each volume written: zero-padded part numbers as wide
// as the set needs; a self-extractor's first volume is the program.
std::vector<std::string> finalVolumeNames(const CreateSettings& settings, size_t count) {
  if (settings.volumeSize == 0) return {settings.archive};
  std::vector<std::string> names;
  size_t digits = std::to_string(count).size();
  for (size_t i = 0; i < count; i++)
    names.push_back(bix::ArchiveWriter::volumeName(settings.archive, i, settings.newVolumeNaming, digits));
  if (settings.sfx) names[0] = fs::path(names[0]).replace_extension(".exe").string();
  return names;
}

bool copyToStandardOutput(const std::string& path) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ifstream in(fs::path(path), std::ios::binary);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    size_t got = size_t(in.gcount());
    if (got != 0 && std::fwrite(buffer.data(), 1, got, stdout) != got) return false;
  }
  return std::fflush(stdout) == 0 && in.eof();
}

// Ends the packing at Ctrl+C: the thread that runs the command watches the
// stop state (set by the signal handler) and raises the flag that the
// other threads watch.
struct PackControl {
  std::atomic<bool> cancel{false};
  std::thread::id mainThread = std::this_thread::get_id();
  bool stopping() {
    if (!cancel && std::this_thread::get_id() == mainThread && bix::stopState() != bix::StopState::None) cancel = true;
    return cancel;
  }
};

// One entry on its way into the archive: what describes it and, for a
// file to pack, its packed data, packed on the pool or in order (solid).
struct EntryJob {
  explicit EntryJob(const Item& entry) : item(entry) {}
  const Item& item;
  bix::EntryInfo info;
  uint64_t size = 0;
  bool pack = false;  // packed (else a folder, an empty file, or stored)
  bool solidContinue = false;
  // Results: the packed data, the CRC register, and the file when it was
  // read whole (stored from memory should packing not shrink it).
  PackedSink packed;
  uint32_t crc = 0xFFFFFFFF;
  std::vector<uint8_t> whole;
  int code = bix::ExitSuccess;
  std::string message;
  bix::WorkPool::Group done;

  void fail(int exitCode, const std::string& text) {
    code = exitCode;
    message = text;
  }

  // Packs the file with the encoder. A file up to kWholeLimit is read at
  // once, a larger one a piece at a time; either way it is packed a piece
  // at a time, so that Ctrl+C and the progress bar are seen within a piece.
  void packWith(bix::StreamEncoder& stream, bool solid, uint64_t bytesToCome, std::atomic<uint64_t>& progress,
                PackControl& control) {
    solidContinue = solid;
    stream.beginEntry(solid, bytesToCome);
    std::vector<uint8_t> buffer;
    std::ifstream in;
    if (size <= kWholeLimit) {
      if (!readWhole(item.source, size, whole)) return fail(bix::ExitFatal, "Read error in the file " + utf8Of(item.source));
    } else {
      in.open(item.source, std::ios::binary);
      buffer.resize(kPieceSize);
    }
    uint64_t done = 0;
    while (done < size) {
      if (control.stopping()) return fail(bix::ExitUserBreak, std::string());
      size_t want = size_t(std::min<uint64_t>(kPieceSize, size - done));
      const uint8_t* piece = whole.data() + done;
      if (whole.empty()) {
        in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(want));
        if (uint64_t(in.gcount()) != want) break;
        piece = buffer.data();
      }
      crc = bix::crc32Update(crc, piece, want);
      stream.addPiece(piece, want, packed.bytes);
      done += want;
      progress += want;
      if (packed.bytes.size() >= kPieceSize && !packed.spill()) return fail(bix::ExitWrite, "Cannot write a temporary file");
    }
    if (done != size) return fail(bix::ExitFatal, "Read error in the file " + utf8Of(item.source));
    stream.endEntry(packed.bytes);
    if (packed.inFile() && (!packed.spill() || !packed.rewind())) return fail(bix::ExitWrite, "Cannot write a temporary file");
  }
};

// The encoders of a non-solid archive's entries, one per entry being packed
// at a time. A non-solid entry is packed alike by any encoder.
struct EncoderShelf {
  explicit EncoderShelf(const bix::StreamSettings& base) : settings(base) {}
  bix::StreamSettings settings;
  std::mutex mutex;
  std::vector<std::unique_ptr<bix::StreamEncoder>> idle;

  std::unique_ptr<bix::StreamEncoder> take() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        std::unique_ptr<bix::StreamEncoder> encoder = std::move(idle.back());
        idle.pop_back();
        return encoder;
      }
    }
    return std::unique_ptr<bix::StreamEncoder>(new bix::StreamEncoder(settings));
  }
  void give(std::unique_ptr<bix::StreamEncoder> encoder) {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(encoder));
  }
};

}  // namespace

// Everything the archive needs is read and checked first; the archive is
// then written beside its final name and renamed into place only once it
// is complete, so a failure leaves what was there before untouched.
int createArchive(const CreateSettings& settings) {
  const bool toStandardOutput = settings.archive == "-";
  if (toStandardOutput && bix::isTerminal(bix::StandardStream::Output)) {
    fail("standard output is a terminal: give the archive a file name");
    return bix::ExitFatal;
  }
  if (settings.sfx && !toStandardOutput && fs::path(settings.archive).extension() != ".exe" &&
      fs::path(settings.archive).extension() != ".EXE")
    std::fprintf(stderr, "warning: %s is a program: Windows runs it only under a name ending in .exe\n",
                 settings.archive.c_str());
  bix::WriterOptions options;
  options.solid = settings.solid;
  options.volumeSize = settings.volumeSize;
  options.newVolumeNaming = settings.newVolumeNaming;
  options.password = settings.password;
  options.encryptHeaders = settings.encryptHeaders;
  options.temporarySuffix = temporarySuffix();
  std::vector<uint8_t> comment;
  std::string script;  // the comment as written: a self-extractor's setup script
  bool commentUtf16 = false;
  if (!settings.commentFile.empty()) {
    std::vector<uint8_t> text;
    if (!readFileBytes(settings.commentFile, text)) {
      fail("Cannot open " + settings.commentFile);
      return bix::ExitOpen;
    }
    script.assign(text.begin(), text.end());
    comment = commentBytes(text, commentUtf16);
  }
  std::string elevationLine;  // said once the self-extractor is made
  bool windowsProgram = false;  // the module is one: the result gets its checksum
  if (settings.sfx) {
    // --sfx alone makes the 32-bit module's self-extractor; --sfx=win64 the
    // 64-bit one's; anything else names the module file.
    const std::string& wanted = settings.sfxModule;
    const bool byFlavour = wanted.empty() || wanted == "win32" || wanted == "win64";
    const std::string flavour = wanted.empty() ? "win32" : wanted;
    std::vector<std::string> searched;
    std::string module = byFlavour ? findModule(flavour, searched) : wanted;
    if (module.empty()) {
      std::string places;
      for (const std::string& place : searched) places += "\n  " + place;
      fail("Cannot find the " + flavour + " self-extractor module bixsfx.exe; looked for it at:" + places +
           "\n(give it with --sfx=MODULE)");
      return bix::ExitOpen;
    }
    if (!readFileBytes(module, options.prefix)) {
      fail("Cannot open the self-extractor module " + module);
      return bix::ExitOpen;
    }
    // The execution level: the author's, or the one the script needs. A
    // module that cannot state one is refused only when one was asked for;
    // a prefix that is no Windows program has neither level nor checksum.
    ElevationChoice elevation{settings.elevation, "as --elevation asks"};
    if (elevation.level.empty()) elevation = chooseElevation(script);
    std::string problem = "it is no Windows program";
    windowsProgram = isWindowsProgram(options.prefix);
    if (windowsProgram && setExecutionLevel(options.prefix, elevation.level, problem)) {
      elevationLine = "Execution level: " + elevation.level + " (" + elevation.reason + ")";
    } else if (!settings.elevation.empty()) {
      fail("Cannot set the execution level in " + module + ": " + problem);
      return bix::ExitFatal;
    } else if (windowsProgram) {
      std::fprintf(stderr, "warning: %s: %s; the execution level is the module's own\n", module.c_str(),
                   problem.c_str());
    }
    if (!settings.messagesFile.empty()) {
      std::vector<uint8_t> messages;
      if (!readFileBytes(settings.messagesFile, messages)) {
        fail("Cannot open " + settings.messagesFile);
        return bix::ExitOpen;
      }
      options.prefix.insert(options.prefix.end(), messages.begin(), messages.end());
    }
    if (options.prefix.size() > size_t(bix::kMaxArchiveOffset)) {
      fail("The self-extractor module and message block take " + std::to_string(options.prefix.size()) +
           " bytes; the module finds its archive only within the first " +
           std::to_string(bix::kMaxArchiveOffset) + " bytes");
      return bix::ExitFatal;
    }
  }

  std::vector<Item> items;
  std::vector<Refusal> refusals;
  PatternSet excludes(settings.excludes);
  collect(settings.paths, excludes, items, refusals);
  checkItems(items, refusals);
  if (!refusals.empty()) {
    int code = bix::ExitSuccess;
    for (const Refusal& refusal : refusals) {
      fail(refusal.text);
      code = std::max(code, refusal.code);
    }
    std::fprintf(stderr, "Nothing was written.\n");
    return code;
  }

  std::string target = settings.archive;
  if (toStandardOutput) {
    std::error_code error;
    target = (fs::temp_directory_path(error) / ("bixarc-stdout" + options.temporarySuffix + ".bix")).string();
  }
  bix::ArchiveWriter writer(options);
  if (!writer.create(target)) {
    fail("Cannot create " + settings.archive);
    return bix::ExitCreate;
  }
  if (!comment.empty() && !writer.setComment(comment, commentUtf16)) {
    fail("Cannot write the comment");
    return bix::ExitCreate;
  }

  bix::StreamSettings streamSettings;
  streamSettings.level = std::min(std::max(settings.level, 1), 5);
  streamSettings.method = methodOf(settings.method);
  uint64_t bytesLeft = 0;  // solid: unpacked bytes the stream will still see
  for (const Item& item : items) {
    std::error_code error;
    if (!item.folder) bytesLeft += fs::file_size(item.source, error);
  }
  const uint64_t bytesIn = bytesLeft;
  uint64_t bytesRead = 0;                // of bytesIn, entries written, for the progress bar
  std::atomic<uint64_t> bytesPacking{0};  // of bytesIn, packed so far of the entries not yet written
  PackControl control;
  const bool encrypt = !settings.password.empty();

  // The entries in order; those to pack are packed ahead on the pool (a
  // non-solid archive), each by an encoder of its own, and written in order.
  std::deque<std::unique_ptr<EntryJob>> jobs;
  EncoderShelf shelf(streamSettings);
  const int threads = settings.threads > 0 ? settings.threads : bix::WorkPool::hardwareThreads();
  bix::WorkPool pool(threads);
  streamSettings.pool = &pool;
  shelf.settings.pool = &pool;
  // A solid archive is one stream, packed in order (its encoder uses the
  // pool within the stream).
  bix::StreamEncoder stream(streamSettings);
  bool streamStarted = false;

  // At most this many entries and bytes of input wait or are packed ahead
  // of the one being written (one entry whatever its size).
  const size_t maxAhead = threads > 1 ? size_t(32 * threads) : 1;
  const uint64_t maxAheadBytes = 4 * kWholeLimit;
  uint64_t bytesAhead = 0;
  std::atomic<uint64_t> bytesQueued{0};  // of the entries submitted and not yet begun
  size_t submitted = 0;
  auto submitNext = [&]() {
    const Item& item = items[submitted++];
    std::unique_ptr<EntryJob> job(new EntryJob(item));
    if (!describe(item, job->info)) {
      job->fail(bix::ExitOpen, "Cannot open " + utf8Of(item.source));
    } else if (!item.folder) {
      std::error_code error;
      job->size = fs::file_size(item.source, error);
      if (error) job->fail(bix::ExitOpen, "Cannot open " + utf8Of(item.source));
    }
    job->info.encrypt = encrypt;
    job->pack = !item.folder && job->code == bix::ExitSuccess && job->size != 0 && settings.level != 0;
    if (job->pack && !settings.solid) {
      bytesAhead += job->size;
      bytesQueued += job->size;
      EntryJob* raw = job.get();
      pool.submit(
          raw->done,
          [raw, &shelf, &bytesPacking, &bytesQueued, &pool, &control] {
            uint64_t behind = bytesQueued -= raw->size;
            if (control.stopping()) return raw->fail(bix::ExitUserBreak, std::string());
            std::unique_ptr<bix::StreamEncoder> encoder = shelf.take();
            // Entries side by side keep the threads busy at no cost; the
            // threads work within an entry (which costs some CPU time for
            // the match tree) only when it outweighs what waits behind it.
            encoder->setPool(raw->size > behind ? &pool : nullptr);
            raw->packWith(*encoder, false, raw->size, bytesPacking, control);
            encoder->finishWork();
            shelf.give(std::move(encoder));
          },
          bix::WorkPool::Priority::Later);
    }
    jobs.push_back(std::move(job));
  };
  // Ctrl+C: the tasks still queued see the flag and end at once.
  auto stop = [&]() {
    control.cancel = true;
    return stopped();
  };

  while (!jobs.empty() || submitted < items.size()) {
    while (submitted < items.size() && (jobs.empty() || (jobs.size() < maxAhead && bytesAhead < maxAheadBytes)))
      submitNext();
    EntryJob& job = *jobs.front();
    if (bix::stopState() != bix::StopState::None) return stop();
    if (job.pack && settings.solid) {
      const bool solidContinue = streamStarted;
      job.packWith(stream, solidContinue, bytesLeft, bytesPacking, control);
      if (job.code == bix::ExitSuccess) {
        streamStarted = true;
        bytesLeft -= std::min(bytesLeft, job.size);
      }
    }
    while (!pool.waitFor(job.done, std::chrono::milliseconds(100))) {
      showProgress(bytesIn, bytesRead + bytesPacking);
      if (bix::stopState() != bix::StopState::None) return stop();
    }
    if (bix::stopState() != bix::StopState::None || job.code == bix::ExitUserBreak) return stop();
    if (job.code != bix::ExitSuccess) {
      fail(job.message);
      control.cancel = true;
      return job.code;
    }
    if (settings.verbose) printLine("Adding " + job.item.name + (job.item.folder ? "/" : ""));
    bool ok;
    const bix::EntryInfo& info = job.info;
    const Item& item = job.item;
    uint64_t size = job.size;
    auto storeFromFile = [&]() {
      // Stored straight from the file, a piece at a time.
      std::ifstream in(item.source, std::ios::binary);
      if (!in) return false;
      return writer.addFile(info, size, [&in](uint8_t* buffer, size_t want) {
        in.read(reinterpret_cast<char*>(buffer), std::streamsize(want));
        return static_cast<size_t>(in.gcount());
      });
    };
    if (item.folder) {
      ok = writer.addFolder(info);
    } else if (!job.pack) {
      std::vector<uint8_t> none;
      ok = size == 0 ? writer.addFile(info, none.data(), 0) : storeFromFile();
    } else if (!settings.solid && job.packed.size() >= size) {
      // A solid stream must keep every entry it coded; a lone entry that
      // does not shrink is stored.
      ok = job.whole.empty() ? storeFromFile() : writer.addFile(info, job.whole.data(), job.whole.size());
    } else {
      bix::PackedData p;
      p.data = job.packed.bytes.data();
      p.size = job.packed.size();
      p.unpackSize = size;
      p.crc = job.crc ^ 0xFFFFFFFF;
      p.method = static_cast<uint8_t>(0x30 + streamSettings.level);
      p.unpackVersion = 29;
      p.solid = job.solidContinue;
      PackedSink& packed = job.packed;
      if (packed.inFile())
        ok = writer.addPacked(info, p, [&packed](uint8_t* buffer, size_t want) { return packed.read(buffer, want); });
      else
        ok = writer.addPacked(info, p);
    }
    if (!ok) {
      control.cancel = true;
      fail("Cannot add " + item.name + " to " + settings.archive +
           (settings.volumeSize != 0 ? ": does a volume of " + std::to_string(settings.volumeSize) +
                                           " bytes hold its header?"
                                     : std::string()));
      return bix::ExitCreate;
    }
    if (job.pack) {
      bytesPacking -= size;
      if (!settings.solid) bytesAhead -= size;
    }
    bytesRead += size;
    showProgress(bytesIn, bytesRead + bytesPacking);
    jobs.pop_front();
  }
  if (!writer.finish()) {
    fail("Write error in the file " + settings.archive);
    return bix::ExitWrite;
  }
  // The checksum covers the whole program file, the archive behind the
  // module included, so it is written last.
  if (windowsProgram && !writePeChecksum(writer.volumes().front())) {
    fail("Write error in the file " + finalVolumeNames(settings, writer.volumes().size()).front());
    return bix::ExitWrite;
  }
  if (toStandardOutput) {
    if (!copyToStandardOutput(writer.volumes().front())) {
      fail("Write error on standard output");
      return bix::ExitWrite;
    }
    return finalExitCode(bix::ExitSuccess);
  }
  finishProgress(true);
  if (!settings.quiet && !elevationLine.empty()) printLine(elevationLine);
  std::vector<std::string> finals = finalVolumeNames(settings, writer.volumes().size());
  uint64_t bytesOut = 0;
  for (size_t i = 0; i < finals.size(); i++) {
    std::error_code error;
    fs::rename(fs::path(writer.volumes()[i]), fs::path(finals[i]), error);
    if (error) {
      fail("Cannot create " + finals[i] + ": " + error.message());
      return bix::ExitCreate;
    }
    uint64_t size = fs::file_size(fs::path(finals[i]), error);
    bytesOut += size;
    if (!settings.quiet) printLine("Created " + finals[i] + " (" + counted(size, "byte", "bytes") + ")");
  }
  int code = finalExitCode(bix::ExitSuccess);
  if (code == bix::ExitSuccess) printSummary("Stored", {items.size(), bytesIn, bytesOut}, true);
  return code;
}

}  // namespace bixarc
