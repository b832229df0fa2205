/*
 * Tests the text conversions and byte-string helpers: UTF-8 to UTF-16 and back with their size
 * limits, low-byte-first byte forms, and narrow and wide copy and find routines. It also covers
 * case-blind comparison, OEM and ANSI conversions, the refusal of best-fit narrowing, and
 * double-byte scanning driven by the lead byte table. Output buffers are prefilled with marker
 * values such as 0x7777, 0xEE, 'x' and 9, so each test can see how far a routine writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/strings.h"
#include "tests/platform_core/double_byte_code_page.h"

namespace bix {
namespace {

// The output is prefilled with 0x7777 and has four spare units, so the result string ends at the
// terminator utf8ToWide writes.
std::u16string decodeUtf8(const std::string& bytes, size_t size) {
  std::vector<wchar16> out(size + 4, 0x7777);
  utf8ToWide(bytes.c_str(), out.data(), size);
  return std::u16string(out.data());
}

// A malformed sequence stops decoding and keeps what was decoded before it. size counts the
// terminator, so size 3 holds two units. A surrogate pair is written only when both units and the
// terminator fit. For example, U+1F600 minus 0x10000 is 0xF600, which splits into D83D and DE00.
TEST(Utf8ToWide, DecodesAndStopsAsSpecified) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t size;
    std::u16string expected;
  } cases[] = {
      {"two-byte", "\x61\xC3\xA9", 16, u"\u0061\u00E9"},
      {"four-byte pair", "\xF0\x9F\x98\x80", 16, {0xD83D, 0xDE00}},
      {"stray continuation stops", "\x61\x80\x62", 16, u"a"},
      {"room for two of four", "abcd", 3, u"ab"},
      {"pair needs two units", "a\xF0\x9F\x98\x80", 3, u"a"},
      {"pair fits exactly", "a\xF0\x9F\x98\x80", 4, {0x61, 0xD83D, 0xDE00}},
      {"three-byte", "\xE2\x82\xAC!", 16, u"\u20AC!"},
      {"truncated three-byte", "x\xE2\x82", 16, u"x"},
      {"truncated four-byte", "x\xF0\x9F\x98", 16, u"x"},
      {"overlong accepted", "\xC0\xAF", 16, u"/"},
      {"encoded surrogate accepted", "\xED\xA0\x80", 16, {0xD800}},
      {"above U+10FFFF stops", "a\xF4\x90\x80\x80z", 16, u"a"},
      {"five-byte lead stops", "a\xF8\x88\x80\x80\x80", 16, u"a"},
      {"size one gives empty", "abc", 1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.bytes, c.size), c.expected) << c.name;
}

// With size 4, one pair uses units 0 and 1. A second pair would need units 2 and 3 plus a
// terminator, so the terminator goes at 2 and unit 4 is left untouched.
TEST(Utf8ToWide, NeverWritesBeyondSize) {
  wchar16 out[6];
  for (auto& u : out) u = 0x7777;
  utf8ToWide("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", out, 4);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[4], 0x7777);
}

TEST(WideToUtf8, EncodesPairsAndReportsCuts) {
  char out[16];
  const wchar16 text[] = {0x61, 0xE9, 0xD83D, 0xDE00, 0x20AC, 0};
  EXPECT_TRUE(wideToUtf8(text, out, sizeof(out)));
  EXPECT_EQ(std::string(out), "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC");
  // Size 5 holds "a" (1 byte), é (2 bytes) and the terminator. The 4-byte pair does not fit, so
  // the routine returns false and keeps the complete characters before it.
  EXPECT_FALSE(wideToUtf8(text, out, 5));  // the pair does not fit behind "a\xC3\xA9"
  EXPECT_EQ(std::string(out), "a\xC3\xA9");
  const wchar16 lone[] = {0xDC00, 0x41, 0};
  // A lone low surrogate becomes U+FFFD (EF BF BD) and does not count as a failure.
  EXPECT_TRUE(wideToUtf8(lone, out, sizeof(out)));
  EXPECT_EQ(std::string(out), "\xEF\xBF\xBD" "A");
}

TEST(ByteForms, LowByteFirstAndStopAfterTerminator) {
  uint8_t bytes[8];
  std::fill(bytes, bytes + 8, 0xEE);
  wideToBytes(u"A", bytes, 4);
  // 'A' is written as 41 00 followed by a zero unit, and nothing is written after that terminator.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0x41, 0x00, 0x00, 0x00, 0xEE, 0xEE}));

  const uint8_t stored[] = {0x34, 0x12, 0xE9, 0x00, 0x00, 0x00, 0x41, 0x00};
  wchar16 wide[4] = {9, 9, 9, 9};
  bytesToWide(stored, wide, 4);
  // Bytes 34 12 are read low byte first, giving 0x1234.
  EXPECT_EQ(wide[0], 0x1234);
  EXPECT_EQ(wide[1], 0x00E9);
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(wide[3], 9);  // nothing read or written after the zero unit
  wchar16 two[2] = {9, 9};
  bytesToWide(stored, two, 2);  // count reached first: no terminator added
  EXPECT_EQ(two[1], 0x00E9);
}

TEST(NarrowText, CopyNAndFinds) {
  char out[8];
  std::fill(out, out + 8, 'x');
  copyTextN(out, "abcdefgh", 4);
  EXPECT_EQ(std::string(out, 8), "abcdxxxx");  // no terminator added
  std::fill(out, out + 8, 'x');
  copyTextN(out, "ab", 6);
  EXPECT_EQ(std::string(out, 8), std::string("ab\0xxxxx", 8));  // no padding

  char text[] = "a/b/c";
  EXPECT_EQ(findByte(text, '/'), text + 1);
  EXPECT_EQ(findLastByte(text, '/'), text + 3);
  // Unlike strchr, searching for 0 gives null instead of a pointer to the terminator.
  EXPECT_EQ(findByte(text, 0), nullptr);
  EXPECT_EQ(findLastByte(text, 0), nullptr);
  // copyText returns a pointer to the terminator it wrote, out + 3 for "abc".
  EXPECT_EQ(copyText(out, "abc"), out + 3);
  EXPECT_EQ(compareBytes("abc", "abd", 2), 0);
  EXPECT_EQ(compareBytes("abd", "abc", 3), -1);
  EXPECT_EQ(compareBytes("abc", "abd", 3), -1);  // no ordering
  EXPECT_EQ(equalTextN("abcX", "abcY", 3), 0);
  EXPECT_EQ(equalText("b", "a"), -1);
  // parseDecimal stops at the first non-digit, and a leading minus sign gives 0.
  EXPECT_EQ(parseDecimal("123x4"), 123u);
  EXPECT_EQ(parseDecimal("4294967296"), 0u);  // wraps silently
  EXPECT_EQ(parseDecimal("-1"), 0u);
}

TEST(WideText, Routines) {
  wchar16 buf[16];
  // wideCopy instead returns a pointer just past the terminator: buf + 5 for four units.
  EXPECT_EQ(wideCopy(buf, u"ab;c"), buf + 5);
  EXPECT_EQ(wideLength(buf), 4u);
  EXPECT_EQ(wideFind(buf, u';'), buf + 2);
  EXPECT_EQ(wideFind(buf, 0), nullptr);
  wideAppend(buf, u";d");
  EXPECT_EQ(wideFindLast(buf, u';'), buf + 4);
  // wideFindAny returns the first unit found from the set. In "ab;c;d" that is 'c' at index 3.
  EXPECT_EQ(wideFindAny(buf, u"dc"), buf + 3);
  EXPECT_EQ(wideParseDecimal(u"0042;"), 42u);
  wchar16 small[3];
  // With size 3, the copy keeps two units plus a terminator.
  wideCopyLimited(small, u"abcdef", 3);
  EXPECT_EQ(std::u16string(small), u"ab");
  // Only 0x20 to 0x7F count as plain, DEL included. Control characters and anything above 0x7F do
  // not.
  EXPECT_TRUE(isPlainAscii(u"a b~\x7F"));
  EXPECT_FALSE(isPlainAscii(u"tab\t"));
  EXPECT_FALSE(isPlainAscii(u"\u00E9"));
  EXPECT_TRUE(isPlainAscii("plain ~"));
  EXPECT_FALSE(isPlainAscii("\xE9"));
  EXPECT_FALSE(isPlainAscii("line\n"));
}

TEST(CodePages, LocaleComparisonWithoutCase) {
  EXPECT_EQ(compareNoCase("exe", "EXE"), 0);
  EXPECT_LT(compareNoCase("abc", "ABD"), 0);
  EXPECT_GT(compareNoCase("b", "A"), 0);
  EXPECT_LT(compareNoCase("ab", "abc"), 0);
  EXPECT_EQ(compareNoCaseN("README.txt", "readme.TXT.bak", 10), 0);
  // With a count of 4, the terminator of "abc" meets 'd', so the texts differ.
  EXPECT_NE(compareNoCaseN("abc", "abcd", 4), 0);  // the shorter text ends first
  EXPECT_EQ(toUpperAnsi('q'), 'Q');
  EXPECT_EQ(toUpperAnsi('1'), '1');
}

// Fixed code pages of the portable build (OEM 437, ANSI 1252); the Windows
// build uses the system's, which are the same on a US-English system.
TEST(CodePages, OemAnsiAndWide) {
  char ansi[8];
  oemToAnsi("\x82\x81\x9C", ansi);  // e-acute, u-diaeresis, pound sign
  EXPECT_EQ(std::string(ansi), "\xE9\xFC\xA3");
  char oem[8];
  ansiToOem("\xE9\xFC\xA3", oem);
  EXPECT_EQ(std::string(oem), "\x82\x81\x9C");
  // The source and destination may be the same buffer.
  char inPlace[] = "\x82t\x82";
  oemToAnsi(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), "\xE9t\xE9");
  EXPECT_EQ(std::string(oemToAnsiShared("caf\x82")), "caf\xE9");
  EXPECT_EQ(toUpperOem('\x82'), '\x90');  // e-acute -> E-acute in code page 437
  EXPECT_EQ(toUpperOem('a'), 'A');
  EXPECT_EQ(compareNoCase("\xE9t\xE9", "\xC9T\xC9"), 0);

  wchar16 wide[8];
  ASSERT_TRUE(narrowToWide("\x80\xE9", wide, 8));
  EXPECT_EQ(std::u16string(wide), u"\u20AC\u00E9");
  ASSERT_TRUE(oemToWide("\x82\xB3", wide, 8));
  EXPECT_EQ(std::u16string(wide), u"\u00E9\u2502");
  EXPECT_FALSE(narrowToWide("abcdef", wide, 4));  // needs 7 units

  char narrow[8];
  ASSERT_TRUE(wideToNarrow(u"\u20AC\u00E9", narrow, sizeof(narrow)));
  EXPECT_EQ(std::string(narrow), "\x80\xE9");
  // Ten characters plus a terminator do not fit in 8 bytes, so the call returns false.
  EXPECT_FALSE(wideToNarrow(u"abcdefghij", narrow, sizeof(narrow)));
}

// A name never crosses into the ANSI code page (1252 on both backends here)
// as a look-alike: one character without an exact form refuses the whole
// conversion, where a best-fit mapping would have named another file or
// even made a separator or a step out of the folder. The display form shows
// '?' for those characters.
TEST(CodePages, WideToNarrowNeverBestFits) {
  struct Case {
    const char* what;
    const char16_t* wide;
    const char* display;
  };
  const Case cases[] = {
      {"Greek letters (best fit: \"set ap\")", u"\u03C3\u03B5\u03C4 \u03B1\u03C0.exe", "??? ??.exe"},
      {"division slash (best fit: a separator)", u"a\u2215b", "a?b"},
      {"fullwidth full stops (best fit: \"..\")", u"\uFF0E\uFF0E\\x", "??\\x"},
      {"fullwidth reverse solidus", u"a\uFF3Cb", "a?b"},
      {"A with macron (best fit: A)", u"\u0100bc", "?bc"},
      {"Chinese", u"\u4E2D\u6587.txt", "??.txt"},
      {"Cyrillic", u"\u0434\u0430", "??"},
      {"a surrogate pair is one character", u"x\U0001F600", "x?"},
  };
  // A failed narrowing leaves an empty output and never a partial one. The display form turns each
  // character with no exact form into '?', counting a surrogate pair as one character.
  for (const Case& c : cases) {
    char narrow[32] = "unchanged";
    EXPECT_FALSE(wideToNarrow(c.wide, narrow, sizeof narrow)) << c.what;
    EXPECT_STREQ("", narrow) << c.what;
    char display[32] = "unchanged";
    EXPECT_TRUE(wideToNarrowForDisplay(c.wide, display, sizeof display)) << c.what;
    EXPECT_STREQ(c.display, display) << c.what;
  }
  // Characters of the code page convert exactly, in both forms.
  char narrow[16];
  ASSERT_TRUE(wideToNarrow(u"\u20AC\u00E9\u00C4.txt", narrow, sizeof narrow));
  EXPECT_STREQ("\x80\xE9\xC4.txt", narrow);
  ASSERT_TRUE(wideToNarrowForDisplay(u"\u20AC\u03C3", narrow, sizeof narrow));
  EXPECT_STREQ("\x80?", narrow);
  // The display form is cut to fit and says so.
  EXPECT_FALSE(wideToNarrowForDisplay(u"\u03C3bcdef", narrow, 4));
  EXPECT_STREQ("?bc", narrow);
}

class DoubleByteTest : public bix::test::DoubleByteCodePage {};

TEST_F(DoubleByteTest, TrailBackslashIsNotFound) {
  // The bytes are: 0x95 0x5C at 0 and 1, 'a' at 2, '\' at 3, 'b' at 4, and 0x95 0x5C at 5 and 6.
  // Only index 3 is a real backslash, for both the forward and the backward search.
  const char text[] = "\x95\x5C" "a\\b\x95\x5C";
  EXPECT_EQ(findCharMb(text, '\\'), text + 3);
  EXPECT_EQ(findLastCharMb(text, '\\'), text + 3);
  EXPECT_EQ(findCharMb("\x95\x5C", '\\'), nullptr);
  // nextChar steps two bytes over a lead byte and its trail, and one byte over a single-byte
  // character.
  EXPECT_EQ(nextChar(text), text + 2);
  EXPECT_EQ(nextChar(text + 2), text + 3);
}

TEST_F(DoubleByteTest, LeadByteBeforeTerminatorStopsThere) {
  const char text[] = "ab\x95";
  // A lead byte before the terminator advances one byte, onto the terminator, never past it.
  EXPECT_EQ(nextChar(text + 2), text + 3);
  EXPECT_EQ(findCharMb(text, 'z'), nullptr);
  EXPECT_EQ(findLastCharMb(text, 'b'), text + 1);
}

TEST_F(DoubleByteTest, WithoutModeFlagBytesAreSingle) {
  // With doubleByte at 0, the table is ignored even though it marks 0x95. The fixture's TearDown
  // restores the saved table.
  leadBytes().doubleByte = 0;
  const char text[] = "\x95\x5C";
  EXPECT_EQ(findCharMb(text, '\\'), text + 1);
  EXPECT_EQ(nextChar(text), text + 1);
}

TEST(LeadByteTable, BuildMatchesSystem) {
  LeadByteTable table;
  // Every entry and the flag are preset to 7, so any entry buildLeadByteTable did not write would
  // show up.
  std::fill(table.isLead, table.isLead + 256, 7);
  table.doubleByte = 7;
  buildLeadByteTable(table);
  int leads = 0;
  for (int b = 0; b < 0x80; ++b) leads += table.isLead[b];
  EXPECT_EQ(leads, 0);  // ASCII is never a lead byte
  EXPECT_LE(table.doubleByte, 1);
#ifndef _WIN32
  // Outside Windows, the built table has no lead bytes and the flag is 0.
  EXPECT_EQ(table.doubleByte, 0);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(table.isLead[b], 0) << b;
#endif
}

}  // namespace
}  // namespace bix
