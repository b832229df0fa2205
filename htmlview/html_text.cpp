#include "htmlview/html_text.h"

#include "platform/strings.h"

namespace bix {

namespace {

const char kOpening[] = "<html>";
const char kCharsetFirst[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kCharsetSecond[] = "utf-8\"></head>";
const char kClosing[] = "</html>";
const char kPlainStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char kLineBreak[] = "<br>";
const char kHardBlank[] = "&nbsp;";

bool startsWithNoCase(const char* text, const char* prefix) {
  size_t n = textLength(prefix);
  for (size_t i = 0; i < n; ++i)
    if (text[i] == 0 || toUpperAnsi(text[i]) != toUpperAnsi(prefix[i])) return false;
  return true;
}

bool isLineEndPair(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

// Appends to a bounded output; everything beyond the room is dropped.
struct Output {
  char* data;
  size_t size;  // bytes available, terminator included
  size_t length = 0;
  void put(char c) {
    if (length + 1 < size) data[length++] = c;
  }
  void put(const char* text) {
    while (*text != 0) put(*text++);
  }
  size_t finish() {
    if (size > 0) data[length] = 0;
    return length;
  }
};

}  // namespace

bool hasClosingTag(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    // The '>' may stand at offsets 2 to 19; stop at the end of the text.
    for (int offset = 2; offset <= 19 && p[offset] != 0; ++offset)
      if (p[offset] == '>') return true;
  }
  return false;
}

size_t plainToHtml(const char* text, char* out, size_t outSize) {
  Output o{out, outSize};
  o.put(kPlainStyle);
  const char* p = text;
  while (*p != 0) {
    if (isLineEndPair(p) && isLineEndPair(p + 2)) {
      // A run of n line ends: one "<br>" for every line end but the last,
      // and the run itself is not copied.
      do {
        o.put(kLineBreak);
        p += 2;
      } while (isLineEndPair(p + 2));
      p += 2;
      continue;
    }
    if (*p == ' ' && p > text && p[-1] == ' ')
      o.put(kHardBlank);
    else
      o.put(*p);
    ++p;
  }
  return o.finish();
}

char* htmlToPlain(const char* text) {
  const bool htmlMode = hasClosingTag(text);
  // Nothing grows: "</p>" gives four characters for four, "<br>" two for
  // four, everything else one or none for one.
  size_t size = textLength(text) + 1;
  char* plain = static_cast<char*>(allocate(size));
  if (plain == nullptr) return nullptr;
  Output o{plain, size};
  auto lastIsBlank = [&o] { return o.length > 0 && o.data[o.length - 1] == ' '; };

  const char* p = text;
  while (*p != 0) {
    if (*p == '<') {
      if (startsWithNoCase(p, "</p>")) o.put("\r\n\r\n");
      if (startsWithNoCase(p, "<br>")) o.put("\r\n");
      if (startsWithNoCase(p, "<style>")) {
        p += 7;
        while (*p != 0 && !startsWithNoCase(p, "</style>")) ++p;
        p += *p != 0 ? 8 : 0;
      } else {
        while (*p != 0 && *p != '>') ++p;
        p += *p != 0 ? 1 : 0;
      }
      continue;
    }
    if (htmlMode && (*p == '\r' || *p == '\n')) {
      if (o.length > 0 && !lastIsBlank()) o.put(' ');
      ++p;
      continue;
    }
    if (htmlMode && *p == '&') {
      // An entity runs to the first ';' within the next 20 characters.
      const char* end = p + 1;
      while (end < p + 20 && *end != 0 && *end != ';') ++end;
      if (*end == ';') {
        p = end + 1;
        continue;
      }
    }
    if (!(*p == ' ' && lastIsBlank())) o.put(*p);
    ++p;
  }
  o.finish();
  return plain;
}

void buildDocumentBytes(const char* text, bool utf8, GrowableArray<uint8_t>& document) {
  const size_t textSize = textLength(text);
  const bool hasTags = hasClosingTag(text);

  // The document before the plain-text rules: "<html>", the header, the text.
  const size_t composedSize = textSize + 128;
  char* composed = static_cast<char*>(allocate(composedSize));
  if (composed == nullptr) outOfMemory();
  Output c{composed, composedSize};
  c.put(kOpening);
  size_t charsetAt = 0;  // the character set name starts here
  if (utf8) {
    c.put(kCharsetFirst);
    charsetAt = c.length;
    c.put(kCharsetSecond);
  }
  const char* rest = text;
  while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') ++rest;
  if (startsWithNoCase(rest, kOpening)) {
    c.put(rest + 6);  // the text brings its own "<html>" and "</html>"
  } else {
    c.put(text);
    c.put(kClosing);
  }
  size_t length = c.finish();

  // A text without a closing tag is plain: the rules run over the whole
  // document, so the style element ends up in front of "<html>".
  char* html = composed;
  if (!hasTags) {
    size_t htmlSize = 6 * length + 256;
    html = static_cast<char*>(allocate(htmlSize));
    if (html == nullptr) outOfMemory();
    length = plainToHtml(composed, html, htmlSize);
    charsetAt += sizeof(kPlainStyle) - 1;
    release(composed);
  }

  document.reset();
  if (utf8) {
    // ANSI -> UTF-16 -> UTF-8 behind a byte order mark; on failure the
    // declaration is spoilt so that it no longer names UTF-8.
    wchar16* wide = static_cast<wchar16*>(allocate((length + 1) * sizeof(wchar16)));
    size_t utf8Size = 3 * length + 1;
    char* converted = static_cast<char*>(allocate(utf8Size));
    if (wide == nullptr || converted == nullptr) outOfMemory();
    if (narrowToWide(html, wide, length + 1) && wideToUtf8(wide, converted, utf8Size)) {
      size_t convertedLength = textLength(converted);
      document.setCount(int32_t(convertedLength + 3));
      document[0] = 0xEF;
      document[1] = 0xBB;
      document[2] = 0xBF;
      copyBytes(document.items + 3, converted, convertedLength);
    } else {
      html[charsetAt] = '_';
    }
    release(converted);
    release(wide);
  }
  if (document.count == 0) {
    document.setCount(int32_t(length));
    copyBytes(document.items, html, length);
  }
  release(html);
}

}  // namespace bix
