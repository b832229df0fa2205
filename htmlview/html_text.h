// The text rules of the HTML view: the document handed to the browser and
// the plain-text fallback shown in an edit control where no browser is
// available. Portable: no window is involved, so the bytes built for a text
// can be checked anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace bix {

// True when somewhere a '<' is directly followed by '/' and a '>' comes at
// offsets 2 to 19 from the '<' (the text "has HTML in it").
bool hasClosingTag(const char* text);

// Turns plain text into HTML: the plain-text style first, a run of n >= 2
// CR LF line ends into n - 1 "<br>", a blank after a blank into "&nbsp;".
// out holds outSize bytes; 6 * strlen(text) + 256 always suffices. Returns
// the length written (the output is cut to fit and always terminated).
size_t plainToHtml(const char* text, char* out, size_t outSize);

// The fallback text: tags removed ("</p>" and "<br>" become line breaks,
// style elements vanish), and in HTML mode (the text has a closing tag) line
// ends folded into blanks and character entities dropped; no blank follows a
// blank. Returns a heap text (release()), or null when memory runs out.
char* htmlToPlain(const char* text);

// The document bytes loaded into the browser for text: "<html>", with UTF-8
// the content-type header, the text (without a second "<html>" when it
// brings its own), "</html>", the plain-text rules when the text has no
// closing tag, and with UTF-8 the conversion from the ANSI code page behind a
// byte order mark. When the conversion fails the header's character set is
// spoilt instead ("charset=_tf-8") and the bytes stay ANSI.
void buildDocumentBytes(const char* text, bool utf8, GrowableArray<uint8_t>& document);

}  // namespace bix
