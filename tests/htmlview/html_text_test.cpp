/*
 * Checks the text helpers of the HTML view: the test for a closing tag, plain text to HTML, HTML
 * back to plain text, and building the bytes of a whole document. toHtml gives plainToHtml a large
 * buffer and checks its terminator, toPlain frees the string htmlToPlain allocates, and document
 * turns the built byte array into a string. Plain output starts with the style block; UTF-8
 * documents add a byte order mark and a charset header after "<html>".
 */
#include "htmlview/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// plainToHtml puts this block in front of every converted text, so the expectations below start
// with it.
const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
// Appears only in UTF-8 documents, right after the opening "<html>".
const std::string kHeader =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

std::string toHtml(const std::string& text) {
  // Six bytes per character covers a blank turning into "&nbsp;" plus the style; the 0x7f filler
  // shows whether a terminator was really written.
  std::string out(6 * text.size() + 256, '\x7f');
  size_t length = bix::plainToHtml(text.c_str(), &out[0], out.size());
  // The returned length does not count the terminating zero written at that index.
  EXPECT_EQ(out[length], 0);
  return out.substr(0, length);
}

std::string toPlain(const std::string& text) {
  // The result is allocated by the library and freed through bix::release.
  char* plain = bix::htmlToPlain(text.c_str());
  EXPECT_NE(plain, nullptr);
  std::string result = plain != nullptr ? plain : "";
  bix::release(plain);
  return result;
}

std::string document(const std::string& text, bool utf8) {
  bix::GrowableArray<uint8_t> bytes;
  bix::buildDocumentBytes(text.c_str(), utf8, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.items), size_t(bytes.count));
}

// A closing tag counts when '/' follows '<' directly and a '>' follows within 19 characters of the
// '<'.
TEST(HasClosingTag, FindsAClosingTagWithinNineteenCharacters) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"plain text", false},
      {"a <b>bold</b> word", true},
      {"</>", true},                               // '>' at offset 2
      {"</123456789012345678>", false},            // '>' at offset 20
      {"</12345678901234567>", true},              // '>' at offset 19
      {"< /b>", false},                            // '/' not right after '<'
      {"a </b", false},                            // no '>' before the end
      {"x<br>y<li>", false},                       // opening tags only
      {"1 < 2 and 3 >/ 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bix::hasClosingTag(c.text), c.expected) << c.text;
}

// One CRLF is kept as is; a run of n line ends gives n - 1 breaks, and each blank after another
// becomes "&nbsp;".
TEST(PlainToHtml, LineEndRunsBecomeBreaksAndDoubleBlanksHardBlanks) {
  struct Case {
    const char* text;
    const char* body;
  } cases[] = {
      {"one\r\ntwo", "one\r\ntwo"},                     // a single line end stays
      {"one\r\n\r\ntwo", "one<br>two"},                 // two line ends: one break
      {"one\r\n\r\n\r\n\r\ntwo", "one<br><br><br>two"}, // four: three
      {"a  b   c", "a &nbsp;b &nbsp;&nbsp;c"},
      {" lead", " lead"},                               // a first blank is no double
      {"end\r\n\r\n", "end<br>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(toHtml(c.text), kStyle + c.body) << c.text;
}

// Ten bytes hold nine characters and the zero, so the output is the style block cut to nine
// characters.
TEST(PlainToHtml, CutsToTheOutputAndTerminates) {
  char out[10];
  size_t length = bix::plainToHtml("anything", out, sizeof out);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(std::string(out), kStyle.substr(0, 9));
}

// Most of these texts carry a closing tag, so the HTML rules apply: tags and entities go, CRLF
// becomes a blank, and BR or P give line ends.
TEST(HtmlToPlain, HtmlModeDropsTagsEntitiesAndFoldsLineEnds) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"<p>One</p>Two</b>", "One\r\n\r\nTwo"},
      {"One<BR>Two</i>", "One\r\nTwo"},
      {"Tom &amp; Jerry&nbsp;!</b>", "Tom Jerry!"},  // entities go, no double blank
      {"a\r\nb\r\n\r\nc</b>", "a b c"},
      {"\r\nfirst</b>", "first"},                      // no blank at the start
      {"<style>p{x:1}</style>shown</b>", "shown"},
      {"<STYLE>p</Style>shown</b>", "shown"},
      {"x  &  y</b>", "x & y"},                        // '&' without ';' within 20 stays
      {"a <b>bold</b>  word", "a bold word"},
      {"cut <tag", "cut "},
  };
  for (const Case& c : cases) EXPECT_EQ(toPlain(c.text), c.plain) << c.text;
}

TEST(HtmlToPlain, PlainModeKeepsLineEndsAndEntities) {
  // Without a closing tag, double blanks still fold, but line ends and entities are kept.
  EXPECT_EQ(toPlain("a  b\r\nc &amp; d"), "a b\r\nc &amp; d");
}

TEST(HtmlToPlain, DefaultStartTextAsTheFallbackShowsIt) {
  std::string text =
      " <ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"
      " <li>Use <b>Browse</b> button to select the destination"
      " folder from the folders tree. It can be also entered"
      " manually.</lI><br><br>"
      " <lI>If the destination folder does not exist, it will be"
      " created automatically before extraction.</lI></ul>";
  // Each pair of BR tags becomes one empty line, and the list tags vanish, leaving their blanks.
  EXPECT_EQ(toPlain(text),
            " Press Install button to start extraction.\r\n\r\n"
            " Use Browse button to select the destination folder from the folders tree. "
            "It can be also entered manually.\r\n\r\n"
            " If the destination folder does not exist, it will be created automatically "
            "before extraction.");
}

TEST(HtmlToPlain, FallbackOfPlainTextAfterTheHtmlRules) {
  // What the edit control shows for a plain script text.
  EXPECT_EQ(toPlain(toHtml("Hello  world\r\n\r\nBye")), "Hello world\r\nBye");
}

TEST(BuildDocument, AnsiDocuments) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"<b>x</b>", "<html><b>x</b></html>"},
      // The text's own "<html>" (after blanks, any case) is not doubled.
      {"  <HTML><body>x</body></html>", "<html><body>x</body></html>"},
      // Plain text: the style lands in front of "<html>".
      {"a  b\r\n\r\nc", kStyle + "<html>a &nbsp;b<br>c</html>"},
  };
  // ANSI documents are wrapped in <html> and </html>, with the style placed in front only for
  // plain text.
  for (const Case& c : cases) EXPECT_EQ(document(c.text, false), c.bytes) << c.text;
}

TEST(BuildDocument, Utf8DocumentsCarryTheHeaderAndAByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  // Single bytes are re-encoded as UTF-8: 0xE9 becomes C3 A9 and 0x80 becomes E2 82 AC.
  EXPECT_EQ(document("<i>caf\xE9 \x80</i>", true),
            bom + "<html>" + kHeader + "<i>caf\xC3\xA9 \xE2\x82\xAC</i></html>");
  EXPECT_EQ(document("Hi  there", true), bom + kStyle + "<html>" + kHeader + "Hi &nbsp;there</html>");
  EXPECT_EQ(document("<html>own</b></html>", true), bom + "<html>" + kHeader + "own</b></html>");
}

}  // namespace
