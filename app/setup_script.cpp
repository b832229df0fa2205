#include "app/setup_script.h"

#include "platform/filesystem.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace bix {

namespace {

// Copies one line from p into out (at most outSize - 1 bytes, the rest of a
// longer line is dropped) and returns the position behind the line end. A
// line ends at LF or at CR; the LF of a CR LF pair is taken with its CR. (A
// lone CR does not swallow the next character: scripts with CR-only line ends
// keep the first character of every line.)
const char* copyLine(const char* p, char* out, size_t outSize) {
  size_t length = 0;
  while (*p != 0 && *p != '\r' && *p != '\n') {
    if (length + 1 < outSize) out[length++] = *p;
    ++p;
  }
  out[length] = 0;
  if (*p == '\r') {
    ++p;
    if (*p == '\n') ++p;
  } else if (*p == '\n') {
    ++p;
  }
  return p;
}

// Appends text to the terminated buffer of size bytes, cutting it to fit.
void appendLimited(char* buffer, size_t size, const char* text) {
  size_t used = textLength(buffer);
  if (used + 1 < size) copyTextLimited(buffer + used, text, size - used);
}

bool isBlank(char c) { return c == ' '; }
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Script values that name files, handed to the file services in the wide
// form, which every backend takes (the 9x family converts it back exactly).
bool valueExists(const SfxSettings& settings, const char* value) {
  wchar16 wide[PathSize];
  textToWide(settings.utf8Text, value, wide, PathSize);
  return fileExists(nullptr, wide);
}

// The full path of a value, in place (PathSize bytes); unchanged when it
// cannot be had in the text's form.
void makeValueFull(const SfxSettings& settings, char* value) {
  wchar16 wide[PathSize];
  textToWide(settings.utf8Text, value, wide, PathSize);
  getFullPath(wide, wide);
  char full[PathSize];
  if (wideToText(settings.utf8Text, wide, full, sizeof full)) copyText(value, full);
}

void makeValueParentFolders(const SfxSettings& settings, const char* value) {
  wchar16 wide[PathSize];
  textToWide(settings.utf8Text, value, wide, PathSize);
  makeParentFolders(nullptr, wide, true);
}

// ---------------------------------------------------------------------------
// Keywords, in the order in which they are tested.

enum class Keyword {
  None,
  Delete,
  Text,
  Title,
  Path,
  Silent,
  Overwrite,
  Setup,
  TempMode,
  License,
  Presetup,
  ExtSign,
  Shortcut,
  SavePath,
};

struct KeywordName {
  const char* name;
  Keyword keyword;
};

const KeywordName keywordNames[] = {
    {"Delete", Keyword::Delete},     {"Text", Keyword::Text},         {"Title", Keyword::Title},
    {"Path", Keyword::Path},         {"Silent", Keyword::Silent},     {"Overwrite", Keyword::Overwrite},
    {"Setup", Keyword::Setup},       {"TempMode", Keyword::TempMode}, {"License", Keyword::License},
    {"Presetup", Keyword::Presetup}, {"ExtSign", Keyword::ExtSign},   {"Shortcut", Keyword::Shortcut},
    {"SavePath", Keyword::SavePath},
};

// The whole name must equal a keyword; "Path " (with a blank) is no command.
Keyword findKeyword(const char* name) {
  for (const KeywordName& entry : keywordNames)
    if (compareNoCase(name, entry.name) == 0) return entry.keyword;
  return Keyword::None;
}

// ---------------------------------------------------------------------------
// The commands.

// One run of the script: the host, the settings and the line being executed.
struct ScriptRun {
  const ScriptHost& host;
  SfxSettings& settings;
  ScriptPass pass;
  const ScriptLine& line;
  const char* afterLine;  // the script text behind the command's line
  // The text behind the last License line of this run: only that block is
  // kept, so it is read once, when the run ends.
  const char*& licenceBlock;
};

// The value's fields F1..F6 (index 0..5).
struct Fields {
  char text[6][ScriptLineSize];
};

void splitFields(const char* value, Fields& fields) {
  const char* cursor = value;
  for (auto& field : fields.text) cursor = splitField(cursor, field, sizeof field);
}

// readBlock into capacity bytes (at least 1): the block is cut to fit.
size_t readBlockInto(const char* cursor, char* block, size_t capacity);

// A heap copy of the block that follows the command line (at most capacity
// bytes with its terminator), or null when no memory was left (the caller
// then ends the process).
char* readBlockCopy(const char* cursor, size_t& length, size_t capacity = ScriptBlockSize) {
  char* block = static_cast<char*>(allocate(capacity));
  if (block == nullptr) outOfMemory();
  length = readBlockInto(cursor, block, capacity);
  return block;
}

// The start dialog's text is cut at this length. The lines of a Text block
// are read again as commands, so a block of "Text" lines would otherwise add
// the rest of the block once per line: a 64 KB comment could demand
// gigabytes and minutes. One full block and some one-line texts fit.
constexpr size_t kMaxHtmlText = ScriptBlockSize + 4096;

void commandText(const ScriptRun& run) {
  char*& text = run.settings.htmlText;
  size_t oldLength = text != nullptr ? textLength(text) : 0;
  const size_t separator = text != nullptr ? 4 : 0;
  // Full: nothing more is added (nor read).
  if (oldLength + separator >= kMaxHtmlText) return;
  const size_t room = kMaxHtmlText - oldLength - separator;
  size_t addedLength = 0;
  char* block = nullptr;
  const char* added = run.line.value;
  if (run.line.hasEquals) {
    addedLength = textLength(added);
    if (addedLength > room) addedLength = room;
  } else {
    // The block read stops where the text is full.
    block = readBlockCopy(run.afterLine, addedLength, room + 1 < ScriptBlockSize ? room + 1 : ScriptBlockSize);
    added = block;
  }
  // Several Text commands form one text joined by "<br>"; an empty one still
  // adds the separator.
  char* grown = static_cast<char*>(reallocate(text, oldLength + addedLength + 5));
  if (grown == nullptr) outOfMemory();
  if (text == nullptr) {
    grown[0] = 0;
  } else {
    copyText(grown + oldLength, "<br>");
    oldLength += 4;
  }
  copyBytes(grown + oldLength, added, addedLength);
  grown[oldLength + addedLength] = 0;
  text = grown;
  release(block);
}

void commandPath(const ScriptRun& run) {
  const ScriptHost& host = run.host;
  const char* value = run.line.value;
  if (*value == '"') ++value;
  char path[PathSize];
  if (value[0] == '.' && value[1] == '\\') {
    copyTextLimited(path, value + 2, sizeof path);
  } else if (value[0] == '\\' || (value[0] != 0 && value[1] == ':')) {
    copyTextLimited(path, value, sizeof path);
  } else {
    path[0] = 0;
    if (host.programFilesFolder != nullptr && host.programFilesFolder(host.context, path) && path[0] != 0) {
      if (*pointToLastChar(path) != '\\') appendLimited(path, sizeof path, "\\");
    } else {
      path[0] = 0;
    }
    appendLimited(path, sizeof path, value);
  }
  size_t length = textLength(path);
  if (length > 0 && path[length - 1] == '"') path[length - 1] = 0;

  SfxSettings& settings = run.settings;
  copyTextLimited(settings.defaultPath, path, sizeof settings.defaultPath);
  if (settings.savePath && host.lookupSavedDestination != nullptr) host.lookupSavedDestination(host.context, path);
  if (host.setDestination != nullptr) host.setDestination(host.context, path);
  if (host.addDestinationChoice != nullptr) {
    host.addDestinationChoice(host.context, settings.defaultPath);
    if (equalText(path, settings.defaultPath) != 0) host.addDestinationChoice(host.context, path);
  }
}

void commandSilent(const ScriptRun& run) {
  SfxSettings& settings = run.settings;
  if (settings.silentMode == 1) return;  // hidden mode, also from -s, stays
  char first = run.line.value[0];
  settings.silentMode = isDecimalDigit(first) ? first - '0' : 2;
}

void commandOverwrite(const ScriptRun& run) {
  SfxSettings& settings = run.settings;
  switch (run.line.value[0]) {
    case 0:
    case '1':
      settings.overwriteAll = 1;
      settings.skipExisting = 0;
      break;
    case '0':
      settings.overwriteAll = 0;
      settings.skipExisting = 0;
      break;
    case '2':
      settings.skipExisting = 1;
      settings.overwriteAll = 0;
      break;
    default:
      break;
  }
}

// The question's "\n" becomes a line break and "\\" one backslash.
void unescapeQuestion(char* text) {
  char* out = text;
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

void commandTempMode(const ScriptRun& run) {
  SfxSettings& settings = run.settings;
  const ScriptHost& host = run.host;
  if (run.pass == ScriptPass::OnLoad) {
    if (settings.silentMode == 0) settings.silentMode = 2;
    settings.tempMode = true;
    return;
  }
  // OnLicenceAccepted. The folder is created here, by this program, and never
  // one that existed before: the setup program is later started from it, so
  // a folder planted by someone else must not be used. Without a folder the
  // destination stays empty and Install reports it as not accessible.
  char folder[PathSize];
  folder[0] = 0;
  if (host.createTempFolder == nullptr || !host.createTempFolder(host.context, folder)) folder[0] = 0;
  if (host.setDestination != nullptr) host.setDestination(host.context, folder);

  const char* value = run.line.value;
  if (value[0] == 0 || settings.silentFromCommandLine) return;
  char question[ScriptLineSize];
  char title[ScriptLineSize];
  question[0] = title[0] = 0;
  const char* at = findByte(value, '@');
  if (findByte(value, ',') == nullptr && at != nullptr) {
    size_t length = size_t(at - value);
    copyBytes(question, value, length);
    question[length] = 0;
    copyText(title, at + 1);
  }
  if (title[0] == 0) {
    Fields fields;
    splitFields(value, fields);
    copyText(question, fields.text[0]);
    copyText(title, fields.text[1]);
  }
  unescapeQuestion(question);
  bool yes = host.askQuestion != nullptr && host.askQuestion(host.context, question, title);
  if (!yes) {
    settings.tempDeclined = true;
    setStopState(StopState::Break);
    if (host.endDialog != nullptr) host.endDialog(host.context, 1);
  }
}

void commandLicense(const ScriptRun& run) {
  const ScriptHost& host = run.host;
  if (run.line.value[0] != 0 && host.setWindowTitle != nullptr) host.setWindowTitle(host.context, run.line.value);
  run.licenceBlock = run.afterLine;
}

void keepLicenceText(SfxSettings& settings, const char* afterLine) {
  size_t length = 0;
  char* block = readBlockCopy(afterLine, length);
  // Keep only what the text needs of the block buffer.
  char* text = static_cast<char*>(reallocate(block, length + 1));
  if (text == nullptr) text = block;
  release(settings.licenceText);
  settings.licenceText = text;
}

void commandRun(const ScriptRun& run, bool isPresetup) {
  if (run.host.runProgram == nullptr) return;
  char commandLine[CommandLineSize];
  copyTextLimited(commandLine, run.line.value, sizeof commandLine);
  run.host.runProgram(run.host.context, commandLine, isPresetup);
}

// Target and arguments of a Shortcut's F2 (see the rules inline). target gets
// PathSize bytes, arguments ScriptLineSize bytes.
void splitShortcutTarget(const SfxSettings& settings, const char* text, char* target, char* arguments) {
  target[0] = arguments[0] = 0;
  if (text[0] == '"') {
    // The closing quote is searched from the second character after the
    // opening one, so the target is never empty.
    const char* close = text[1] != 0 ? findCharMb(text + 2, '"') : nullptr;
    if (close == nullptr) {
      copyTextLimited(target, text + 1, PathSize);
    } else {
      size_t length = size_t(close - (text + 1));
      if (length >= PathSize) length = PathSize - 1;
      copyBytes(target, text + 1, length);
      target[length] = 0;
      copyTextLimited(arguments, close + 1, ScriptLineSize);
    }
    return;
  }
  if (valueExists(settings, text)) {
    copyTextLimited(target, text, PathSize);
    return;
  }
  // Every blank and slash is a candidate end of the file name; the last one
  // before which an existing file is named wins.
  const char* split = nullptr;
  char candidate[PathSize];
  for (const char* p = text; *p != 0; p = nextChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    size_t length = size_t(p - text);
    if (length >= PathSize) break;
    copyBytes(candidate, text, length);
    candidate[length] = 0;
    if (valueExists(settings, candidate)) split = p;
  }
  if (split == nullptr) {
    copyTextLimited(target, text, PathSize);
    return;
  }
  size_t length = size_t(split - text);
  copyBytes(target, text, length);
  target[length] = 0;
  const char* rest = split;
  if (*rest == ' ') {
    while (*rest == ' ') ++rest;
  }
  copyTextLimited(arguments, rest, ScriptLineSize);
}

void commandShortcut(const ScriptRun& run) {
  const ScriptHost& host = run.host;
  Fields fields;
  splitFields(run.line.value, fields);
  const char* location = fields.text[0];
  const char* targetText = fields.text[1];
  const char* subfolder = fields.text[2];
  const char* description = fields.text[3];
  const char* linkName = fields.text[4];
  const char* iconFile = fields.text[5];

  // The location folder. Without it no link is made: an empty folder would
  // put the link at the root of the current drive.
  char folder[PathSize];
  folder[0] = 0;
  if (host.specialFolderPath == nullptr || !host.specialFolderPath(host.context, shortcutFolderId(location[0]), folder) ||
      folder[0] == 0)
    return;
  if (*pointToLastChar(folder) != '\\') appendLimited(folder, sizeof folder, "\\");
  if (subfolder[0] != 0) {
    appendLimited(folder, sizeof folder, subfolder);
    appendLimited(folder, sizeof folder, "\\");
  }

  char target[PathSize];
  char arguments[ScriptLineSize];
  splitShortcutTarget(run.settings, targetText, target, arguments);

  // The link's name: F5, or the name part of F2 as written. A quoted F2
  // gives the name of its target, since the text behind the closing quote
  // would put a quote into the file name.
  const char* nameSource = linkName[0] != 0 ? linkName : (targetText[0] == '"' ? target : targetText);
  char linkPath[PathSize];
  copyText(linkPath, folder);
  appendLimited(linkPath, sizeof linkPath, pointToName(nameSource));
  if (!compareExtension(linkPath, "lnk")) appendLimited(linkPath, sizeof linkPath, ".lnk");

  makeValueFull(run.settings, target);
  makeValueParentFolders(run.settings, linkPath);
  if (host.createLink != nullptr)
    host.createLink(host.context, target, linkPath, description, arguments[0] != 0 ? arguments : nullptr,
                    iconFile[0] != 0 ? iconFile : nullptr);
  if (host.folderChanged != nullptr) host.folderChanged(host.context, folder);
}

// Executes one command line in the given pass. Silent and Overwrite act in
// every pass, ExtSign in none; the others in their own pass only.
void execute(const ScriptRun& run, Keyword keyword) {
  ScriptPass pass = run.pass;
  const ScriptHost& host = run.host;
  switch (keyword) {
    case Keyword::Delete:
      if (pass == ScriptPass::OnBeforeExtract && host.deleteMatching != nullptr)
        host.deleteMatching(host.context, run.line.value);
      break;
    case Keyword::Text:
      if (pass == ScriptPass::OnDialogInit) commandText(run);
      break;
    case Keyword::Title:
      if (pass == ScriptPass::OnDialogInit && host.setWindowTitle != nullptr)
        host.setWindowTitle(host.context, run.line.value);
      break;
    case Keyword::Path:
      if (pass == ScriptPass::OnDialogInit) commandPath(run);
      break;
    case Keyword::Silent:
      commandSilent(run);
      break;
    case Keyword::Overwrite:
      commandOverwrite(run);
      break;
    case Keyword::Setup:
      if (pass == ScriptPass::OnExit) commandRun(run, false);
      break;
    case Keyword::TempMode:
      if (pass == ScriptPass::OnLoad || pass == ScriptPass::OnLicenceAccepted) commandTempMode(run);
      break;
    case Keyword::License:
      if (pass == ScriptPass::OnLicence) commandLicense(run);
      break;
    case Keyword::Presetup:
      if (pass == ScriptPass::OnInstall) commandRun(run, true);
      break;
    case Keyword::Shortcut:
      if (pass == ScriptPass::OnAfterExtract) commandShortcut(run);
      break;
    case Keyword::SavePath:
      if (pass == ScriptPass::OnLoad) run.settings.savePath = true;
      break;
    case Keyword::ExtSign:
    case Keyword::None:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The lexer.

bool readScriptLine(const char** cursor, ScriptLine& line, const ScriptHost* host) {
  const char* p = *cursor;
  if (p == nullptr || *p == 0) return false;
  *cursor = copyLine(p, line.name, sizeof line.name);

  char* equals = findByte(line.name, '=');
  line.hasEquals = equals != nullptr;
  line.value[0] = 0;
  if (equals == nullptr) return true;
  *equals = 0;
  const char* rawValue = equals + 1;
  if (host == nullptr || host->expandEnvironment == nullptr ||
      !host->expandEnvironment(host->context, rawValue, line.value, sizeof line.value))
    copyTextLimited(line.value, rawValue, sizeof line.value);
  return true;
}

const char* splitField(const char* cursor, char* field, size_t fieldSize) {
  field[0] = 0;
  if (cursor == nullptr || *cursor == 0) return nullptr;
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 < fieldSize) field[length++] = c;
  };
  const char* p = cursor;
  // Two quotes that are the whole field: an empty quoted field.
  if (p[0] == '"' && p[1] == '"' && (p[2] == ',' || p[2] == 0)) p += 2;
  bool quoted = false;
  while (*p != 0) {
    char c = *p;
    if (c == '"') {
      if (p[1] == '"') {  // two quotes: one literal quote
        put('"');
        p += 2;
        continue;
      }
      if (quoted) {
        quoted = false;
      } else if (findByte(p + 1, '"') != nullptr) {
        quoted = true;  // only a quote with a later partner opens a section
      } else {
        put('"');
      }
      ++p;
      continue;
    }
    if (c == ',' && !quoted) {
      ++p;
      while (isBlankOrTab(*p)) ++p;
      field[length] = 0;
      return p;
    }
    put(c);
    ++p;
  }
  field[length] = 0;
  return p;
}

size_t readBlock(const char* cursor, char* block) { return readBlockInto(cursor, block, ScriptBlockSize); }

namespace {

size_t readBlockInto(const char* cursor, char* block, size_t capacity) {
  size_t length = 0;
  block[0] = 0;
  if (cursor == nullptr) return 0;
  char line[ScriptLineSize + 2];  // room for the CR LF
  const char* p = cursor;
  while (*p != 0) {
    p = copyLine(p, line, ScriptLineSize);
    if (line[0] == '{' && length == 0) continue;
    if (line[0] == '}') break;
    size_t lineLength = textLength(line);
    while (lineLength > 0 && isBlank(line[lineLength - 1])) --lineLength;
    line[lineLength++] = '\r';
    line[lineLength++] = '\n';
    // The block is cut at its limit, the terminator always fits.
    size_t room = capacity - 1 - length;
    if (lineLength > room) lineLength = room;
    copyBytes(block + length, line, lineLength);
    length += lineLength;
    block[length] = 0;
    if (length == capacity - 1) break;
  }
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------
// The interpreter.

void runScript(const ScriptHost& host, SfxSettings& settings, const char* scriptText, ScriptPass pass) {
  if (scriptText == nullptr) return;
  // UTF-8 text is stepped byte by byte: a lead byte of a double-byte ANSI
  // code page could otherwise take a separator behind a UTF-8 character.
  LeadByteTable& table = leadBytes();
  const uint8_t doubleByte = table.doubleByte;
  if (settings.utf8Text) table.doubleByte = 0;
  // The line is large; one per run, on the heap.
  ScriptLine* line = static_cast<ScriptLine*>(allocate(sizeof(ScriptLine)));
  if (line == nullptr) outOfMemory();
  const char* cursor = scriptText;
  const char* licenceBlock = nullptr;
  // The lines of a block are read again as command lines: a keyword line
  // inside a Text block acts like any other.
  while (readScriptLine(&cursor, *line, &host)) {
    Keyword keyword = findKeyword(line->name);
    if (keyword == Keyword::None) continue;
    ScriptRun run{host, settings, pass, *line, cursor, licenceBlock};
    execute(run, keyword);
  }
  release(line);
  if (licenceBlock != nullptr) keepLicenceText(settings, licenceBlock);
  table.doubleByte = doubleByte;
}

// ---------------------------------------------------------------------------
// Command preparation.

void appendCommandTail(char* commandLine, const char* tail) {
  if (tail == nullptr || tail[0] == 0) return;
  size_t used = textLength(commandLine);
  if (tail[0] != ' ' && used + 1 < CommandLineSize) {
    commandLine[used++] = ' ';
    commandLine[used] = 0;
  }
  copyTextLimited(commandLine + used, tail, CommandLineSize - used);
}

ProgramLaunch splitCommandLine(char* commandLine) {
  ProgramLaunch launch{commandLine[0] == '"' ? commandLine + 1 : commandLine, nullptr, nullptr};
  for (char* p = commandLine; *p != 0; ++p) {
    if (*p == '"') {
      char* close = findByte(p + 1, '"');
      if (close == nullptr) break;
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      launch.parameters = p + 1;
      break;
    }
    if (p[1] == '/') {
      // A slash right after a character starts the parameters without
      // ending the file name.
      launch.parameters = p + 1;
      break;
    }
  }
  if (compareExtension(launch.file, "inf")) launch.verb = "Install";
  return launch;
}

void savedValueName(const char* defaultPath, char* out) {
  copyTextLimited(out, defaultPath, PathSize);
  for (char* p = out; *p != 0; p = nextChar(p))
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

bool isMaskInsideFolder(const char* mask) {
  if (mask[0] == 0 || isPathSeparator(mask[0])) return false;
  if (findByte(mask, ':') != nullptr) return false;
  const char* p = mask;
  while (*p != 0) {
    const char* start = p;
    while (*p != 0 && !isPathSeparator(*p)) p = nextChar(p);
    const bool singleDot = p - start == 1 && start[0] == '.';
    if (!singleDot && isDotComponent(start, p)) return false;
    if (*p != 0) ++p;
  }
  return true;
}

int shortcutFolderId(char letter) {
  switch (toUpperAnsi(letter)) {
    case 'P':
      return 2;   // programs menu
    case 'S':
      return 11;  // start menu
    case 'T':
      return 7;   // startup folder
    default:
      return 16;  // desktop
  }
}

bool isTempFolderName(const char* path) {
  char folder[PathSize];
  copyTextLimited(folder, path, sizeof folder);
  size_t length = textLength(folder);
  while (length > 0 && isPathSeparator(folder[length - 1])) folder[--length] = 0;
  const char* name = pointToName(folder);
  return compareNoCaseN(name, TempFolderPrefix, sizeof TempFolderPrefix - 1) == 0 &&
         textLength(name) >= sizeof TempFolderPrefix - 1;
}

void textToWide(bool utf8, const char* text, wchar16* out, size_t count) {
  if (count == 0) return;
  if (utf8) {
    utf8ToWide(text, out, count);
  } else if (!narrowToWide(text, out, count)) {
    out[0] = 0;
  }
}

bool wideToText(bool utf8, const wchar16* wide, char* out, size_t size) {
  if (!utf8) return wideToNarrow(wide, out, size);
  if (size == 0) return false;
  if (wideToUtf8(wide, out, size)) return true;
  out[0] = 0;
  return false;
}

}  // namespace bix
