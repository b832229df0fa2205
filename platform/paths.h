// Path and name routines on narrow (ANSI or OEM code page, double-byte aware)
// and wide (UTF-16) texts. Separators are '\\' and '/', the drive separator is
// ':'. Routines work in place or into caller buffers of 1024 bytes / units
// (the size is named where a routine writes); none allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

namespace bix {

constexpr size_t PathSize = 1024;  // bytes (narrow) or units (wide)

inline bool isPathSeparator(int c) { return c == '\\' || c == '/'; }
inline bool isDriveSeparator(int c) { return c == ':'; }

// The position behind the last separator; with none, behind "X:" when the
// second character is ':' (and the first byte is no lead byte), else the start.
const char* pointToName(const char* path);
const wchar16* pointToName(const wchar16* path);
inline char* pointToName(char* p) { return const_cast<char*>(pointToName(static_cast<const char*>(p))); }
inline wchar16* pointToName(wchar16* p) { return const_cast<wchar16*>(pointToName(static_cast<const wchar16*>(p))); }

// The start of the last character (a double-byte character counts as one);
// the start of the text when it is empty.
const char* pointToLastChar(const char* text);
const wchar16* pointToLastChar(const wchar16* text);
inline char* pointToLastChar(char* t) { return const_cast<char*>(pointToLastChar(static_cast<const char*>(t))); }

// The last '.' in the name part, or null.
const char* getExtension(const char* path);
const wchar16* getExtension(const wchar16* path);
inline char* getExtension(char* p) { return const_cast<char*>(getExtension(static_cast<const char*>(p))); }
inline wchar16* getExtension(wchar16* p) { return const_cast<wchar16*>(getExtension(static_cast<const wchar16*>(p))); }

// The extension exists and the text behind its '.' equals ext without case.
bool compareExtension(const char* path, const char* ext);

// When wide is given and not empty: it holds '*' or '?'; otherwise narrow
// (when given) holds one.
bool isWildcard(const char* narrow, const wchar16* wide = nullptr);

// Copies the folder part (everything before pointToName, with its last
// separator) into out (PathSize) and terminates it.
void getFolderPart(const char* path, char* out);
void getFolderPart(const wchar16* path, wchar16* out);

// Cuts the name part in place, and the separator before it unless that would
// leave a bare root ("\" or "C:\").
void removeNamePart(char* path);
void removeNamePart(wchar16* path);

// Turns a stored path into a relative path that cannot leave the destination
// folder: no drive, no share or device prefix, no leading separators, no ".."
// component (nor a component of dots and blanks that the system would read as
// one). The result, cut to 1023 characters, is written to out (PathSize; it
// may be path itself) and out is returned.
// Whether [begin, end) is a component of dots and blanks with at least one
// dot: "." and ".." and the forms the system reduces to them.
bool isDotComponent(const char* begin, const char* end);

char* makeSafePath(const char* path, char* out);
wchar16* makeSafePath(const wchar16* path, wchar16* out);
inline char* makeSafePath(char* path) { return makeSafePath(path, path); }
inline wchar16* makeSafePath(wchar16* path) { return makeSafePath(path, path); }

// False for the empty name, a ':' from the third character on, a character
// below 0x20, or any of ? * < > | ".
bool isValidName(const char* name);
bool isValidName(const wchar16* name);
// In place: ? * (strict: also < > | " and characters below 0x20) become '_',
// then every ':' from the third character on becomes '_'.
void replaceBadChars(char* name, bool strict);
void replaceBadChars(wchar16* name, bool strict);

// With out distinct from src: out becomes empty when strlen(src) >= outSize,
// otherwise a copy of src with '/' turned into '\\'. With out null: in place.
// Returns the changed text.
char* toBackslashes(char* src, char* out = nullptr, size_t outSize = 0);
wchar16* toBackslashes(wchar16* src, wchar16* out = nullptr, size_t outSize = 0);

// The first character, upper-cased in the OEM code page, is 'A'..'Z' and the
// second is ':'.
bool isDriveLetter(const char* path);
bool isDriveLetter(const wchar16* path);

// "X:\" for a drive path; "\\server\share\" (or the whole path when only the
// server's separator exists) for a UNC path; otherwise empty. out: PathSize.
void getPathRoot(const char* path, char* out);
void getPathRoot(const wchar16* path, wchar16* out);

// The decimal number behind the last ';' of narrow (and of wide, used when
// narrow gave 0); with cut both names end at their ';'. 0 when none.
uint32_t parseVersionSuffix(char* narrow, wchar16* wide, bool cut);

// Case-insensitive file-mask matching ('*', '?', the "*." and ".*" rules).
bool matchWildcard(const char* pattern, const char* name);
// Mask of the extraction options against an entry's narrow name: a mask
// without wildcards selects a folder with everything in it; names whose name
// part begins with "__bix_" never match.
bool matchName(const char* mask, const char* name);

}  // namespace bix
