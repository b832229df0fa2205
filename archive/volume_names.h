// The names of the volumes of a set: from one volume's file name to the next.
#pragma once

#include "platform/strings.h"

namespace bix {

// Rewrites a volume's file name (a buffer of at least 1024 bytes) into the
// next volume's name: name.bix, name.b00, name.b01, ... (oldNumbering) or
// name.part1.bix, name.part2.bix, ... A name ending in .exe or .sfx (a
// self-extractor's first volume) goes on with .bix.
void nextVolumeName(char* name, bool oldNumbering);
// The same on a wide name (PathSize units).
void nextVolumeName(wchar16* name, bool oldNumbering);

// Position of the volume number's last digit in name (see nextVolumeName):
// in name.part1of3.bix the 1, in a name without digits its first character.
char* volumeNumberPosition(char* name);

}  // namespace bix
