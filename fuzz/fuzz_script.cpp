// Attack surface: the setup script (the archive comment): the lexer, the
// field and block readers, the command-line splitting, the Delete-mask check
// and the interpreter in all eight passes, with every system and dialog
// operation stubbed by a recorder; then the HTML view's text rules on the
// welcome and licence texts the script gave.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/setup_script.h"
#include "htmlview/html_text.h"
#include "fuzz/fuzz_support.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace {

struct Recorder {
  size_t calls = 0;
  size_t bytes = 0;
  uint32_t answers = 0;  // bit k: the answer of the k-th question
  int questions = 0;
  void note(const char* text) {
    calls++;
    if (text != nullptr) bytes += std::strlen(text);  // reads the whole text
  }
};

// Writes a value of exactly the given capacity's worth (a full buffer).
void fill(char* out, size_t size, const char* value) {
  size_t length = std::min(std::strlen(value), size - 1);
  std::memcpy(out, value, length);
  out[length] = 0;
}

bix::ScriptHost recorderHost(Recorder& r) {
  bix::ScriptHost host;
  host.context = &r;
  host.expandEnvironment = [](void* c, const char* text, char* out, size_t outSize) {
    // %L% expands to a long value, %E% to nothing; others stay as they are.
    static_cast<Recorder*>(c)->note(text);
    std::string result;
    for (const char* p = text; *p != 0; p++) {
      if (p[0] == '%' && (p[1] == 'L' || p[1] == 'E') && p[2] == '%') {
        if (p[1] == 'L') result += std::string(700, 'x');
        p += 2;
      } else {
        result += *p;
      }
    }
    if (result.size() + 1 > outSize) return false;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return true;
  };
  host.setWindowTitle = [](void* c, const char* t) { static_cast<Recorder*>(c)->note(t); };
  host.setDestination = [](void* c, const char* t) { static_cast<Recorder*>(c)->note(t); };
  host.addDestinationChoice = [](void* c, const char* t) { static_cast<Recorder*>(c)->note(t); };
  host.programFilesFolder = [](void* c, char* out) {
    fill(out, bix::PathSize, "C:\\Program Files");
    return true;
  };
  host.lookupSavedDestination = [](void* c, char* path) {
    static_cast<Recorder*>(c)->note(path);
    // A remembered destination that fills the whole buffer.
    if (path[0] == 'L') fill(path, bix::PathSize, std::string(2000, 'D').c_str());
  };
  host.askQuestion = [](void* c, const char* q, const char* t) {
    Recorder& r = *static_cast<Recorder*>(c);
    r.note(q);
    r.note(t);
    return ((r.answers >> (r.questions++ & 31)) & 1) != 0;
  };
  host.endDialog = [](void* c, int) { static_cast<Recorder*>(c)->note(nullptr); };
  host.createTempFolder = [](void* c, char* out) {
    fill(out, bix::PathSize, "C:\\Temp\\BixSFX1");
    return true;
  };
  host.runProgram = [](void* c, char* commandLine, bool) {
    static_cast<Recorder*>(c)->note(commandLine);
    bix::ProgramLaunch launch = bix::splitCommandLine(commandLine);
    static_cast<Recorder*>(c)->note(launch.file);
    static_cast<Recorder*>(c)->note(launch.parameters);
  };
  host.deleteMatching = [](void* c, const char* mask) {
    static_cast<Recorder*>(c)->note(mask);
    bix::isMaskInsideFolder(mask);
  };
  host.specialFolderPath = [](void* c, int, char* out) {
    fill(out, bix::PathSize, std::string(1000, 'S').c_str());
    return true;
  };
  host.createLink = [](void* c, const char* target, const char* link, const char* description, const char* arguments,
                       const char* icon) {
    Recorder& r = *static_cast<Recorder*>(c);
    r.note(target);
    r.note(link);
    r.note(description);
    r.note(arguments);
    r.note(icon);
    return true;
  };
  host.folderChanged = [](void* c, const char* folder) { static_cast<Recorder*>(c)->note(folder); };
  return host;
}

// What the HTML view does with a dialog text: the browser document (ANSI and
// UTF-8) and the plain-text fallback of the edit control.
void showText(const char* text) {
  bix::GrowableArray<uint8_t> document;
  bix::buildDocumentBytes(text, false, document);
  bix::GrowableArray<uint8_t> utf8Document;
  bix::buildDocumentBytes(text, true, utf8Document);
  std::string html = text;
  if (!bix::hasClosingTag(text)) {
    std::vector<char> converted(6 * html.size() + 256);
    const size_t length = bix::plainToHtml(text, converted.data(), converted.size());
    // The view sizes the buffer so that nothing is ever cut.
    if (length + 1 >= converted.size()) std::abort();
    html.assign(converted.data(), length);
  }
  bix::release(bix::htmlToPlain(html.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::installQuietFrontEnd();
  if (size < 4) return 0;
  Recorder recorder;
  recorder.answers = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  std::string script(reinterpret_cast<const char*>(data) + 4, size - 4);  // cut at a zero byte, as a comment is
  const bix::ScriptHost host = recorderHost(recorder);

  bix::SfxSettings settings;
  std::memset(&settings, 0, sizeof settings);
  static const bix::ScriptPass kPasses[] = {
      bix::ScriptPass::OnLoad,         bix::ScriptPass::OnDialogInit,    bix::ScriptPass::OnLicence,
      bix::ScriptPass::OnLicenceAccepted, bix::ScriptPass::OnInstall,    bix::ScriptPass::OnBeforeExtract,
      bix::ScriptPass::OnAfterExtract, bix::ScriptPass::OnExit};
  for (bix::ScriptPass pass : kPasses) bix::runScript(host, settings, script.c_str(), pass);
  if (settings.htmlText != nullptr) showText(settings.htmlText);
  if (settings.licenceText != nullptr) showText(settings.licenceText);
  bix::release(settings.htmlText);
  bix::release(settings.licenceText);

  // The lexer pieces on their own, with the host and without.
  const char* cursor = script.c_str();
  static bix::ScriptLine line;
  while (bix::readScriptLine(&cursor, line, (size & 1) ? &host : nullptr)) {
    char field[64];
    for (const char* f = line.value; f != nullptr;) f = bix::splitField(f, field, sizeof field);
    char commandLine[bix::CommandLineSize];
    fill(commandLine, sizeof commandLine, line.value);
    bix::appendCommandTail(commandLine, line.name);
    bix::splitCommandLine(commandLine);
    bix::isMaskInsideFolder(line.value);
    bix::isTempFolderName(line.value);
    char valueName[bix::PathSize];
    if (std::strlen(line.value) < bix::PathSize) bix::savedValueName(line.value, valueName);
  }
  static char block[bix::ScriptBlockSize];
  if (bix::readBlock(script.c_str(), block) >= bix::ScriptBlockSize) std::abort();
  return 0;
}
