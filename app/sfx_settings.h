// Settings from the command line and the setup script: one process-wide
// record, every field starting at zero, false or empty.
#pragma once

#include <cstdint>

#include "app/command_line.h"

namespace bix {

struct SfxSettings {
  // The texts below and the script's values are UTF-8 (the NT family, where
  // the wide calls take them) rather than the ANSI code page (the 9x family).
  bool utf8Text;
  char commandTail[CommandTailSize];  // appended to the Setup and Presetup command lines
  int32_t silentMode;                 // 0 normal, 1 hidden, 2 locked destination, 3..9 auto-start
  bool silentFromCommandLine;         // -s or /s: the temporary-mode question is not asked
  int32_t overwriteAll;               // replace existing files without asking
  int32_t skipExisting;               // keep existing files without asking
  bool tempMode;                      // extract into a temporary folder removed at exit
  bool tempDeclined;                  // the temporary-mode question was answered No
  bool savePath;                      // remember the chosen destination
  char defaultPath[1024];             // the destination the script names
  char* htmlText;                     // text for the start dialog, or null
  char* licenceText;                  // text for the licence dialog, or null
};

extern SfxSettings sfxSettings;

}  // namespace bix
