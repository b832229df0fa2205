/*
 * Turns a volume name into the next one in place, for narrow and wide names alike, through
 * templates over the character type. nextName first gives the name a .bix extension when it has
 * none, an empty one, .exe or .sfx. It then either counts the extension up (old numbering) or
 * increments the number that numberPosition finds, carrying from digit to digit.
 */
#include "archive/volume_names.h"

#include <cstddef>

#include "platform/paths.h"
#include "platform/strings.h"

namespace bix {

namespace {

// The few text routines the naming needs, for both kinds of names.
size_t lengthOf(const char* text) { return textLength(text); }
size_t lengthOf(const wchar16* text) { return wideLength(text); }

template <typename C>
void copyAscii(C* out, const char* text) {
  while ((*out++ = C(static_cast<unsigned char>(*text++))) != 0) {
  }
}

bool isExtension(const char* ext, const char* name) { return compareNoCase(ext, name) == 0; }
// Lowercases only A to Z of the wide text and matches it unit by unit against the lowercase narrow
// text, both terminators included.
bool isExtension(const wchar16* ext, const char* name) {
  for (;; ext++, name++) {
    wchar16 c = *ext;
    if (c >= u'A' && c <= u'Z') c = wchar16(c + 32);
    if (c != wchar16(static_cast<unsigned char>(*name))) return false;
    if (c == 0) return true;
  }
}

template <typename C>
bool isDigit(C c) {
  return c >= C('0') && c <= C('9');
}

template <typename C>
C* numberPosition(C* volumeName) {
  size_t length = lengthOf(volumeName);
  if (length == 0) return volumeName;
  C* last = volumeName + length - 1;
  while (last > volumeName && !isDigit(*last)) last--;
  C* p = last;
  while (p > volumeName && isDigit(*p)) p--;
  const C* nameStart = pointToName(volumeName);
  const C* dot = nameStart;
  while (*dot != 0 && *dot != C('.')) dot++;
  if (*dot == 0) dot = nullptr;
  // Looks left of the last digit run, as far as a dot, for an earlier digit. In name.part1of3.bix
  // the 1 is returned, because the name's first dot lies before it. In name.part1.bix the dot
  // comes first, so the last digit is used.
  for (; *p != C('.') && p > volumeName; p--) {
    if (isDigit(*p)) {
      if (dot != nullptr && dot < p) return p;
      break;
    }
  }
  return last;
}

template <typename C>
void nextName(C* volumeName, bool oldNumbering) {
  C* ext = getExtension(volumeName);
  size_t length = lengthOf(volumeName);
  if (ext == nullptr) {
    if (length + 4 >= PathSize) return;
    copyAscii(volumeName + length, ".bix");
    ext = volumeName + length;
  } else if (ext[1] == 0 || isExtension(ext + 1, "exe") || isExtension(ext + 1, "sfx")) {
    if ((ext - volumeName) + 5 > ptrdiff_t(PathSize)) return;
    copyAscii(ext + 1, "bix");
  }

  if (oldNumbering) {
    // ext points to the '.'; the extension's characters are ext[1..].
    if (ext[1] != 0 && isDigit(ext[2]) && isDigit(ext[3])) {
      for (C* c = ext + 3;; c--) {
        if (*c == C('9')) {
          if (c == ext + 1) {
            *c = C('A');
            break;
          }
          *c = C('0');
          continue;
        }
        (*c)++;
        break;
      }
    } else if (lengthOf(volumeName) + 3 < PathSize) {
      copyAscii(ext + 2, "00");
    }
    return;
  }

  C* digit = numberPosition(volumeName);
  for (;;) {
    if (!isDigit(*digit) || *digit != C('9')) {
      (*digit)++;
      return;
    }
    *digit = C('0');
    // The carry ran off the front of the number: part0.bix, just made from part9.bix, shifts right
    // by one unit, terminator included, and gets a leading 1, giving part10.bix.
    if (digit == volumeName || !isDigit(digit[-1])) {
      if (lengthOf(volumeName) + 1 >= PathSize) return;
      moveBytes(digit + 1, digit, (lengthOf(digit) + 1) * sizeof(C));
      *digit = C('1');
      return;
    }
    digit--;
  }
}

}  // namespace

char* volumeNumberPosition(char* volumeName) { return numberPosition(volumeName); }

void nextVolumeName(char* volumeName, bool oldNumbering) { nextName(volumeName, oldNumbering); }
void nextVolumeName(wchar16* volumeName, bool oldNumbering) { nextName(volumeName, oldNumbering); }

}  // namespace bix
