#include "archive/volume_names.h"

#include <cstddef>

#include "platform/paths.h"
#include "platform/strings.h"

namespace bix {

char* volumeNumberPosition(char* volumeName) {
  size_t length = textLength(volumeName);
  if (length == 0) return volumeName;
  char* last = volumeName + length - 1;
  while (last > volumeName && !isDecimalDigit(*last)) last--;
  char* p = last;
  while (p > volumeName && isDecimalDigit(*p)) p--;
  const char* nameStart = pointToName(volumeName);
  const char* dot = findByte(nameStart, '.');
  for (; *p != '.' && p > volumeName; p--) {
    if (isDecimalDigit(*p)) {
      if (dot != nullptr && dot < p) return p;
      break;
    }
  }
  return last;
}

void nextVolumeName(char* volumeName, bool oldNumbering) {
  char* ext = getExtension(volumeName);
  size_t length = textLength(volumeName);
  if (ext == nullptr) {
    if (length + 4 >= PathSize) return;
    appendText(volumeName, ".bix");
    ext = volumeName + length;
  } else if (ext[1] == 0 || compareNoCase(ext + 1, "exe") == 0 ||
             compareNoCase(ext + 1, "sfx") == 0) {
    if ((ext - volumeName) + 5 > ptrdiff_t(PathSize)) return;
    copyText(ext + 1, "bix");
  }

  if (oldNumbering) {
    // ext points to the '.'; the extension's characters are ext[1..].
    if (ext[1] != 0 && isDecimalDigit(ext[2]) && isDecimalDigit(ext[3])) {
      for (char* c = ext + 3;; c--) {
        if (*c == '9') {
          if (c == ext + 1) {
            *c = 'A';
            break;
          }
          *c = '0';
          continue;
        }
        (*c)++;
        break;
      }
    } else if (textLength(volumeName) + 3 < PathSize) {
      copyText(ext + 2, "00");
    }
    return;
  }

  char* digit = volumeNumberPosition(volumeName);
  for (;;) {
    if (!isDecimalDigit(*digit)) {
      (*digit)++;
      return;
    }
    if (*digit != '9') {
      (*digit)++;
      return;
    }
    *digit = '0';
    if (digit == volumeName || !isDecimalDigit(digit[-1])) {
      if (textLength(volumeName) + 1 >= PathSize) return;
      moveBytes(digit + 1, digit, textLength(digit) + 1);
      *digit = '1';
      return;
    }
    digit--;
  }
}

}  // namespace bix
