// The execution level that a self-extractor asks Windows for: the module's
// manifest states one (asInvoker as built), which create sets for each
// self-extractor, as the author asks or as its setup script needs; and the
// PE checksum of the program made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bixarc {

// asInvoker, highestAvailable or requireAdministrator.
bool isExecutionLevel(const std::string& level);

struct ElevationChoice {
  std::string level;
  std::string reason;  // why, for the line that reports the choice
};

// The level a setup script (UTF-8; empty when there is none) needs:
// highestAvailable when its destination lies in the program files folder
// (or the Windows folder) or it runs a Setup or Presetup program, else
// asInvoker. The script is read by the module's own interpreter.
ElevationChoice chooseElevation(const std::string& script);

// Where the destination of a script lies, from the path the module would
// compute (variables of the system folders expanded, the program files
// folder as "C:\Program Files").
enum class Destination { Elsewhere, ProgramFiles, WindowsFolder };
Destination classifyDestination(const std::string& path);

// Whether the bytes start with a Windows program's headers.
bool isWindowsProgram(const std::vector<uint8_t>& bytes);

// Sets the level in the module's manifest (resource RT_MANIFEST 1) in place:
// the level and the blanks behind it keep their length, so nothing else in
// the program moves. False, with the reason in problem, when the module has
// no such manifest.
bool setExecutionLevel(std::vector<uint8_t>& module, const std::string& level, std::string& problem);

// Writes the PE checksum of the whole file, the program and everything
// behind it, into its header, computed as the system does: 16-bit words
// summed with end-around carry, the checksum field counted as zero, plus the
// file's length. False when the file is no PE program or cannot be read or
// written.
bool writePeChecksum(const std::string& path);

}  // namespace bixarc
