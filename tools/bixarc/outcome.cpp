#include "tools/bixarc/outcome.h"

#include "platform/errors.h"
#include "platform/frontend.h"

namespace bixarc {

namespace {

bool gHappened[static_cast<int>(Situation::Count)] = {};

}  // namespace

void note(Situation situation) { gHappened[static_cast<int>(situation)] = true; }

bool happened(Situation situation) { return gHappened[static_cast<int>(situation)]; }

const char kExitCodeTable[] =
    "Exit codes (the same for every command):\n"
    "    0  success\n"
    "    1  warning: existing files kept, special files not stored, a pattern\n"
    "       matched nothing, the file is not an archive, nothing extracted\n"
    "    2  fatal error: usage error, an input that cannot be stored,\n"
    "       no password available, read error\n"
    "    3  damaged archive or wrong password (a checksum failed)\n"
    "    5  write error\n"
    "    6  cannot open the archive, one of its volumes or an input file\n"
    "    8  out of memory\n"
    "    9  cannot create an output file or folder\n"
    "  255  user break (Ctrl+C)\n";

int finalExitCode(int coreCode) {
  // A stop by the user wins; then the situations whose meaning does not
  // depend on where in the archive they struck (a missing volume makes the
  // entry it cut fail its checksum, a missing password ends the reader as if
  // the prompt had been declined, a damaged header between entries is only
  // a warning to the core).
  if (bix::stopState() != bix::StopState::None) return bix::ExitUserBreak;
  if (happened(Situation::NoPassword)) return bix::ExitFatal;
  if (happened(Situation::MissingVolume)) return bix::ExitOpen;
  if (happened(Situation::NotAnArchive)) return bix::ExitWarning;
  if (happened(Situation::Damaged) && coreCode <= bix::ExitWarning) return bix::ExitChecksum;
  if (coreCode == bix::ExitSuccess &&
      (happened(Situation::KeptExisting) || happened(Situation::NotStored) ||
       happened(Situation::UnmatchedPattern)))
    return bix::ExitWarning;
  return coreCode;
}

}  // namespace bixarc
