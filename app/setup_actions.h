// What the setup script does to the system: programs, deletion, shortcuts,
// remembered destinations, the temporary folder; and the script runner that
// ties the interpreter to these actions and to the dialog it runs in.
#pragma once

#include <windows.h>

#include "app/setup_script.h"
#include "platform/paths.h"

namespace bix {

// A front-end text (in the form sfxSettings.utf8Text tells) in UTF-16 for a
// wide call: Size units, cut to fit; a null text is the empty one.
template <size_t Size = PathSize>
struct WideText {
  explicit WideText(const char* text) { textToWide(sfxSettings.utf8Text, text != nullptr ? text : "", units, Size); }
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(units); }
  wchar16 units[Size];
};

// The start dialog's destination box shows path (a front-end text).
void setDestinationText(HWND dialog, const char* path);

// A script's text block for the views, which show the ANSI code page: a
// UTF-8 text is turned into it in place ('?' where it lacks a character).
// Returns text.
char* textForDisplay(char* text);

// Runs the script in a pass with the process-wide sfxSettings. window is the
// dialog the commands act on: the start dialog for every pass but OnLicence
// (the licence dialog) and OnExit (null).
void runScript(HWND window, const char* scriptText, ScriptPass pass);

// The table of operations behind runScript, acting on window.
ScriptHost systemScriptHost(HWND window);

// Setup / Presetup. commandLine is a writable CommandLineSize buffer; the
// command tail is appended. Waits for a Presetup, and in temporary mode for a
// Setup too, hiding window while it waits.
void runProgram(HWND window, char* commandLine, bool isPresetup);

// Deletes what mask matches in the current folder. Masks that could reach
// outside it are refused, and folders are removed without following links.
void deleteMatching(const char* mask);

// The shell link file; description may be empty, arguments and iconFile null.
bool createShortcut(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* iconFile);

// The path of a shell special folder (PathSize bytes).
bool specialFolderPath(int csidl, char* out);

// "ProgramFilesDir" of the system (PathSize bytes); false when missing.
bool programFilesFolder(char* out);

// Remembered destinations, per default destination, for the current user.
// The first two read sfxSettings (savePath, defaultPath); the others are the
// registry access itself.
void rememberDestination(const char* destination);
void lookupSavedDestination(char* path);
void storeSavedDestination(const char* defaultPath, const char* destination);
bool readSavedDestination(const char* defaultPath, char* path);

// Temporary mode. createTempFolder makes a new "BixSFX<n>" folder in the
// system temporary folder, taking the next number while a name exists (a
// folder planted there by someone else is never used), once per process; the
// same folder is returned again on later calls. createTempFolderIn does the
// creation in a given base folder without remembering it.
bool createTempFolder(char* out);
bool createTempFolderIn(const char* baseFolder, char* out);
// Removes the folder createTempFolder made, with everything in it, without
// following links or junctions out of it. Nothing else is ever removed.
void removeTempFolder();

}  // namespace bix
