#include "tools/bixarc/sfx_manifest.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/setup_script.h"
#include "platform/memory.h"

namespace bixarc {

namespace {

const char* const kLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// ---------------------------------------------------------------------------
// The script, as the module reads it.

bool equalNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The variables that name system folders, as a 32-bit or 64-bit program
// sees them. Other variables that a destination names are in practice the
// user's or the machine's data folders: absolute paths outside the system
// folders, which is what they expand to here.
const char* systemFolderOf(const std::string& name) {
  static const struct {
    const char* name;
    const char* folder;
  } kFolders[] = {
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ProgramW6432", "C:\\Program Files"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"},
      {"CommonProgramW6432", "C:\\Program Files\\Common Files"},
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"SystemDrive", "C:"},
  };
  for (const auto& entry : kFolders)
    if (equalNoCase(name, entry.name)) return entry.folder;
  return nullptr;
}

struct ScriptFacts {
  std::string destination;  // empty: the current folder
  bool runsSetup = false;
  bool runsPresetup = false;
};

bool expandSystemFolders(void*, const char* text, char* out, size_t outSize) {
  std::string result;
  for (const char* p = text; *p != 0;) {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (close != nullptr && close > p + 1) {
      const std::string name(p + 1, close);
      const char* folder = systemFolderOf(name);
      result += folder != nullptr ? folder : "C:\\Data\\" + name;
      p = close + 1;
    } else {
      result += *p++;
    }
  }
  if (result.size() >= outSize) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

bool programFilesFolder(void*, char* out) {
  std::strcpy(out, "C:\\Program Files");
  return true;
}

void noteDestination(void* context, const char* path) { static_cast<ScriptFacts*>(context)->destination = path; }

void noteProgram(void* context, char* commandLine, bool isPresetup) {
  if (commandLine[std::strspn(commandLine, " \t")] == 0) return;
  ScriptFacts& facts = *static_cast<ScriptFacts*>(context);
  (isPresetup ? facts.runsPresetup : facts.runsSetup) = true;
}

// The user goes on past a question (a declined one ends the run anyway).
bool answerYes(void*, const char*, const char*) { return true; }

// The passes that decide the destination, in the module's order (a
// temporary folder replaces a Path), then those that start programs.
ScriptFacts readScript(const std::string& script) {
  ScriptFacts facts;
  bix::ScriptHost host;
  host.context = &facts;
  host.expandEnvironment = expandSystemFolders;
  host.programFilesFolder = programFilesFolder;
  host.setDestination = noteDestination;
  host.askQuestion = answerYes;
  host.runProgram = noteProgram;
  bix::SfxSettings settings = {};
  for (bix::ScriptPass pass : {bix::ScriptPass::OnLoad, bix::ScriptPass::OnDialogInit,
                               bix::ScriptPass::OnLicenceAccepted, bix::ScriptPass::OnInstall,
                               bix::ScriptPass::OnExit})
    bix::runScript(host, settings, script.c_str(), pass);
  bix::release(settings.htmlText);
  bix::release(settings.licenceText);
  return facts;
}

// ---------------------------------------------------------------------------
// The program file.

uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

struct PeLayout {
  size_t checksumOffset = 0;
  size_t sectionTable = 0;
  unsigned sectionCount = 0;
  uint32_t resourceRva = 0;
};

// The header fields needed here, every offset checked against the bytes.
bool readLayout(const std::vector<uint8_t>& b, PeLayout& layout) {
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return false;
  const size_t pe = get32(b, 60);
  if (pe > b.size() || b.size() - pe < 24 || get32(b, pe) != 0x4550) return false;
  layout.sectionCount = get16(b, pe + 6);
  const size_t optionalSize = get16(b, pe + 20);
  const size_t optional = pe + 24;
  layout.sectionTable = optional + optionalSize;
  if (layout.sectionTable + size_t(layout.sectionCount) * 40 > b.size()) return false;
  const uint32_t magic = get16(b, optional);
  if (magic != 0x10B && magic != 0x20B) return false;
  // The data directories follow the fixed fields, which PE32+ widens.
  const size_t directories = optional + (magic == 0x10B ? 96 : 112);
  const size_t directoryCount = get32(b, directories - 4);
  if (directories > layout.sectionTable || optionalSize < 68) return false;
  layout.checksumOffset = optional + 64;
  const size_t resource = directories + 2 * 8;
  if (directoryCount > 2 && resource + 8 <= layout.sectionTable) layout.resourceRva = get32(b, resource);
  return true;
}

// The file offset of size bytes at rva, inside one section's file data.
bool fileOffsetOf(const std::vector<uint8_t>& b, const PeLayout& layout, uint32_t rva, uint32_t size, size_t& at) {
  for (unsigned i = 0; i < layout.sectionCount; i++) {
    const size_t section = layout.sectionTable + size_t(i) * 40;
    const uint32_t start = get32(b, section + 12), rawSize = get32(b, section + 16), raw = get32(b, section + 20);
    if (rva < start || rva - start >= rawSize || rawSize - (rva - start) < size) continue;
    at = size_t(raw) + (rva - start);
    return at <= b.size() && b.size() - at >= size;
  }
  return false;
}

// The entry with this id in the resource directory at offset directory (of
// the resource section's start, base): what it points to, with the
// subdirectory flag cleared. A zero id takes the first entry.
bool resourceEntry(const std::vector<uint8_t>& b, size_t base, size_t limit, uint32_t directory, uint32_t id,
                   bool wantSubdirectory, uint32_t& target) {
  const size_t at = base + directory;
  if (directory >= limit || limit - directory < 16) return false;
  const size_t count = get16(b, at + 12) + get16(b, at + 14);
  if ((limit - directory - 16) / 8 < count) return false;
  for (size_t i = 0; i < count; i++) {
    const uint32_t name = get32(b, at + 16 + i * 8), offset = get32(b, at + 20 + i * 8);
    if (id != 0 && name != id) continue;
    if (((offset & 0x80000000u) != 0) != wantSubdirectory) return false;
    target = offset & 0x7FFFFFFFu;
    return true;
  }
  return false;
}

// The bytes of the manifest RT_MANIFEST (24) with id 1, any language.
bool findManifest(const std::vector<uint8_t>& b, size_t& at, size_t& size) {
  PeLayout layout;
  size_t base = 0;
  if (!readLayout(b, layout) || layout.resourceRva == 0 || !fileOffsetOf(b, layout, layout.resourceRva, 16, base))
    return false;
  const size_t limit = b.size() - base;
  uint32_t names = 0, languages = 0, data = 0;
  if (!resourceEntry(b, base, limit, 0, 24, true, names) || !resourceEntry(b, base, limit, names, 1, true, languages) ||
      !resourceEntry(b, base, limit, languages, 0, false, data) || data >= limit || limit - data < 16)
    return false;
  const uint32_t rva = get32(b, base + data), length = get32(b, base + data + 4);
  if (!fileOffsetOf(b, layout, rva, length, at)) return false;
  size = length;
  return true;
}

// 16-bit words with end-around carry; a read may end on an odd byte.
class ChecksumSum {
 public:
  void add(const uint8_t* p, size_t n) {
    length_ += n;
    size_t i = 0;
    if (pending_ >= 0 && n > 0) {
      addWord(uint32_t(pending_) | uint32_t(p[0]) << 8);
      pending_ = -1;
      i = 1;
    }
    for (; i + 1 < n; i += 2) addWord(p[i] | uint32_t(p[i + 1]) << 8);
    if (i < n) pending_ = p[i];
  }
  uint32_t result() {
    if (pending_ >= 0) addWord(uint32_t(pending_));
    pending_ = -1;
    return uint32_t(sum_ + length_);
  }

 private:
  void addWord(uint32_t word) {
    sum_ += word;
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }
  uint32_t sum_ = 0;
  int pending_ = -1;
  uint64_t length_ = 0;
};

}  // namespace

bool isWindowsProgram(const std::vector<uint8_t>& bytes) {
  PeLayout layout;
  return readLayout(bytes, layout);
}

bool isExecutionLevel(const std::string& level) {
  for (const char* known : kLevels)
    if (level == known) return true;
  return false;
}

Destination classifyDestination(const std::string& path) {
  // The parts after the root, with "." and ".." resolved as the system
  // resolves them; only a path from a root can lie in a system folder.
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) start = 2;
  if (start >= path.size() || (path[start] != '\\' && path[start] != '/')) return Destination::Elsewhere;
  if (start == 0 && path.size() > 1 && (path[1] == '\\' || path[1] == '/')) return Destination::Elsewhere;  // a share
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = start + 1; i <= path.size(); i++) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') {
      part += path[i];
      continue;
    }
    // The system drops trailing dots and blanks of a name.
    while (!part.empty() && (part.back() == ' ' || part.back() == '.') && part != "." && part != "..") part.pop_back();
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  if (parts.empty()) return Destination::Elsewhere;
  if (equalNoCase(parts[0], "Program Files") || equalNoCase(parts[0], "Program Files (x86)"))
    return Destination::ProgramFiles;
  if (equalNoCase(parts[0], "Windows")) return Destination::WindowsFolder;
  return Destination::Elsewhere;
}

ElevationChoice chooseElevation(const std::string& script) {
  if (script.empty()) return {"asInvoker", "the archive has no setup script"};
  const ScriptFacts facts = readScript(script);
  switch (classifyDestination(facts.destination)) {
    case Destination::ProgramFiles:
      return {"highestAvailable", "the setup script installs into the program files folder"};
    case Destination::WindowsFolder:
      return {"highestAvailable", "the setup script installs into the Windows folder"};
    case Destination::Elsewhere:
      break;
  }
  if (facts.runsPresetup) return {"highestAvailable", "the setup script runs a Presetup program"};
  if (facts.runsSetup) return {"highestAvailable", "the setup script runs a Setup program"};
  return {"asInvoker", "the setup script installs outside the system folders and runs no program"};
}

bool setExecutionLevel(std::vector<uint8_t>& module, const std::string& level, std::string& problem) {
  size_t at = 0, size = 0;
  if (!findManifest(module, at, size)) {
    problem = "the module has no application manifest";
    return false;
  }
  // The slot: level="..." and the blanks behind it, as long as the longest
  // level needs; a blank must still follow it, before the next attribute.
  static const char kElement[] = "<requestedExecutionLevel ";
  static const char kLevel[] = "level=\"";
  const size_t slot = sizeof kLevel - 1 + std::strlen("requireAdministrator") + 1;
  std::string text(module.begin() + long(at), module.begin() + long(at + size));
  size_t start = text.find(kElement);
  if (start != std::string::npos) start = text.find(kLevel, start);
  size_t close = start == std::string::npos ? start : text.find('"', start + sizeof kLevel - 1);
  if (close == std::string::npos || close + 1 > start + slot || text.size() - start <= slot ||
      text.find_first_not_of(' ', close + 1) < start + slot || text[start + slot] != ' ') {
    problem = "the module's manifest has no room to set the execution level";
    return false;
  }
  std::string value = kLevel + level + "\"";
  value.resize(slot, ' ');
  std::memcpy(module.data() + at + start, value.data(), slot);
  return true;
}

bool writePeChecksum(const std::string& path) {
  std::fstream file(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> buffer(1 << 16);
  if (!file.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size())) && !file.eof()) return false;
  buffer.resize(size_t(file.gcount()));
  PeLayout layout;
  if (!readLayout(buffer, layout) || layout.checksumOffset + 4 > buffer.size()) return false;
  std::memset(buffer.data() + layout.checksumOffset, 0, 4);
  ChecksumSum sum;
  sum.add(buffer.data(), buffer.size());
  buffer.resize(1 << 16);
  while (file) {
    file.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
    sum.add(buffer.data(), size_t(file.gcount()));
  }
  if (!file.eof()) return false;
  const uint32_t value = sum.result();
  const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
  file.clear();
  return bool(file.seekp(std::streamoff(layout.checksumOffset)).write(bytes, 4).flush());
}

}  // namespace bixarc
