// Path and name routines. Narrow texts are walked character by character with
// the double-byte rules (a lead byte and its trail byte are one character and
// are never examined separately); wide texts unit by unit.
#include "platform/paths.h"

namespace bix {

namespace {

// Character stepping shared by the narrow and the wide templates.
inline const char* step(const char* p) { return nextChar(p); }
// Wide texts advance one unit at a time, and the wide isLead below always says no, so the drive
// checks and the skips in replaceBadChars treat every wide unit as a whole character.
inline const wchar16* step(const wchar16* p) { return p + 1; }
inline char* step(char* p) { return nextChar(p); }
inline wchar16* step(wchar16* p) { return p + 1; }
inline bool isLead(char c) { return isLeadByte(c); }
inline bool isLead(wchar16) { return false; }

// Counts bytes or units, not characters, so a double-byte character adds two.
template <typename C>
size_t lengthOf(const C* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// First / last position of c as a whole character, or null.
template <typename C>
const C* findChar(const C* text, int c) {
  // Stepping with step lands only on character starts, so a trail byte that happens to equal c is
  // never reported.
  for (const C* p = text; *p != 0; p = step(p))
    if (*p == C(c)) return p;
  return nullptr;
}

template <typename C>
const C* findLastChar(const C* text, int c) {
  const C* found = nullptr;
  // Keeps overwriting found, so the result is the last whole-character match, or null when there
  // is none.
  for (const C* p = text; *p != 0; p = step(p))
    if (*p == C(c)) found = p;
  return found;
}

template <typename C>
bool hasWildcard(const C* text) {
  return findChar(text, '*') != nullptr || findChar(text, '?') != nullptr;
}

// Copies at most PathSize - 1 bytes or units of src, never splitting a
// double-byte character, and terminates. dst may equal src.
template <typename C>
void copyPath(C* dst, const C* src, size_t limit = PathSize - 1) {
  // n tracks the end of the last character that fits whole. Example: limit 3 over "ab" followed by
  // a double-byte character gives n = 2 after "ab"; the next step would reach 4 > 3, so the pair
  // is dropped entirely. Copying forward index by index also works when dst equals src.
  size_t n = 0;
  for (const C* p = src; *p != 0;) {
    const C* q = step(p);
    if (size_t(q - src) > limit) break;
    p = q;
    n = size_t(q - src);
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
}

template <typename C>
const C* pointToNameT(const C* path) {
  // name moves behind every separator. The "X:" form is tried only when no separator was seen:
  // "C:\d\f" gives "f", "C:f" gives "f", "f" gives "f".
  const C* name = path;
  for (const C* p = path; *p != 0; p = step(p))
    if (isPathSeparator(*p)) name = p + 1;
  if (name == path && path[0] != 0 && !isLead(path[0]) && path[1] == ':') return path + 2;
  return name;
}

template <typename C>
const C* pointToLastCharT(const C* text) {
  // An empty text returns text itself, because the loop never runs.
  const C* last = text;
  for (const C* p = text; *p != 0; p = step(p)) last = p;
  return last;
}

template <typename C>
const C* getExtensionT(const C* path) {
  // The search starts at the name part, so in "a.b\file" the dot inside the folder is not found.
  return findLastChar(pointToNameT(path), '.');
}

template <typename C>
void getFolderPartT(const C* path, C* out) {
  // The length runs up to the name's start, so it keeps the last separator: "a\b\c.txt" gives 4
  // and copies "a\b\".
  size_t length = size_t(pointToNameT(path) - path);
  copyPath(out, path, length < PathSize - 1 ? length : PathSize - 1);
}

template <typename C>
void removeNamePartT(C* path) {
  // pos is the offset of the name. "\f" (pos 1) becomes "\", "C:\f" (pos 3) keeps "C:\", "C:\d\f"
  // (pos 5) becomes "C:\d", and "a\b" becomes "a".
  size_t pos = size_t(pointToNameT(static_cast<const C*>(path)) - path);
  bool driveForm = path[0] != 0 && !isLead(path[0]) && path[1] == ':';
  if (pos >= 2 && (!driveForm || pos >= 4)) --pos;
  path[pos] = 0;
}

// The stored-path cleaning rules, on text that the caller may change.
// Returns the start of what remains.
template <typename C>
C* skipUnsafePrefix(C* path) {
  // A parent reference enclosed in separators: everything before it goes.
  C* s = path;
  // Only the last enclosed parent reference counts: in "a\..\..\b" the match at the second
  // separator sets s to "b".
  for (C* p = path; *p != 0; p = step(p))
    if (isPathSeparator(*p) && p[1] == '.' && p[2] == '.' && isPathSeparator(p[3])) s = p + 4;
  // The drive, share and separator rules are repeated because removing one can expose another, as
  // in "C:\\.\x". The loop stops once a pass moves nothing.
  for (;;) {
    C* t = s;
    if (t[0] != 0 && !isLead(t[0]) && t[1] == ':') t += 2;  // drive
    // For "\\?\C:\x", "?" is taken as the server and "C:" as the share, so t lands on "x". With no
    // share separator, the run-of-separators rule below strips only the two leading backslashes.
    if (t[0] == '\\' && t[1] == '\\') {                      // \\server\share\ or \\?\X
      const C* server = findChar(static_cast<const C*>(t + 2), '\\');
      if (server != nullptr) {
        const C* share = findChar(server + 1, '\\');
        if (share != nullptr) t += (share + 1) - t;
      }
    }
    // Leading separators, "." folders and parent references.
    for (C* w = t; *w != 0 && (isPathSeparator(*w) || *w == '.'); ++w)
      if (isPathSeparator(*w)) t = w + 1;
    if (t == s) break;
    s = t;
  }
  return s;
}

// A component of dots and blanks with at least one dot: "." and ".." and the
// forms that the system reduces to them by dropping trailing dots and blanks.
template <typename C>
bool isDotComponent(const C* begin, const C* end) {
  // An empty range and an all-blank component give false, because dot is still unset; " .. " and
  // "..." give true.
  bool dot = false;
  for (const C* p = begin; p < end; ++p) {
    if (*p == '.') dot = true;
    else if (*p != ' ') return false;
  }
  return dot;
}

// Rewrites text without its dot components (and without a separator that
// would start the result). Returns whether anything was removed.
template <typename C>
bool dropDotComponents(C* text) {
  // out never passes p, so the rewrite is done in place. Kept components are copied together with
  // their separator. An empty component is dropped only while nothing has been written yet, so a
  // separator in the middle ("a\\b") stays.
  C* out = text;
  bool removed = false;
  C* p = text;
  while (*p != 0) {
    C* end = p;
    while (*end != 0 && !isPathSeparator(*end)) end = step(end);
    bool hasSeparator = *end != 0;
    C* next = hasSeparator ? end + 1 : end;
    if (isDotComponent(p, end) || (end == p && out == text)) {
      removed = true;
    } else {
      for (C* q = p; q < next; ++q) *out++ = *q;
    }
    p = next;
  }
  *out = 0;
  return removed;
}

template <typename C>
C* makeSafePathT(const C* path, C* out) {
  // Working on a copy means path is fully read before out is written, which lets out equal path.
  // Every round of the loop that returns true removes a component, so the loop ends.
  C work[PathSize];
  copyPath(work, path);
  C* s = skipUnsafePrefix(work);
  // Beyond the prefix rules: a "." or ".." component that is not enclosed
  // in separators (a trailing "\..", "a\.. \b") must not survive either.
  // Removing one may expose a new prefix, so both run until nothing changes.
  while (dropDotComponents(s)) s = skipUnsafePrefix(s);
  copyPath(out, static_cast<const C*>(s));
  return out;
}

// The cast keeps bytes 0x80 and above, which are negative as char, from counting as control
// characters.
inline bool belowBlank(char c) { return uint8_t(c) < 0x20; }
inline bool belowBlank(wchar16 c) { return c < 0x20; }

template <typename C>
bool isValidNameT(const C* name) {
  if (name[0] == 0) return false;
  int index = 0;
  // index counts characters, so a ':' is allowed only as the first or second character (the "C:"
  // form).
  for (const C* p = name; *p != 0; p = step(p), ++index) {
    if (*p == ':' && index >= 2) return false;
    if (belowBlank(*p)) return false;
    if (*p == '?' || *p == '*' || *p == '<' || *p == '>' || *p == '|' || *p == '"') return false;
  }
  return true;
}

template <typename C>
void replaceBadCharsT(C* name, bool strict) {
  for (C* p = name; *p != 0; p = step(p)) {
    // A lead byte is skipped whole by step anyway; the continue keeps it out of the checks. The
    // ':' rule runs as a second pass with the same character count: "C:a:b" becomes "C:a_b".
    if (isLead(*p)) continue;
    bool bad = *p == '?' || *p == '*' ||
               (strict && (belowBlank(*p) || *p == '<' || *p == '>' || *p == '|' || *p == '"'));
    if (bad) *p = '_';
  }
  int index = 0;
  for (C* p = name; *p != 0; p = step(p), ++index)
    if (*p == ':' && index >= 2) *p = '_';
}

template <typename C>
C* toBackslashesT(C* src, C* out, size_t outSize) {
  C* target = src;
  if (out != nullptr && out != src) {
    // The length is checked before any copying, so out is either a full copy or empty: outSize 4
    // accepts "a/b" (length 3) but empties out for "abcd".
    if (lengthOf(src) >= outSize) {
      if (outSize > 0) out[0] = 0;
      return out;
    }
    size_t i = 0;
    do out[i] = src[i]; while (src[i++] != 0);
    target = out;
  }
  for (C* p = target; *p != 0; p = step(p))
    if (*p == '/') *p = '\\';
  return target;
}

template <typename C>
void getPathRootT(const C* path, C* out, bool drive) {
  // The drive form copies the first character as written, without upper-casing it.
  if (drive) {
    out[0] = path[0];
    out[1] = ':';
    out[2] = '\\';
    out[3] = 0;
    return;
  }
  out[0] = 0;
  if (path[0] != '\\' || path[1] != '\\') return;
  const C* server = findChar(path + 2, '\\');
  if (server == nullptr) return;
  const C* share = findChar(server + 1, '\\');
  // "\\srv\sh\x" gives "\\srv\sh\", "\\srv\sh" gives the whole text, and "\\srv" gives empty,
  // since no server separator exists.
  size_t length = share != nullptr ? size_t(share + 1 - path) : lengthOf(path);
  copyPath(out, path, length < PathSize - 1 ? length : PathSize - 1);
}

// Same character: double-byte characters exactly, others after upper-casing.
bool sameChar(const char* a, const char* b) {
  // If only one side starts a double-byte character, the first bytes differ, so the second byte
  // decides nothing.
  if (isLeadByte(*a) || isLeadByte(*b)) return a[0] == b[0] && a[1] == b[1];
  return toUpperAnsi(*a) == toUpperAnsi(*b);
}

}  // namespace

const char* pointToName(const char* path) { return pointToNameT(path); }
const wchar16* pointToName(const wchar16* path) { return pointToNameT(path); }
const char* pointToLastChar(const char* text) { return pointToLastCharT(text); }
const wchar16* pointToLastChar(const wchar16* text) { return pointToLastCharT(text); }
const char* getExtension(const char* path) { return getExtensionT(path); }
const wchar16* getExtension(const wchar16* path) { return getExtensionT(path); }

bool compareExtension(const char* path, const char* ext) {
  const char* dot = getExtension(path);
  // The comparison starts behind the dot, so "file." has an empty extension and matches only an
  // empty ext.
  return dot != nullptr && compareNoCase(dot + 1, ext) == 0;
}

bool isWildcard(const char* narrow, const wchar16* wide) {
  if (wide != nullptr && wide[0] != 0) return hasWildcard(wide);
  return narrow != nullptr && hasWildcard(narrow);
}

void getFolderPart(const char* path, char* out) { getFolderPartT(path, out); }
void getFolderPart(const wchar16* path, wchar16* out) { getFolderPartT(path, out); }
void removeNamePart(char* path) { removeNamePartT(path); }
void removeNamePart(wchar16* path) { removeNamePartT(path); }
bool isDotComponent(const char* begin, const char* end) { return isDotComponent<char>(begin, end); }
char* makeSafePath(const char* path, char* out) { return makeSafePathT(path, out); }
wchar16* makeSafePath(const wchar16* path, wchar16* out) { return makeSafePathT(path, out); }
bool isValidName(const char* name) { return isValidNameT(name); }
bool isValidName(const wchar16* name) { return isValidNameT(name); }
void replaceBadChars(char* name, bool strict) { replaceBadCharsT(name, strict); }
void replaceBadChars(wchar16* name, bool strict) { replaceBadCharsT(name, strict); }
char* toBackslashes(char* src, char* out, size_t outSize) { return toBackslashesT(src, out, outSize); }
wchar16* toBackslashes(wchar16* src, wchar16* out, size_t outSize) { return toBackslashesT(src, out, outSize); }

// The narrow form upper-cases through the OEM code page; the wide form below accepts only ASCII
// letters.
bool isDriveLetter(const char* path) {
  if (path[0] == 0) return false;
  char upper = toUpperOem(path[0]);
  return upper >= 'A' && upper <= 'Z' && path[1] == ':';
}

bool isDriveLetter(const wchar16* path) {
  wchar16 c = path[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

void getPathRoot(const char* path, char* out) { getPathRootT(path, out, isDriveLetter(path)); }
void getPathRoot(const wchar16* path, wchar16* out) { getPathRootT(path, out, isDriveLetter(path)); }

// The wide number is parsed only when the narrow one is 0, whether that came from no ';' or from
// ";0". cut applies to each name on its own: "f.txt;3" gives 3 and becomes "f.txt".
uint32_t parseVersionSuffix(char* narrow, wchar16* wide, bool cut) {
  uint32_t number = 0;
  if (narrow != nullptr) {
    char* semicolon = findLastCharMb(narrow, ';');
    if (semicolon != nullptr) {
      number = parseDecimal(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  if (wide != nullptr) {
    wchar16* semicolon = wideFindLast(wide, u';');
    if (semicolon != nullptr) {
      if (number == 0) number = wideParseDecimal(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  return number;
}

bool matchWildcard(const char* pattern, const char* name) {
  for (;;) {
    char p = *pattern;
    char c = *name;
    // A finished pattern matches only a finished name; '?' needs and consumes one whole character.
    if (p == 0) return c == 0;
    if (p == '?') {
      if (c == 0) return false;
      ++pattern;
      name = nextChar(name);
      continue;
    }
    if (p == '*') {
      const char* rest = pattern + 1;
      if (*rest == 0) return true;
      // "*.*" at the end matches anything, dotless names included, and "*." matches names with no
      // dot or a final dot. Example: "*.txt" against "a.TXT" finds one dot, no wildcard after the
      // pattern's dot and no second dot, so the texts behind the dots are compared without case
      // and match.
      if (*rest == '.') {
        if (rest[1] == '*' && rest[2] == 0) return true;
        const char* dot = findCharMb(name, '.');
        if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
        if (dot != nullptr && !hasWildcard(rest + 1) && findCharMb(dot + 1, '.') == nullptr)
          return compareNoCase(rest + 1, dot + 1) == 0;
        if (dot != nullptr) name = dot;
      }
      // Otherwise the rest of the pattern is tried at each character start from name (or from the
      // dot found above) until one succeeds.
      for (; *name != 0; name = nextChar(name))
        if (matchWildcard(rest, name)) return true;
      return false;
    }
    if (c != 0 && sameChar(pattern, name)) {
      pattern = nextChar(pattern);
      name = nextChar(name);
      continue;
    }
    // A pattern dot may also match the end of the name, so "abc." matches "abc".
    if (p == '.' && c == 0) return matchWildcard(pattern + 1, name);
    return false;
  }
}

bool matchName(const char* mask, const char* name) {
  size_t maskLength = textLength(mask);
  // The mask as a whole prefix ending at a separator or at the end: "docs" matches "docs" and
  // "docs\sub\a", but not "docsx".
  if (textLength(name) >= maskLength && compareNoCaseN(name, mask, maskLength) == 0 &&
      (name[maskLength] == 0 || isPathSeparator(name[maskLength])))
    return true;
  char maskFolder[PathSize], nameFolder[PathSize];
  getFolderPart(mask, maskFolder);
  getFolderPart(name, nameFolder);
  // A mask with a trailing separator, such as "docs\", fails the prefix test and matches here only
  // names directly inside that folder.
  if (compareNoCase(mask, nameFolder) == 0) return true;
  if (hasWildcard(static_cast<const char*>(maskFolder))) return matchWildcard(mask, name);
  // With wildcards in the name part, the entry's folder need only begin with the mask's folder, so
  // "docs\*.txt" also reaches "docs\sub\a.txt"; without wildcards the folders must be equal.
  if (hasWildcard(mask)) {
    if (maskFolder[0] != 0 && compareNoCaseN(nameFolder, maskFolder, textLength(maskFolder)) != 0) return false;
  } else if (compareNoCase(maskFolder, nameFolder) != 0) {
    return false;
  }
  const char* nameOnly = pointToName(name);
  // This prefix rule applies only to names that reached this point; the folder checks above can
  // already have returned true.
  if (compareNoCaseN(nameOnly, "__bix_", 6) == 0) return false;
  return matchWildcard(pointToName(mask), nameOnly);
}

}  // namespace bix
