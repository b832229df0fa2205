// The setup script's lexer: lines, fields and blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/setup_script.h"

namespace {

using bix::ScriptLine;

// Copies the ScriptLine fields into std::string, so lines compare by content after the shared line
// is overwritten.
struct LexedLine {
  std::string name;
  std::string value;
  bool hasEquals;
  bool operator==(const LexedLine& o) const {
    return name == o.name && value == o.value && hasEquals == o.hasEquals;
  }
};

// Lets gtest print a mismatched line in failure messages.
std::ostream& operator<<(std::ostream& out, const LexedLine& l) {
  return out << "{\"" << l.name << "\", \"" << l.value << "\", " << l.hasEquals << "}";
}

std::vector<LexedLine> lexAll(const char* text, const bix::ScriptHost* host = nullptr) {
  std::vector<LexedLine> lines;
  // One static ScriptLine is reused by every read, so its fields are copied out before the next
  // call overwrites them.
  static ScriptLine line;
  const char* cursor = text;
  while (bix::readScriptLine(&cursor, line, host)) lines.push_back({line.name, line.value, line.hasEquals});
  return lines;
}

struct LineCase {
  const char* label;
  const char* text;
  std::vector<LexedLine> lines;
};

// LF, CR LF and a lone CR each end a line, but LF followed by CR counts as two ends. Empty lines
// and a last line with no end are still returned, and an empty script gives none. Only the first
// '=' splits, and neither the name nor the value is trimmed.
const LineCase kLineCases[] = {
    {"LF", "A=1\nB=2\n", {{"A", "1", true}, {"B", "2", true}}},
    {"CR LF", "A=1\r\nB=2\r\n", {{"A", "1", true}, {"B", "2", true}}},
    {"CR alone keeps the next line whole", "A=1\rB=2", {{"A", "1", true}, {"B", "2", true}}},
    {"mixed, last line without end", "A\r\nB\nC\rD", {{"A", "", false}, {"B", "", false}, {"C", "", false}, {"D", "", false}}},
    {"empty lines are lines", "\n\r\nX=\n", {{"", "", false}, {"", "", false}, {"X", "", true}}},
    {"LF CR is two line ends", "A\n\rB", {{"A", "", false}, {"", "", false}, {"B", "", false}}},
    {"first '=' splits, later ones belong to the value", "Title=a=b==c", {{"Title", "a=b==c", true}}},
    {"'=' first gives an empty name", "=x", {{"", "x", true}}},
    {"nothing is trimmed", " Path = C:\\Dest \t", {{" Path ", " C:\\Dest \t", true}}},
    {"empty script", "", {}},
};

TEST(ScriptLexer, ReadScriptLineSplitsLinesAndNames) {
  for (const LineCase& c : kLineCases) EXPECT_EQ(c.lines, lexAll(c.text)) << c.label;
}

TEST(ScriptLexer, NullCursorHasNoLines) {
  ScriptLine line;
  const char* cursor = nullptr;
  // A null cursor yields no line and does not need a host.
  EXPECT_FALSE(bix::readScriptLine(&cursor, line, nullptr));
}

TEST(ScriptLexer, LongLinesAreCutAndTheRestOfTheLineDropped) {
  std::string text(5000, 'a');
  text += "=value\nNext=1";
  std::vector<LexedLine> lines = lexAll(text.c_str());
  ASSERT_EQ(2u, lines.size());
  // The kept part of the line is 4095 characters, and the rest of that physical line is dropped,
  // yet the next line is read normally.
  EXPECT_EQ(std::string(4095, 'a'), lines[0].name);  // the '=' lies beyond the cut
  EXPECT_FALSE(lines[0].hasEquals);
  EXPECT_EQ((LexedLine{"Next", "1", true}), lines[1]);

  // "X=" plus 4093 characters already fills 4095, so "TAIL" falls beyond the cut.
  std::string value = "X=" + std::string(4093, 'v') + "TAIL";
  lines = lexAll(value.c_str());
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(std::string(4093, 'v'), lines[0].value);
}

// Expansion through the host: the value only, never the name; a value whose
// expansion does not fit stays as written.
bool expandPercentX(void*, const char* text, char* out, size_t outSize) {
  // Replaces "%X%" with "[x]" and "%BIG%" with 5000 characters; the pointer step plus the loop's
  // increment skips the whole token.
  std::string result;
  for (const char* p = text; *p; ++p) {
    if (std::string(p).rfind("%X%", 0) == 0) {
      result += "[x]";
      p += 2;
    } else if (std::string(p).rfind("%BIG%", 0) == 0) {
      result += std::string(5000, 'b');
      p += 4;
    } else {
      result += *p;
    }
  }
  // When the result does not fit, false is returned and out is left untouched.
  if (result.size() + 1 > outSize) return false;
  std::copy(result.c_str(), result.c_str() + result.size() + 1, out);
  return true;
}

TEST(ScriptLexer, ValuesAreEnvironmentExpanded) {
  bix::ScriptHost host;
  host.expandEnvironment = expandPercentX;
  // The names "%X%" are never expanded, a line without '=' has no value to expand, and the %BIG%
  // value is kept as written because its expansion does not fit.
  std::vector<LexedLine> lines = lexAll("%X%=%X%\\a\n%X%\nY=%BIG%", &host);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ((LexedLine{"%X%", "[x]\\a", true}), lines[0]);
  EXPECT_EQ((LexedLine{"%X%", "", false}), lines[1]);
  EXPECT_EQ((LexedLine{"Y", "%BIG%", true}), lines[2]);
}

// ---------------------------------------------------------------------------

struct FieldCase {
  const char* label;
  const char* value;
  std::vector<std::string> fields;  // all fields up to the last one
};

// A comma and the blanks and tabs after it separate fields, while other blanks stay. A matched
// pair of quotes groups text, commas included, even in the middle of a word. A quote without a
// partner is ordinary, and two quotes give one literal quote. A trailing comma adds no field.
const FieldCase kFieldCases[] = {
    {"plain", "a,b,c", {"a", "b", "c"}},
    {"blanks and tabs after a comma are skipped", "a, \t b", {"a", "b"}},
    {"leading blanks of the first and trailing blanks stay", " a ,b ", {" a ", "b "}},
    {"quoted comma", "\"a,b\",c", {"a,b", "c"}},
    {"quoted section inside a field", "x\"y,z\"w", {"xy,zw"}},
    {"quote without partner is ordinary", "\"a", {"\"a"}},
    {"quote without partner after text", "a\"b,c", {"a\"b", "c"}},
    {"empty quoted field", "\"\",x", {"", "x"}},
    {"empty quoted field at the end", "x,\"\"", {"x", ""}},
    {"two quotes then text: a literal quote", "\"\"x,y", {"\"x", "y"}},
    {"two quotes inside a word", "a\"\"b", {"a\"b"}},
    {"two quotes inside a quoted section", "\"a\"\"b,c\",d", {"a\"b,c", "d"}},
    {"empty middle field", "x,,y", {"x", "", "y"}},
    {"empty first field", ",x", {"", "x"}},
    {"a comma at the end leaves no more fields", "a,", {"a"}},
    {"quoted path with blanks and more", "D,\"C:\\A B\\app.exe\" -x,Sub", {"D", "C:\\A B\\app.exe -x", "Sub"}},
};

std::vector<std::string> splitAll(const char* value) {
  std::vector<std::string> fields;
  char field[64];
  const char* cursor = value;
  // The guard stops the loop after 20 calls in case the end is never signalled.
  for (int guard = 0; guard < 20; ++guard) {
    // The last field still comes back with a non-null cursor; only the call after it returns null.
    cursor = bix::splitField(cursor, field, sizeof field);
    if (cursor == nullptr) {
      EXPECT_STREQ("", field) << "the field after the last one is empty";
      break;
    }
    fields.push_back(field);
  }
  return fields;
}

TEST(ScriptLexer, SplitFieldFollowsTheQuotingRules) {
  for (const FieldCase& c : kFieldCases) EXPECT_EQ(c.fields, splitAll(c.value)) << c.label << ": " << c.value;
}

TEST(ScriptLexer, SplitFieldOfNothingIsEmpty) {
  char field[8] = "junk";
  // Empty or null input returns null and clears the field.
  EXPECT_EQ(nullptr, bix::splitField("", field, sizeof field));
  EXPECT_STREQ("", field);
  std::strcpy(field, "junk");
  EXPECT_EQ(nullptr, bix::splitField(nullptr, field, sizeof field));
  EXPECT_STREQ("", field);
}

TEST(ScriptLexer, SplitFieldCutsToTheFieldBuffer) {
  char field[4];
  // The field is cut to fit the buffer with its terminator, the rest of it up to the comma is
  // skipped, and the cursor points past the comma.
  const char* next = bix::splitField("abcdef,g", field, sizeof field);
  EXPECT_STREQ("abc", field);
  ASSERT_NE(nullptr, next);
  EXPECT_STREQ("g", next);
}

// ---------------------------------------------------------------------------

struct BlockCase {
  const char* label;
  const char* text;  // what follows the command line
  const char* block;
};

// Any lines starting with '{' at the start of the block are passed over, but a '{' after text is
// kept as text. A line starting with '}' ends the block and the rest of that line is ignored, and
// the end of the script also ends it. Each line gets CR LF, and trailing spaces are removed but
// tabs are not. Lines are neither split nor expanded.
const BlockCase kBlockCases[] = {
    {"braces", "{\nfirst line\nsecond\n}\nafter\n", "first line\r\nsecond\r\n"},
    {"several opening lines are passed over", "{\n{ more\nx\n}", "x\r\n"},
    {"an opening brace after text is text", "a\n{b\n}", "a\r\n{b\r\n"},
    {"'}' ends the block, the rest of its line is ignored", "{\nx\n} junk\ny\n", "x\r\n"},
    {"'}' at once: empty block", "}\nx\n", ""},
    {"the end of the script ends it", "{\nx\ny", "x\r\ny\r\n"},
    {"trailing blanks are removed, leading kept", "{\n  indented   \n\tTab\t\n}", "  indented\r\n\tTab\t\r\n"},
    {"CR LF and CR line ends", "{\r\na \r\nb\rc\r}", "a\r\nb\r\nc\r\n"},
    {"no '=' splitting, no expansion", "{\nSetup=%X%\n}", "Setup=%X%\r\n"},
    {"empty line before the brace is text", "\n{\nx\n}", "\r\n{\r\nx\r\n"},
};

TEST(ScriptLexer, ReadBlockCollectsTextLines) {
  // Static, so the full-size block buffer is not placed on the stack.
  static char block[bix::ScriptBlockSize];
  for (const BlockCase& c : kBlockCases) {
    size_t length = bix::readBlock(c.text, block);
    EXPECT_EQ(std::string(c.block), std::string(block)) << c.label;
    // The returned length is the length of the text that was written.
    EXPECT_EQ(std::strlen(c.block), length) << c.label;
  }
}

TEST(ScriptLexer, ReadBlockLimitsLinesAndTheWholeBlock) {
  static char block[bix::ScriptBlockSize];
  std::string text = "{\n" + std::string(5000, 'x') + "\ny\n}";
  // As in single lines, a long block line keeps 4095 characters and drops the rest.
  bix::readBlock(text.c_str(), block);
  EXPECT_EQ(std::string(4095, 'x') + "\r\ny\r\n", std::string(block));

  // 20 lines of 4000 bytes: 80040 bytes, cut to 65535 with the terminator.
  std::string big = "{\n";
  for (int i = 0; i < 20; ++i) big += std::string(4000, char('a' + i)) + "\n";
  big += "}\n";
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += std::string(4000, char('a' + i)) + "\r\n";
  expected.resize(65535 - 1);
  size_t length = bix::readBlock(big.c_str(), block);
  // The length counts only the text, not the terminator.
  EXPECT_EQ(65534u, length);
  EXPECT_EQ(expected, std::string(block));
}

}  // namespace
