/*
 * Tests of parseCommandLine, which takes a whole command line and gives the text after the
 * program's name (the tail) and whether a silent switch appears. A table of cases runs through one
 * parameterised test, and three more tests cover a null command line, a tail longer than its
 * buffer, and the switch search past the point where the tail is cut. The cases fix the rule: /s
 * or -s in either case, as a whole word outside quotes, with the slash form counting even inside a
 * word.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: a label for the test's name, the command line, the tail expected and whether
// silent mode 1 is expected.
struct Case {
  const char* name;
  const char* commandLine;
  const char* tail;
  bool silent;
};

const Case kCases[] = {
    {"quoted name, blank, /s", "\"C:\\Setup Files\\inst.exe\" /s", " /s", true},
    {"quoted name, blank, -S", "\"C:\\a b\\inst.exe\" -S", " -S", true},
    {"unquoted name, blank, -s", "C:\\inst.exe -s", " -s", true},
    {"unquoted name, slash switch glued to the name", "inst.exe/s", "/s", true},
    {"switch after other words", "\"x.exe\" /d:\"C:\\t\" /S", " /d:\"C:\\t\" /S", true},
    {"minus form inside a word is no switch", "\"x.exe\" a-s", " a-s", false},
    {"slash form inside a word counts", "\"x.exe\" a/s", " a/s", true},
    {"longer word /sx", "\"x.exe\" /sx", " /sx", false},
    {"longer word /silent", "\"x.exe\" /silent", " /silent", false},
    {"longer word -sx", "\"x.exe\" -sx", " -sx", false},
    {"quoted /s is no switch", "\"x.exe\" /d \"/s\"", " /d \"/s\"", false},
    {"quoted -s with blank is no switch", "\"x.exe\" \"a -s\"", " \"a -s\"", false},
    {"switch after a closed quote", "\"x.exe\" \"a b\" -s", " \"a b\" -s", true},
    {"slash switch glued to a quote", "\"x.exe\"\"/s\"", "/s\"", false},
    {"only blanks after the quoted name", "\"C:\\x.exe\"    ", "", false},
    {"nothing after the quoted name", "\"C:\\x.exe\"", "", false},
    {"nothing after the unquoted name", "x.exe", "", false},
    {"opening quote without closing quote", "\"C:\\x.exe /s", "", false},
    {"minus form right after the quoted name is no switch", "\"x.exe\"-s", "", false},
    {"unquoted name with a blank inside", "C:\\My Setup\\x.exe", " Setup\\x.exe", false},
    {"switch followed by more words", "x.exe -s /d=C:\\x", " -s /d=C:\\x", true},
    {"empty command line", "", "", false},
};

class ParseCommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCommandLine, TailAndSwitch) {
  const Case& c = GetParam();
  char tail[bix::CommandTailSize];
  // Filling the buffer with 'X' first makes the string check fail unless the parser writes a
  // terminated tail.
  memset(tail, 'X', sizeof tail);
  int silentMode = 0;
  bool fromCommandLine = false;
  bix::parseCommandLine(c.commandLine, tail, &silentMode, &fromCommandLine);
  EXPECT_STREQ(c.tail, tail);
  EXPECT_EQ(c.silent ? 1 : 0, silentMode);
  // fromCommandLine is expected set exactly when the switch was found, and left false otherwise.
  EXPECT_EQ(c.silent, fromCommandLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, so each
                           // other character of the label becomes '_'; the index in front keeps
                           // the names distinct.
                           std::string n = std::to_string(info.index) + "_";
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// A null command line must empty the tail and leave a mode set beforehand, here 3, as it was.
TEST(ParseCommandLineLimits, NullCommandLineGivesEmptyTailAndKeepsMode) {
  char tail[bix::CommandTailSize] = "junk";
  int silentMode = 3;
  bool fromCommandLine = false;
  bix::parseCommandLine(nullptr, tail, &silentMode, &fromCommandLine);
  EXPECT_STREQ("", tail);
  EXPECT_EQ(3, silentMode);
  EXPECT_FALSE(fromCommandLine);
}

TEST(ParseCommandLineLimits, LongTailIsCutTo1023Characters) {
  std::string args(3000, 'a');
  // Every seventh character, from the first, becomes a blank, so the tail begins with a blank and
  // holds many words, none of them a switch.
  for (size_t i = 0; i < args.size(); i += 7) args[i] = ' ';
  std::string commandLine = "\"x.exe\"" + args;
  // A guard area after the buffer catches any write past its end.
  char buffer[bix::CommandTailSize + 16];
  memset(buffer, 'G', sizeof buffer);
  int silentMode = 0;
  bool fromCommandLine = false;
  bix::parseCommandLine(commandLine.c_str(), buffer, &silentMode, &fromCommandLine);
  EXPECT_EQ(args.substr(0, 1023), std::string(buffer));
  for (int i = bix::CommandTailSize; i < bix::CommandTailSize + 16; ++i) EXPECT_EQ('G', buffer[i]);
  EXPECT_EQ(0, silentMode);
}

TEST(ParseCommandLineLimits, TheCutNeitherHidesNorMakesASwitch) {
  struct {
    std::string commandLine;
    bool silent;
    size_t tailLength;
  } cases[] = {
      // A switch past the cut still counts; the blanks before it are no tail.
      {"x.exe" + std::string(1100, ' ') + "/s", true, 0},
      // The cut falls between "/s" and "x": the word typed was "/sx".
      {"x.exe" + std::string(1021, ' ') + "/sx", false, 1023},
  };
  // In the second case the tail is the 1021 blanks plus "/s", 1023 characters, so the cut lands
  // just before the "x".
  for (const auto& c : cases) {
    char tail[bix::CommandTailSize];
    int silentMode = 0;
    bool fromCommandLine = false;
    bix::parseCommandLine(c.commandLine.c_str(), tail, &silentMode, &fromCommandLine);
    EXPECT_EQ(c.silent ? 1 : 0, silentMode) << c.commandLine.size();
    EXPECT_EQ(c.tailLength, strlen(tail)) << c.commandLine.size();
  }
}

}  // namespace
