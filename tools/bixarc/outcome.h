// What happened during one command beyond the core's exit code (situations
// the terminal front end and the commands notice), and the one place where
// both become the process exit code.
#pragma once

namespace bixarc {

enum class Situation {
  NotAnArchive,      // the file holds no archive
  Damaged,           // a header of the archive is damaged or cut off
  NoPassword,        // an encrypted archive and no password to be had
  MissingVolume,     // a volume of the set is absent
  KeptExisting,      // an existing file was kept without being asked to
  NotStored,         // an input left out of the archive (special file)
  UnmatchedPattern,  // a selection pattern matched no entry
  Count
};

void note(Situation situation);
bool happened(Situation situation);

// The exit code of the command from the core's code and the situations
// noted; every command and the fatal exit end through it.
int finalExitCode(int coreCode);

// The exit-code contract as printed by --help (and shown in the README).
extern const char kExitCodeTable[];

}  // namespace bixarc
