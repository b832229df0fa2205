// The portable text routines: byte and wide texts, UTF-8 and UTF-16 byte
// forms, double-byte stepping. The code-page routines live in the backends.
#include "platform/strings.h"

#include <cstdarg>

#include "platform/text_backend.h"

namespace bix {

// Unlike strchr, searching for the terminator gives null, not the text's end; the same holds for
// findLastByte.
const char* findByte(const char* text, int byte) {
  if (static_cast<char>(byte) == 0) return nullptr;
  return std::strchr(text, static_cast<char>(byte));
}

const char* findLastByte(const char* text, int byte) {
  if (static_cast<char>(byte) == 0) return nullptr;
  return std::strrchr(text, static_cast<char>(byte));
}

// Returns a pointer to the copied terminator in dst, so further copies can append from there.
char* copyText(char* dst, const char* src) {
  while ((*dst = *src) != 0) {
    ++dst;
    ++src;
  }
  return dst;
}

// Stops after copying a terminator; when src is n or more bytes long, dst gets no terminator and
// is not padded.
char* copyTextN(char* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

// Always terminates when dstSize is not 0: "hello" with dstSize 4 gives "hel".
char* copyTextLimited(char* dst, const char* src, size_t dstSize) {
  if (dstSize == 0) return dst;
  size_t i = 0;
  for (; i + 1 < dstSize && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

uint32_t parseDecimal(const char* text) {
  uint32_t value = 0;
  for (; isDecimalDigit(*text); ++text) value = value * 10 + uint32_t(*text - '0');
  return value;
}

// The buffer must hold 1024 bytes; the result is the length written, short of the terminator.
int formatText(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatTextV(buffer, 1024, format, args);
  va_end(args);
  return length;
}

int formatTextSized(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatTextV(buffer, size, format, args);
  va_end(args);
  return length;
}

// Low byte first; stops after copying a terminator that comes within count units.
void wideToBytes(const wchar16* wide, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bytes[2 * i] = uint8_t(wide[i] & 0xFF);
    bytes[2 * i + 1] = uint8_t(wide[i] >> 8);
    if (wide[i] == 0) break;
  }
}

void bytesToWide(const uint8_t* bytes, wchar16* wide, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    wide[i] = wchar16(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (wide[i] == 0) break;
  }
}

// Decoding stops at the first malformed sequence, keeping what came before, and the text is always
// terminated; room keeps one unit for the terminator.
void utf8ToWide(const char* text, wchar16* wide, size_t size) {
  if (size == 0) return;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  long room = long(size) - 1;
  size_t out = 0;
  auto isContinuation = [](uint8_t c) { return (c & 0xC0) == 0x80; };
  while (*s != 0) {
    uint32_t b = *s;
    uint32_t cp;
    int length;
    if (b < 0x80) {
      cp = b;
      length = 1;
    } else if ((b >> 5) == 6) {
      if (!isContinuation(s[1])) break;
      cp = (b & 0x1F) << 6 | (s[1] & 0x3F);
      length = 2;
    } else if ((b >> 4) == 14) {
      // The terminator is not a continuation byte, so s[2] is read only when
      // s[1] was one: no read past the text's end.
      if (!isContinuation(s[1]) || !isContinuation(s[2])) break;
      cp = (b & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F);
      length = 3;
    } else if ((b >> 3) == 30) {
      if (!isContinuation(s[1]) || !isContinuation(s[2]) || !isContinuation(s[3])) break;
      cp = (b & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F);
      length = 4;
    } else {
      break;
    }
    // A character that no longer fits ends the text at a whole-character boundary, a surrogate
    // pair included.
    if (--room < 0) break;
    if (cp <= 0xFFFF) {
      wide[out++] = wchar16(cp);
    } else {
      if (--room < 0) break;
      if (cp > 0x10FFFF) break;
      // Above U+FFFF a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D (high ten
      // bits 0x3D) and 0xDE00 (low ten bits 0x200).
      wide[out++] = wchar16(0xD800 + ((cp - 0x10000) >> 10));
      wide[out++] = wchar16(0xDC00 + (cp & 0x3FF));
    }
    s += length;
  }
  wide[out] = 0;
}

bool wideToUtf8(const wchar16* wide, char* text, size_t size) {
  if (size == 0) return false;
  size_t out = 0;
  bool complete = true;
  for (size_t i = 0; wide[i] != 0; ++i) {
    uint32_t cp = wide[i];
    // A high surrogate followed by a low one makes one code point; wide[i + 1] may be the
    // terminator, which fails the test harmlessly.
    if (cp >= 0xD800 && cp <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate becomes U+FFFD, three bytes in UTF-8.
      cp = 0xFFFD;
    }
    uint8_t bytes[4];
    size_t n;
    if (cp < 0x80) {
      bytes[0] = uint8_t(cp);
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = uint8_t(0xC0 | cp >> 6);
      bytes[1] = uint8_t(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = uint8_t(0xE0 | cp >> 12);
      bytes[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = uint8_t(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = uint8_t(0xF0 | cp >> 18);
      bytes[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = uint8_t(0x80 | (cp & 0x3F));
      n = 4;
    }
    // On lack of room the text ends after the last whole character and false comes back.
    if (out + n + 1 > size) {
      complete = false;
      break;
    }
    for (size_t k = 0; k < n; ++k) text[out++] = char(bytes[k]);
  }
  text[out] = 0;
  return complete;
}

bool wideToNarrowForDisplay(const wchar16* wide, char* narrow, size_t size) {
  if (size == 0) return false;
  // The whole text converts at once when it can; otherwise the loop below goes unit by unit.
  if (wideToNarrow(wide, narrow, size)) return true;
  // Character by character: those with an exact form keep it (one or two
  // bytes), the others and what does not fit become '?' or end the text.
  size_t used = 0;
  const wchar16* p = wide;
  for (; *p != 0 && used + 1 < size; p++) {
    wchar16 one[3] = {*p, 0, 0};
    // Surrogate pairs are taken together and always shown as '?'.
    const bool pair = *p >= 0xD800 && *p < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000;
    if (pair) one[1] = *++p;
    char bytes[8];
    if (pair || !wideToNarrow(one, bytes, sizeof bytes)) {
      narrow[used++] = '?';
    } else if (textLength(bytes) + used + 1 <= size) {
      copyText(narrow + used, bytes);
      used += textLength(bytes);
    } else {
      break;  // a double-byte character that does not fit
    }
  }
  narrow[used] = 0;
  // True only when the whole text was consumed.
  return *p == 0;
}

// Bytes below 0x20 and above 0x7F count as not plain; 0x7F counts as plain.
bool isPlainAscii(const char* text) {
  for (; *text != 0; ++text) {
    uint8_t c = uint8_t(*text);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

bool isPlainAscii(const wchar16* text) {
  for (; *text != 0; ++text)
    if (*text < 0x20 || *text > 0x7F) return false;
  return true;
}

// Static storage, so all fields start at zero until filled.
static LeadByteTable gLeadBytes;

LeadByteTable& leadBytes() { return gLeadBytes; }

const char* findCharMb(const char* text, int byte) {
  char c = static_cast<char>(byte);
  if (c == 0) return nullptr;
  // With double-byte characters the text is stepped whole characters at a time by nextChar, so a
  // trail byte equal to byte is not taken for a match.
  if (!leadBytes().doubleByte) return findByte(text, byte);
  for (const char* p = text; *p != 0; p = nextChar(p))
    if (*p == c) return p;
  return nullptr;
}

const char* findLastCharMb(const char* text, int byte) {
  char c = static_cast<char>(byte);
  if (c == 0) return nullptr;
  if (!leadBytes().doubleByte) return findLastByte(text, byte);
  const char* found = nullptr;
  for (const char* p = text; *p != 0; p = nextChar(p))
    if (*p == c) found = p;
  return found;
}

size_t wideLength(const wchar16* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Returns a pointer past the copied terminator, unlike copyText, which returns the terminator
// itself.
wchar16* wideCopy(wchar16* dst, const wchar16* src) {
  while ((*dst++ = *src++) != 0) {
  }
  return dst;
}

wchar16* wideCopyN(wchar16* dst, const wchar16* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

wchar16* wideCopyLimited(wchar16* dst, const wchar16* src, size_t dstSize) {
  if (dstSize == 0) return dst;
  size_t i = 0;
  for (; i + 1 < dstSize && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

wchar16* wideAppend(wchar16* dst, const wchar16* src) {
  wideCopy(dst + wideLength(dst), src);
  return dst;
}

// Searching for the terminator gives null.
const wchar16* wideFind(const wchar16* text, wchar16 unit) {
  if (unit == 0) return nullptr;
  for (; *text != 0; ++text)
    if (*text == unit) return text;
  return nullptr;
}

const wchar16* wideFindLast(const wchar16* text, wchar16 unit) {
  const wchar16* found = nullptr;
  if (unit == 0) return nullptr;
  for (; *text != 0; ++text)
    if (*text == unit) found = text;
  return found;
}

// First unit of text found in set; an empty set finds nothing.
const wchar16* wideFindAny(const wchar16* text, const wchar16* set) {
  for (; *text != 0; ++text)
    if (wideFind(set, *text) != nullptr) return text;
  return nullptr;
}

uint32_t wideParseDecimal(const wchar16* text) {
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + uint32_t(*text - '0');
  return value;
}

// 0 when equal, -1 otherwise: no ordering is given.
int wideEqual(const wchar16* a, const wchar16* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == 0) return 0;
  return -1;
}

}  // namespace bix
