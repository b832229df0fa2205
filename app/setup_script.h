// The setup script: the archive comment read as a small command language.
//
// The interpreter is portable. Everything it does to the system or to the
// dialogs goes through a ScriptHost, a table of operations that the Windows
// program fills (app/setup_actions.cpp) and tests fill with recorders. The
// results that outlive a run are written into SfxSettings and the stop state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/sfx_settings.h"
#include "platform/strings.h"

namespace bix {

// The moments at which the script runs; the values are fixed.
enum class ScriptPass : int32_t {
  OnDialogInit = 0,       // Text, Title, Path
  OnLicenceAccepted = 1,  // TempMode: folder and question
  OnBeforeExtract = 2,    // Delete
  OnLicence = 3,          // License
  OnExit = 4,             // Setup
  OnInstall = 5,          // Presetup
  OnAfterExtract = 6,     // Shortcut
  OnLoad = 7,             // TempMode flags, SavePath
};

constexpr size_t ScriptLineSize = 4096;      // a line or value with its terminator
constexpr size_t ScriptBlockSize = 65535;    // a block with its terminator
constexpr size_t CommandLineSize = 4096;     // the buffer handed to runProgram

// The system and dialog operations of the interpreter. Every operation gets
// the context; any may be null, which means "nothing happens" (a null query
// answers "no" or "not found").
struct ScriptHost {
  void* context = nullptr;

  // Expands %name% references of text into out (outSize bytes). False when
  // the result does not fit; the value is then used unexpanded.
  bool (*expandEnvironment)(void* context, const char* text, char* out, size_t outSize) = nullptr;

  // Caption of the window the pass acts on: the start dialog (Title) or the
  // licence dialog (License).
  void (*setWindowTitle)(void* context, const char* title) = nullptr;
  // The destination box: its edit text, and one more entry of its list.
  void (*setDestination)(void* context, const char* path) = nullptr;
  void (*addDestinationChoice)(void* context, const char* path) = nullptr;
  // The program files folder (PathSize bytes); false when unknown.
  bool (*programFilesFolder)(void* context, char* out) = nullptr;
  // Replaces path (PathSize bytes, holding the default destination) by the
  // destination remembered for it, when there is one.
  void (*lookupSavedDestination)(void* context, char* path) = nullptr;

  // Yes/No question with the question icon; true for Yes.
  bool (*askQuestion)(void* context, const char* question, const char* title) = nullptr;
  // Ends the window the pass acts on with this result.
  void (*endDialog)(void* context, int result) = nullptr;
  // Creates a fresh temporary extraction folder (never one that existed
  // before) and writes its path to out (PathSize bytes); false on failure.
  bool (*createTempFolder)(void* context, char* out) = nullptr;

  // Setup / Presetup: commandLine is a writable CommandLineSize buffer.
  void (*runProgram)(void* context, char* commandLine, bool isPresetup) = nullptr;
  // Delete: the mask relative to the current (destination) folder.
  void (*deleteMatching)(void* context, const char* mask) = nullptr;

  // Shortcut: the special folder of a CSIDL (PathSize bytes); false on failure.
  bool (*specialFolderPath)(void* context, int csidl, char* out) = nullptr;
  // The link file; arguments and iconFile may be null. True when saved.
  bool (*createLink)(void* context, const char* target, const char* linkPath, const char* description,
                     const char* arguments, const char* iconFile) = nullptr;
  // Tells the shell that the folder's contents changed.
  void (*folderChanged)(void* context, const char* folder) = nullptr;
};

// Runs every command of scriptText that acts in pass. A null script does
// nothing.
void runScript(const ScriptHost& host, SfxSettings& settings, const char* scriptText, ScriptPass pass);

// ---------------------------------------------------------------------------
// The lexer.

struct ScriptLine {
  char name[ScriptLineSize];   // the text before the first '=' (or the whole line)
  char value[ScriptLineSize];  // the text after it, environment-expanded
  bool hasEquals;
};

// Reads the line at *cursor and moves *cursor past its end (LF, CR, or CR and
// the character after it). False when there are no more lines (cursor null or
// at the terminator). Lines are cut to ScriptLineSize - 1 bytes. Nothing is
// trimmed. The value is expanded through host.expandEnvironment when host is
// not null.
bool readScriptLine(const char** cursor, ScriptLine& line, const ScriptHost* host);

// Cuts the next comma-separated field of a value into field (fieldSize bytes,
// cut to fit) and returns the position of the following field, or null when
// the value has no more fields (the field is then empty).
const char* splitField(const char* cursor, char* field, size_t fieldSize);

// Collects the block of text lines that follows cursor into block
// (ScriptBlockSize bytes): leading lines starting with '{' are passed over, a
// line starting with '}' ends it, every other line is added without its
// trailing blanks and with CR LF. Returns the length.
size_t readBlock(const char* cursor, char* block);

// ---------------------------------------------------------------------------
// Command preparation shared with the system actions (app/setup_actions.cpp).

// Appends the command tail to commandLine (CommandLineSize bytes, cut to
// fit), with a blank between unless the tail starts with one.
void appendCommandTail(char* commandLine, const char* tail);

// The pieces of a Setup or Presetup command line for the shell.
struct ProgramLaunch {
  char* file;              // inside the command line buffer
  const char* parameters;  // inside the buffer, or null
  const char* verb;        // "Install" for .inf files, or null
};
// Splits commandLine in place: the file is the buffer after a leading double
// quote; the scan for the parameters turns the closing quote into a blank and
// stops at the first blank (cut to a terminator) or at a character followed by
// a slash (parameters from the slash on, the file not cut).
ProgramLaunch splitCommandLine(char* commandLine);

// The registry value name of a default destination: every ':', '\' and '/'
// becomes '%'. out: PathSize bytes.
void savedValueName(const char* defaultPath, char* out);

// A Delete mask may name only items inside the destination: no drive, no root
// or share, no ':' at all (drive-relative names, streams), and no component
// that the system could read as a step out of the folder ("..", or any other
// run of dots and blanks with a dot in it, except a single ".").
bool isMaskInsideFolder(const char* mask);

// The shell folder id of a Shortcut location letter (D, S, P, T; any other
// letter: the desktop).
int shortcutFolderId(char letter);

// A front-end text (UTF-8 with utf8, else ANSI; see SfxSettings::utf8Text)
// as UTF-16 into out (count units, always terminated; UTF-8 is cut to fit,
// ANSI that does not fit gives the empty text), and back
// (exactly or not at all: false and an empty out when it does not fit or, in
// ANSI, a character has no exact form).
void textToWide(bool utf8, const char* text, wchar16* out, size_t count);
bool wideToText(bool utf8, const wchar16* wide, char* out, size_t size);

// Temporary folders are the system temporary folder, this prefix and a number.
constexpr const char TempFolderPrefix[] = "BixSFX";
// Whether the last component of path starts with the prefix (without case).
bool isTempFolderName(const char* path);

}  // namespace bix
