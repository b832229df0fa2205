/*
 * Tests the path helpers in narrow and UTF-16 forms, running most cases through both and comparing
 * the results. The helpers cover name, extension and folder splitting, removing the name part,
 * roots and drive letters, name validity, bad-character replacement, slash conversion, version
 * suffixes, makeSafePath and wildcard and mask matching. expectContained states the properties
 * each makeSafePath result must have, and a cross product of hostile prefixes and bodies checks
 * them. The double-byte test uses the DoubleByteCodePage fixture, which swaps the lead byte table
 * for one test and restores it afterwards. With that table, trail bytes with separator or
 * forbidden-character values stay part of their character.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/platform_core/double_byte_code_page.h"

namespace bix {
namespace {

// Each byte becomes one unit, so widen is only meaningful for ASCII input such as the cases here.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Both slash kinds and a drive colon end the folder part. The extension starts at the last dot of
// the name part only, and a name that begins with a dot counts as its own extension.
TEST(Paths, NameExtensionAndFolderParts) {
  struct Case {
    const char* path;
    const char* name;
    const char* extension;  // null: none
    const char* folder;
  } cases[] = {
      {"C:file", "file", nullptr, "C:"},
      {"dir/sub\\file", "file", nullptr, "dir/sub\\"},
      {"file", "file", nullptr, ""},
      {"", "", nullptr, ""},
      {"a.b\\c", "c", nullptr, "a.b\\"},
      {"c.tar.gz", "c.tar.gz", ".gz", ""},
      {"dir\\.hidden", ".hidden", ".hidden", "dir\\"},
      {"dir\\", "", nullptr, "dir\\"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(pointToName(c.path), c.name) << c.path;
    const char* ext = getExtension(c.path);
    if (c.extension == nullptr) EXPECT_EQ(ext, nullptr) << c.path;
    else EXPECT_STREQ(ext, c.extension) << c.path;
    char folder[PathSize];
    getFolderPart(c.path, folder);
    EXPECT_STREQ(folder, c.folder) << c.path;

    std::u16string w = widen(c.path);
    EXPECT_EQ(std::u16string(pointToName(w.c_str())), widen(c.name)) << c.path;
    const wchar16* wext = getExtension(w.c_str());
    // For the wide form, only the presence of an extension is compared.
    EXPECT_EQ(wext == nullptr, c.extension == nullptr) << c.path;
    wchar16 wfolder[PathSize];
    getFolderPart(w.c_str(), wfolder);
    EXPECT_EQ(std::u16string(wfolder), widen(c.folder)) << c.path;
  }
  // compareExtension ignores case, looks only at the extension of the name part, and needs the
  // whole extension to match.
  EXPECT_TRUE(compareExtension("setup.EXE", "exe"));
  EXPECT_FALSE(compareExtension("a.exe\\setup", "exe"));
  EXPECT_FALSE(compareExtension("setup.exe", "ex"));
  const char text[] = "abc";
  EXPECT_EQ(pointToLastChar(text), text + 2);
  const char empty[] = "";
  // For an empty text, pointToLastChar returns the terminator itself.
  EXPECT_EQ(pointToLastChar(empty), empty);
}

// A root keeps its separator ("C:\b" gives "C:\", "\b" gives "\"), and other separators are
// dropped ("C:\d\b" gives "C:\d"). A trailing separator counts as the end of the name part, so
// "ab\cd\" gives "ab\cd".
TEST(Paths, RemoveNamePart) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"a\\b", "a"}, {"C:\\b", "C:\\"}, {"\\b", "\\"}, {"C:\\d\\b", "C:\\d"},
               {"C:b", "C:"},  {"b", ""},        {"ab\\cd\\", "ab\\cd"}};
  for (const Case& c : cases) {
    char path[PathSize];
    copyText(path, c.path);
    removeNamePart(path);
    EXPECT_STREQ(path, c.expected) << c.path;
    std::u16string w = widen(c.path);
    // The wide copy goes into a writable vector because removeNamePart changes the text in place.
    std::vector<wchar16> wide(w.begin(), w.end());
    wide.push_back(0);
    removeNamePart(wide.data());
    EXPECT_EQ(std::u16string(wide.data()), widen(c.expected)) << c.path;
  }
}

TEST(Paths, WildcardsNamesAndSlashes) {
  EXPECT_TRUE(isWildcard("*.txt"));
  EXPECT_TRUE(isWildcard("a?", nullptr));
  EXPECT_FALSE(isWildcard("plain"));
  // When the wide text is non-empty, only it decides. An empty or null wide text falls back to the
  // narrow one.
  EXPECT_FALSE(isWildcard("a*", u"plain"));  // a non-empty wide text decides
  EXPECT_TRUE(isWildcard("plain", u"a?"));
  EXPECT_TRUE(isWildcard("a*", u""));
  EXPECT_FALSE(isWildcard(nullptr, nullptr));

  struct NameCase {
    const char* name;
    bool valid;
  } names[] = {{"a:b", true}, {"ab:c", false}, {"tab\there", false}, {"", false}, {"ok name.txt", true},
               {"a?", false}, {"a*", false},   {"a<b", false},       {"a>b", false}, {"a|b", false},
               {"a\"b", false}, {"C:", true}};
  // A colon is valid only as a drive colon at index 1. An empty name, control characters and the
  // characters ? * < > | " are rejected.
  for (const NameCase& c : names) {
    EXPECT_EQ(isValidName(c.name), c.valid) << c.name;
    EXPECT_EQ(isValidName(widen(c.name).c_str()), c.valid) << c.name;
  }

  char loose[] = "a?b*c<d|e:f:\x01";
  // The loose mode replaces only ?, * and colons, leaving <, | and control characters alone.
  replaceBadChars(loose, false);
  EXPECT_STREQ(loose, "a_b_c<d|e_f_\x01");
  char strict[] = "a:?<>|\"\x01:";
  // The strict mode also replaces < > | " and control characters, but keeps the drive colon at
  // index 1.
  replaceBadChars(strict, true);
  EXPECT_STREQ(strict, "a:_______");
  std::u16string w = u"ab:c?";
  std::vector<wchar16> wide(w.begin(), w.end());
  wide.push_back(0);
  replaceBadChars(wide.data(), false);
  EXPECT_EQ(std::u16string(wide.data()), u"ab_c_");

  char src[] = "a/b/c";
  char out[8];
  // With an output buffer, the source text is left unchanged.
  EXPECT_STREQ(toBackslashes(src, out, sizeof(out)), "a\\b\\c");
  EXPECT_STREQ(src, "a/b/c");
  char tiny[5] = "zzzz";
  EXPECT_STREQ(toBackslashes(src, tiny, sizeof(tiny)), "");  // length 5 >= size 5
  // The one-argument form converts in place, changing src itself.
  EXPECT_STREQ(toBackslashes(src), "a\\b\\c");
}

// A drive root always ends in "X:\", even for "c:rel". A share root needs both server and share,
// and keeps a trailing backslash only when the path has one. "\\srv" alone and "\x" give an empty
// root.
TEST(Paths, DriveLettersAndRoots) {
  EXPECT_TRUE(isDriveLetter("d:x"));
  EXPECT_TRUE(isDriveLetter("Z:"));
  EXPECT_FALSE(isDriveLetter("1:"));
  EXPECT_FALSE(isDriveLetter(""));
  EXPECT_FALSE(isDriveLetter("ab"));
  struct Case {
    const char* path;
    const char* root;
  } cases[] = {{"D:\\x", "D:\\"},
               {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
               {"\\\\srv\\share", "\\\\srv\\share"},
               {"\\\\srv", ""},
               {"relative\\x", ""},
               {"\\x", ""},
               {"c:rel", "c:\\"}};
  for (const Case& c : cases) {
    // The root buffer is preset to junk to show that an empty result is still written.
    char root[PathSize] = "junk";
    getPathRoot(c.path, root);
    EXPECT_STREQ(root, c.root) << c.path;
    wchar16 wroot[PathSize] = {'j', 0};
    getPathRoot(widen(c.path).c_str(), wroot);
    EXPECT_EQ(std::u16string(wroot), widen(c.root)) << c.path;
  }
}

TEST(Paths, VersionSuffix) {
  char name[] = "file.txt;3";
  wchar16 wide[] = u"file.txt;12";
  // With the flag false, the number is returned but the name is left as it is.
  EXPECT_EQ(parseVersionSuffix(name, nullptr, false), 3u);
  EXPECT_STREQ(name, "file.txt;3");
  EXPECT_EQ(parseVersionSuffix(name, wide, true), 3u);  // the narrow number wins
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(std::u16string(wide), u"file.txt");

  char plain[] = "a;b;";
  wchar16 wide2[] = u"a;7";
  // The narrow suffix "b" is no number, so the wide 7 is used. The narrow text is still cut at its
  // last ';', turning "a;b;" into "a;b".
  EXPECT_EQ(parseVersionSuffix(plain, wide2, true), 7u);  // narrow gave 0
  EXPECT_STREQ(plain, "a;b");
  char none[] = "none";
  EXPECT_EQ(parseVersionSuffix(none, nullptr, true), 0u);
  EXPECT_STREQ(none, "none");
}

// The invariants of a path made safe: relative, no drive, no share, no
// component that leads upwards.
void expectContained(const std::string& result, const std::string& from) {
  // The result must fit PathSize, must not start with a separator, and must have no colon at index
  // 1.
  ASSERT_LT(result.size(), PathSize) << from;
  if (!result.empty()) {
    EXPECT_FALSE(isPathSeparator(result[0])) << from << " -> " << result;
  }
  EXPECT_FALSE(result.size() >= 2 && result[1] == ':') << from << " -> " << result;
  size_t start = 0;
  // The loop condition is <= so the component after the last separator, even an empty one, is
  // checked. start then passes the size and ends the loop.
  while (start <= result.size()) {
    size_t end = result.find_first_of("\\/", start);
    if (end == std::string::npos) end = result.size();
    std::string component = result.substr(start, end - start);
    bool onlyDotsAndBlanks = !component.empty() && component.find_first_not_of(". ") == std::string::npos;
    bool hasTwoDots = component.find("..") != std::string::npos || std::count(component.begin(), component.end(), '.') >= 2;
    // A component made only of dots and blanks with two or more dots, such as ".." or ". .", would
    // lead upwards.
    EXPECT_FALSE(onlyDotsAndBlanks && hasTwoDots) << from << " -> " << result;
    start = end + 1;
  }
}

TEST(MakeSafePath, DocumentedResults) {
  struct Case {
    const char* path;
    const char* safe;
  } cases[] = {
      {"C:\\dir\\f", "dir\\f"},       {"\\\\server\\share\\dir\\f", "dir\\f"},
      {"..\\..\\f", "f"},             {"a\\..\\b", "b"},
      {"..", ""},                     {"...abc", "...abc"},
      {"dir/sub\\f.txt", "dir/sub\\f.txt"}, {"\\\\?\\C:\\x\\y", "x\\y"},
      {"a\\..", "a\\"},               {"a\\.. \\b", "a\\b"},
      {".\\x", "x"},                  {"a\\.\\b", "a\\b"},
      {"C:..\\x", "x"},               {"//srv/share/x", "srv/share/x"},
  };
  for (const Case& c : cases) {
    char out[PathSize];
    EXPECT_STREQ(makeSafePath(c.path, out), c.safe) << c.path;
    wchar16 wout[PathSize];
    EXPECT_EQ(std::u16string(makeSafePath(widen(c.path).c_str(), wout)), widen(c.safe)) << c.path;
  }
  // The one-argument form rewrites the given buffer in place.
  char inPlace[PathSize] = "\\..\\..\\etc\\passwd";
  EXPECT_STREQ(makeSafePath(inPlace), "etc\\passwd");
  EXPECT_STREQ(inPlace, "etc\\passwd");
}

// The 16 prefixes and 20 bodies give 320 paths, each checked in both forms, and the two forms must
// agree. The final count check only shows that the loops ran.
TEST(MakeSafePath, HostilePathsNeverEscape) {
  const char* prefixes[] = {"",      "C:",      "C:\\",      "c:/",         "\\",         "/",
                            "\\\\",  "\\\\srv\\share\\", "\\\\?\\C:\\", "\\\\?\\UNC\\srv\\share\\",
                            "//srv/share/", "./", ".\\", "..", " ", "\\\\.\\C:\\"};
  const char* bodies[] = {"..\\a",         "a\\..\\..\\b",  "a/../b",        "a\\..",
                          "..",            "...\\a",        ". .\\a",        "a\\.. \\b",
                          "a/./../../b",   "..\\/..\\/x",   "a\\b\\..",      "..\\..\\..\\",
                          "/..",           "a\\...\\..\\b", ".. /x",         "C:\\..\\x",
                          "\\\\srv\\..\\x", "a\\C:\\..\\b", "....//....//x", ". \\ .. \\x"};
  int tried = 0;
  for (const char* prefix : prefixes) {
    for (const char* body : bodies) {
      std::string path = std::string(prefix) + body;
      char out[PathSize];
      expectContained(makeSafePath(path.c_str(), out), path);
      wchar16 wout[PathSize];
      std::u16string wide = widen(path);
      std::u16string wresult = makeSafePath(wide.c_str(), wout);
      std::string narrowed(wresult.begin(), wresult.end());
      expectContained(narrowed, path);
      EXPECT_EQ(narrowed, std::string(out)) << path;  // both forms agree
      ++tried;
    }
  }
  EXPECT_GE(tried, 40);
}

// Per the comment below, the input is cut to 1023 characters before the upward step goes. "..\"
// plus 1020 letters remain, and removing the three leading characters leaves 1020 letters.
TEST(MakeSafePath, LongPathIsCutToFit) {
  std::string path = "..\\" + std::string(3000, 'a');
  char out[PathSize];
  makeSafePath(path.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(1020, 'a'));  // 1023 kept, "..\" removed
}

// Matching ignores case. "*." matches names with no extension or ending in a dot, while "a.*" and
// "a." also match a bare "a". '?' needs exactly one character. "*.*" matches even an empty name,
// but an empty pattern matches only an empty name.
TEST(MatchWildcard, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},    {"*", "", true},          {"*.*", "abc", true},     {"*.", "abc", true},
      {"*.", "abc.", true},       {"*.", "a.b", false},     {"*.txt", "A.TXT", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},       {"a?c", "ac", false},     {"a.*", "a", true},       {"a.", "a", true},
      {"*.t?t", "x.TXT", true},   {"*.txt", "dir.txt", true}, {"*.txt", "notxt", false},
      {"a*b", "aXXb", true},      {"a*b", "aXXc", false},   {"ABC", "abc", true},     {"abc", "abcd", false},
      {"*.gz", "c.tar.gz", true}, {"*x", "", false},        {"?", "", false},         {"", "", true},
      {"", "a", false},           {"*.*", "", true},        {"a*.txt", "abc.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

// "*" matches across folders but not a name whose final part begins with "__bix_" in any case. A
// mask without a folder part compares the whole path, so "a.txt" does not match "dir\a.txt".
TEST(MatchName, Table) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "readme.txt", true},
      {"*", "dir\\sub\\f.bin", true},
      {"*", "__bix_x", false},
      {"*", "dir\\__BIX_data", false},
      {"docs", "docs\\a\\b.txt", true},      // a plain mask selects a folder with everything in it
      {"DOCS", "docs", true},
      {"docs", "docsx\\a", false},
      {"docs\\*.txt", "docs\\a.txt", true},
      {"docs\\*.txt", "other\\a.txt", false},
      {"docs\\*.txt", "docs\\sub\\a.txt", true}, // the folder part only has to begin with the mask's
      {"*\\*.txt", "x\\y\\a.txt", true},       // wildcards in the folder part match across folders
      {"*\\*.txt", "a.txt", false},
      {"dir\\", "dir\\f", true},
      {"*.txt", "a.bin", false},
      {"a.txt", "dir\\a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchName(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}

class DoubleBytePaths : public bix::test::DoubleByteCodePage {};

TEST_F(DoubleBytePaths, TrailBytesAreNeverSeparators) {
  // 0x95 0x5C is one character whose trail byte is the backslash value.
  const char path[] = "dir\\\x95\x5C";
  // 0x95 0x5C forms one character, so the last real separator is at index 3. Both the name and the
  // last character start at the lead byte.
  EXPECT_EQ(pointToName(path), path + 4);
  EXPECT_EQ(pointToLastChar(path), path + 4);
  char folder[PathSize];
  // There is no real separator, so the folder part is empty.
  getFolderPart("\x95\x5C" "file", folder);
  EXPECT_STREQ(folder, "");
  char safe[PathSize];
  EXPECT_STREQ(makeSafePath("\x95\\..\\x", safe), "\x95\\..\\x");  // no "\..\" at all
  // The real "a\..\" drops "a". The remainder holds a trail byte and no upward step, so it is
  // kept.
  EXPECT_STREQ(makeSafePath("a\\..\\\x95\\..\\x", safe), "\x95\\..\\x");
  char name[] = "\x95|\x95?";
  EXPECT_TRUE(isValidName("\x95|"));  // 0x7C is a trail byte here, not a bar
  // The strict mode leaves the trail bytes 0x7C and 0x3F unchanged.
  replaceBadChars(name, true);
  EXPECT_STREQ(name, "\x95|\x95?");
  char slashes[] = "\x81/a/b";
  toBackslashes(slashes);
  // The first slash is the trail byte of 0x81 and stays. Only the real slash is converted.
  EXPECT_STREQ(slashes, "\x81/a\\b");
  EXPECT_TRUE(matchWildcard("\x95\\*", "\x95\\x"));
  // The pattern's 0x5C is compared as part of its character, so a name whose second byte is ']'
  // differs from it and does not match.
  EXPECT_FALSE(matchWildcard("\x95\\*", "\x95]x"));
  const char dangling[] = "ab\x95";  // a lead byte right before the terminator
  // A lead byte right before the terminator is taken as a single character. With no separator,
  // pointToName returns the start.
  EXPECT_EQ(pointToLastChar(dangling), dangling + 2);
  EXPECT_EQ(pointToName(dangling), dangling);
}

}  // namespace
}  // namespace bix
