// Text and memory routines, code-page conversions and double-byte stepping.
//
// Three encodings meet in the program: entry names are stored in the OEM code
// page, file calls and messages use the ANSI code page, and wide names are
// UTF-16. Wide characters are `wchar16` (char16_t, 16-bit units) on every
// platform; the Windows backend passes them to the wide API as wchar_t.
//
// Backends: on Windows the code-page routines call the system (the current
// OEM and ANSI code pages, the user's locale). The POSIX backend uses fixed
// code pages, OEM = 437 and ANSI = 1252, case folding within those code pages,
// and a single-byte ANSI code page (the lead-byte table stays empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bix {

using wchar16 = char16_t;

// ---------------------------------------------------------------------------
// Memory and narrow text (NUL-terminated bytes). None allocates; none checks
// sizes beyond its count argument.

inline void fillBytes(void* block, int value, size_t count) { std::memset(block, value, count); }
inline void* copyBytes(void* dst, const void* src, size_t count) { return std::memcpy(dst, src, count); }
// Overlapping blocks are safe.
inline void* moveBytes(void* dst, const void* src, size_t count) { return std::memmove(dst, src, count); }
// 0 when the count bytes are equal, -1 otherwise (no ordering).
inline int compareBytes(const void* a, const void* b, size_t count) {
  return std::memcmp(a, b, count) == 0 ? 0 : -1;
}
inline size_t textLength(const char* text) { return std::strlen(text); }
// First / last position of a byte value, or null; the terminator is never found.
const char* findByte(const char* text, int byte);
const char* findLastByte(const char* text, int byte);
inline char* findByte(char* text, int byte) { return const_cast<char*>(findByte(static_cast<const char*>(text), byte)); }
inline char* findLastByte(char* text, int byte) { return const_cast<char*>(findLastByte(static_cast<const char*>(text), byte)); }
// First position whose byte occurs in set, or null.
inline const char* findAnyByte(const char* text, const char* set) { return std::strpbrk(text, set); }
// Copies with the terminator; returns the position of the copied terminator.
char* copyText(char* dst, const char* src);
// Copies at most n bytes, stopping after the terminator. No terminator is
// added when n bytes were copied first, and nothing is padded.
char* copyTextN(char* dst, const char* src, size_t n);
inline char* appendText(char* dst, const char* src) { copyText(dst + std::strlen(dst), src); return dst; }
// Copies src into dst of dstSize bytes, cutting it to fit; always terminates
// (when dstSize > 0). Returns dst.
char* copyTextLimited(char* dst, const char* src, size_t dstSize);
// 0 when equal, -1 otherwise; byte values, case-sensitive, no ordering.
inline int equalText(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : -1; }
inline int equalTextN(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n) == 0 ? 0 : -1; }

// Runtime helpers.
inline bool isDecimalDigit(int c) { return c >= '0' && c <= '9'; }
// Decimal digits from the start of text; no sign, no blanks; wraps silently.
uint32_t parseDecimal(const char* text);
// Formats into buffer (at most 1024 bytes written, terminator included, like
// the system formatter of the Windows build) and returns the length. Use only
// %s %c %d %u %x %X with optional '0' flag and width: the common subset of
// both backends' formatters.
int formatText(char* buffer, const char* format, ...);
// The same with an explicit buffer size (the 1024-byte limit still applies).
int formatTextSized(char* buffer, size_t size, const char* format, ...);

// ---------------------------------------------------------------------------
// Locale and code pages.

// Locale comparison without case over both whole texts: 0 when equal, the
// sign gives the order.
int compareNoCase(const char* a, const char* b);
// The same over at most n characters of each text (never past a terminator).
int compareNoCaseN(const char* a, const char* b, size_t n);
// One ANSI character in upper case (the system's single-character mapping).
char toUpperAnsi(char c);
// One OEM character in upper case: OEM -> ANSI, upper case, ANSI -> OEM.
char toUpperOem(char c);
// OEM <-> ANSI of a whole text; src and dst may be the same buffer; dst must
// hold strlen(src) + 1 bytes.
void oemToAnsi(const char* src, char* dst);
void ansiToOem(const char* src, char* dst);
// OEM -> ANSI into one module-wide 1024-byte buffer (names in messages); the
// result is cut to 1023 bytes and stays valid until the next call.
const char* oemToAnsiShared(const char* src);
// Wide -> ANSI of the whole text with its terminator into size bytes, exact
// or not at all: false (and an empty output) when it did not fit or when a
// character has no exact form in the ANSI code page. Never "best fit": a
// name mapped to a look-alike (a Greek letter to a Latin one) could name
// another file.
bool wideToNarrow(const wchar16* wide, char* narrow, size_t size);
// The same for showing a name in a message: every character without an
// exact ANSI form becomes '?' (and the text is cut to fit). Never a file name.
// False when the text was cut.
bool wideToNarrowForDisplay(const wchar16* wide, char* narrow, size_t size);
// ANSI -> wide of the whole text with its terminator into count units.
bool narrowToWide(const char* narrow, wchar16* wide, size_t count);
// OEM -> wide (entry names of the archive), same contract as narrowToWide.
bool oemToWide(const char* oem, wchar16* wide, size_t count);
// Each unit as two bytes, low byte first, up to count units, stopping after
// the terminator (which is written).
void wideToBytes(const wchar16* wide, uint8_t* bytes, size_t count);
// Pairs of bytes, low byte first, into units, up to count units, stopping
// after a zero unit (which is written).
void bytesToWide(const uint8_t* bytes, wchar16* wide, size_t count);
// UTF-8 -> UTF-16; at most size - 1 units and always a terminator (size > 0).
// Stops at the first malformed sequence, keeping what came before it.
void utf8ToWide(const char* text, wchar16* wide, size_t size);
// UTF-16 -> UTF-8 into size bytes, always terminated (size > 0); stops before
// a character that does not fit. Unpaired surrogates become U+FFFD. Returns
// false when the text was cut.
bool wideToUtf8(const wchar16* wide, char* text, size_t size);
// Every character between 0x20 and 0x7F inclusive.
bool isPlainAscii(const char* text);
bool isPlainAscii(const wchar16* text);

// ---------------------------------------------------------------------------
// Double-byte stepping over ANSI texts.

// isLead[b] is 1 when b is a lead byte of the ANSI code page; doubleByte is 1
// when that code page has characters of more than one byte. Every double-byte
// aware routine consults doubleByte first.
struct LeadByteTable {
  uint8_t isLead[256];
  uint8_t doubleByte;
};
// The module-wide table, filled once at startup by buildLeadByteTable. Tests
// may fill it with a simulated code page and restore it afterwards.
LeadByteTable& leadBytes();
void buildLeadByteTable(LeadByteTable& table);

inline bool isLeadByte(char c) {
  const LeadByteTable& t = leadBytes();
  return t.doubleByte && t.isLead[static_cast<uint8_t>(c)];
}
// The position behind the character at p: two bytes on for a lead byte, one
// otherwise. A lead byte directly before the terminator counts as one byte,
// so stepping never passes the terminator.
inline const char* nextChar(const char* p) { return (isLeadByte(*p) && p[1] != 0) ? p + 2 : p + 1; }
inline char* nextChar(char* p) { return (isLeadByte(*p) && p[1] != 0) ? p + 2 : p + 1; }
// First / last position holding byte as a whole character (trail bytes are
// skipped), or null. Byte 0 is never found.
const char* findCharMb(const char* text, int byte);
const char* findLastCharMb(const char* text, int byte);
inline char* findCharMb(char* text, int byte) { return const_cast<char*>(findCharMb(static_cast<const char*>(text), byte)); }
inline char* findLastCharMb(char* text, int byte) { return const_cast<char*>(findLastCharMb(static_cast<const char*>(text), byte)); }

// ---------------------------------------------------------------------------
// Wide texts (UTF-16, zero-terminated).

size_t wideLength(const wchar16* text);
// Copies with the terminator; returns the position behind the copied terminator.
wchar16* wideCopy(wchar16* dst, const wchar16* src);
// At most n units, stopping after the terminator; nothing added or padded.
wchar16* wideCopyN(wchar16* dst, const wchar16* src, size_t n);
// Copies into dst of dstSize units, cutting to fit; always terminates.
wchar16* wideCopyLimited(wchar16* dst, const wchar16* src, size_t dstSize);
wchar16* wideAppend(wchar16* dst, const wchar16* src);
// Null when absent; the terminator is never found.
const wchar16* wideFind(const wchar16* text, wchar16 unit);
const wchar16* wideFindLast(const wchar16* text, wchar16 unit);
const wchar16* wideFindAny(const wchar16* text, const wchar16* set);
inline wchar16* wideFind(wchar16* t, wchar16 u) { return const_cast<wchar16*>(wideFind(static_cast<const wchar16*>(t), u)); }
inline wchar16* wideFindLast(wchar16* t, wchar16 u) { return const_cast<wchar16*>(wideFindLast(static_cast<const wchar16*>(t), u)); }
// Units '0'..'9' from the start; no sign; wraps silently.
uint32_t wideParseDecimal(const wchar16* text);
// 0 when equal (units compared exactly), -1 otherwise.
int wideEqual(const wchar16* a, const wchar16* b);

}  // namespace bix
