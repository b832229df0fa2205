// Where a volume set starts, whichever of its names the user gave.
#pragma once

#include <string>

namespace bixarc {

// The first volume of the set that path names: path itself when it is a
// first volume or no volume at all; for NAME.partN.EXT the part 1 of the
// same set (NAME.part01.bix, or .exe for a self-extractor); for NAME.bNN
// NAME.bix or NAME.exe; for a bare set name that is no file, such as
// NAME.bix or NAME, its NAME.part1.bix (in whatever zero padding exists).
std::string firstVolumeOf(const std::string& path);

}  // namespace bixarc
