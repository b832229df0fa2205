/*
 * Tests the scan for a translation block in a program image, the message keys, the built-in text
 * table, logging and number formatting. MemoryFile feeds loadModuleMessagesFrom through a
 * MessageSource of read and seek callbacks. The scan therefore runs over strings built from
 * filler, the marker and key="text" records. The MessageBlock fixture unloads after each test so
 * the default texts return. Log tests capture front-end lines through LogRecorder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "platform/messages.h"

namespace bix {
namespace {

// A seekable byte source over a string, as the block scan sees a file.
struct MemoryFile {
  std::string bytes;
  size_t position = 0;

  // The context is this object itself, so the MemoryFile must outlive any use of the returned
  // source; the fixture keeps it as a member for that reason.
  MessageSource source() {
    MessageSource s;
    s.context = this;
    s.read = [](void* context, void* buffer, int size) -> int {
      MemoryFile* f = static_cast<MemoryFile*>(context);
      // The inner min stops a position past the end from underflowing. With 10 bytes and position
      // 12, the count becomes min(size, 10 - 10) = 0, and read reports end of data.
      size_t n = std::min(size_t(size), f->bytes.size() - std::min(f->position, f->bytes.size()));
      std::memcpy(buffer, f->bytes.data() + f->position, n);
      f->position += n;
      return int(n);
    };
    s.seek = [](void* context, int64_t position) -> bool {
      // Seek accepts any position, including one beyond the end, which read then treats as the
      // end.
      static_cast<MemoryFile*>(context)->position = size_t(position);
      return true;
    };
    return s;
  }
};

// Filler that holds neither an asterisk nor "Bi": a program image stand-in.
std::string image(size_t size) {
  std::string s;
  // The filler cycles through the 23 lowercase letters 'a' to 'w', so it can never form the marker
  // or the signature.
  for (size_t i = 0; i < size; ++i) s += char('a' + i % 23);
  return s;
}

const std::string kMarker = std::string("**") + "*messages**";
const std::string kSignature = std::string("Bi") + "x!\x1A\x07";

class MessageBlock : public ::testing::Test {
 protected:
  // Unloading here keeps a translation loaded by one test from replacing default texts in the
  // next.
  void TearDown() override { unloadModuleMessages(); }

  // The position is reset because the same MemoryFile is reused for every load in a test.
  bool load(const std::string& bytes) {
    file.bytes = bytes;
    file.position = 0;
    return loadModuleMessagesFrom(file.source());
  }
  MemoryFile file;
};

// A key is eight characters plus a terminator, built from a type character, an optional section
// and a name. The split and joined calls give the same key, so only the concatenation counts.
TEST(MessageKey, MatchesTheDocumentedKeys) {
  char key[9];
  messageKey('s', nullptr, "Close", key);
  EXPECT_STREQ(key, "28968711");  // CRC-32 of "sClose"
  char split[9];
  messageKey('$', "STARTDLG", "", split);
  char joined[9];
  messageKey('$', nullptr, "STARTDLG", joined);
  EXPECT_STREQ(split, joined);  // the key covers the concatenation
}

TEST_F(MessageBlock, TranslatesStringTableTexts) {
  // A record ends at its line break. TextError has no record, so it keeps its built-in text.
  ASSERT_TRUE(load(image(300) + kMarker + " v1\r\n28968711=\"Schliessen\"\r\n\r\n" + std::string(1, '\0') + "tail"));
  EXPECT_STREQ(loadText(TextClose), "Schliessen");
  EXPECT_STREQ(loadText(TextError), "Error");  // no record: the default text
  EXPECT_FALSE(moduleMessages().rightToLeft);
}

TEST_F(MessageBlock, MarkerAcrossChunkBoundaryIsFound) {
  // Chunks of 8192 bytes overlap by 16: the second starts at 8176. Markers
  // starting anywhere around the first chunk's end must be found.
  for (size_t offset : {8170u, 8176u, 8179u, 8180u, 8186u, 8191u, 8192u}) {
    // The marker is 13 bytes long. At offset 8180 it runs to byte 8192, past the first chunk's
    // end, but lies whole in the second chunk, which starts at 8176.
    ASSERT_TRUE(load(image(offset) + kMarker + "\n28968711=\"Fermer\"\n")) << offset;
    EXPECT_STREQ(loadText(TextClose), "Fermer") << offset;
  }
}

// Chunk k starts at k × 8176. A marker at 63 steps plus 100 lies in the 64th chunk and is found.
// At 64 steps plus 100 it would need a 65th chunk, so the load fails and the default text stays.
TEST_F(MessageBlock, GivesUpAfterSixtyFourChunks) {
  const size_t step = 8192 - 16;
  EXPECT_TRUE(load(image(63 * step + 100) + kMarker + "\n28968711=\"X\"\n"));
  EXPECT_FALSE(load(image(64 * step + 100) + kMarker + "\n28968711=\"X\"\n"));
  EXPECT_STREQ(loadText(TextClose), "Close");
}

TEST_F(MessageBlock, SignatureBeforeMarkerMeansNoBlock) {
  // The signature ends the scan before the later marker is reached, so no block is loaded and text
  // stays null.
  EXPECT_FALSE(load(image(500) + kSignature + image(100) + kMarker + "\n28968711=\"X\"\n"));
  EXPECT_EQ(moduleMessages().text, nullptr);
  EXPECT_STREQ(loadText(TextClose), "Close");
  EXPECT_FALSE(load(image(10)));  // too short to scan
  EXPECT_FALSE(load(image(20000)));
}

TEST_F(MessageBlock, RecordTextRules) {
  char close[9], error[9], bytes[9], folder[9];
  messageKey('s', nullptr, "Close", close);
  messageKey('s', nullptr, "Error", error);
  messageKey('s', nullptr, "bytes", bytes);
  messageKey('s', nullptr, "modified on", folder);
  std::string block = kMarker + "\r\n" +
                      std::string(close) + "=\"Say \\\"hi\\\" now\"\r\n" +   // escaped quotes stay
                      std::string(close) + "=\"second record loses\"\n" +
                      std::string(error) + "=\"Line1\\nTab\\tBack\\\\slash\\q\"\r" +
                      std::string(bytes) + "=\"no closing quote\n" +
                      std::string(folder) + "=\"a\"b\" trailing";
  ASSERT_TRUE(load(image(40) + block));
  EXPECT_STREQ(loadText(TextClose), "Say \"hi\" now");
  EXPECT_STREQ(loadText(TextError), "Line1\nTab\tBack\\slash\\q");
  EXPECT_STREQ(loadText(TextBytes), "no closing quote");
  EXPECT_STREQ(loadText(TextModifiedOn), "a\"b");  // ends before the last quote
  // Raw line ends became record separators.
  std::string text(moduleMessages().text, size_t(moduleMessages().size));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\n'), text.find("Tab") - 1);  // only the escaped one
}

TEST_F(MessageBlock, LongTranslationsAreCut) {
  char close[9];
  messageKey('s', nullptr, "Close", close);
  // A 600-character text is cut to 255 by loadText. localize with an 8-byte buffer keeps 7
  // characters plus a terminator.
  ASSERT_TRUE(load(kMarker + "\n" + close + "=\"" + std::string(600, 'L') + "\"\n"));
  EXPECT_EQ(std::string(loadText(TextClose)), std::string(255, 'L'));
  char small[8];
  localize('s', nullptr, "Close", small, sizeof(small));
  EXPECT_STREQ(small, "LLLLLLL");
}

TEST_F(MessageBlock, ReadingDirection) {
  char ltr[9];
  messageKey('$', "LTR", "LTR", ltr);
  // rightToLeft is set only when the text is exactly "RTL". Loading again replaces the previous
  // block, so "RTLX" clears the flag.
  ASSERT_TRUE(load(kMarker + "\n" + ltr + "=\"RTL\"\n"));
  EXPECT_TRUE(moduleMessages().rightToLeft);
  ASSERT_TRUE(load(kMarker + "\n" + ltr + "=\"RTLX\"\n"));
  EXPECT_FALSE(moduleMessages().rightToLeft);
}

TEST_F(MessageBlock, LoadsFromAFile) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "pcore_messages.bin";
  {
    std::ofstream out(path, std::ios::binary);
    // With 9000 bytes of filler, the marker lies in the second chunk, read through a real file.
    out << image(9000) << kMarker << "\r\n28968711=\"Sluiten\"\r\n";
  }
  EXPECT_TRUE(loadModuleMessages(path.string().c_str()));
  EXPECT_STREQ(loadText(TextClose), "Sluiten");
  std::filesystem::remove(path);
  // Once the file is removed, the load fails and the default texts return.
  EXPECT_FALSE(loadModuleMessages(path.string().c_str()));  // missing file: no block
  EXPECT_STREQ(loadText(TextClose), "Close");
}

TEST(LoadText, TableRingAndMissingIds) {
  EXPECT_EQ(int(TextClose), 125);
  EXPECT_STREQ(loadText(TextWriteError), "Write error in the file %s. Probably the disk is full");
  // An unknown id yields an empty text, not null, so the result can be passed straight to
  // formatting.
  EXPECT_STREQ(loadText(122), "");  // no such id
  EXPECT_STREQ(loadText(TextSeekError), "");  // an id without a text on purpose
  // The returned texts come from a ring of buffers, so a caller must copy a text before eight more
  // loadText calls reuse its buffer.
  const char* first = loadText(100);
  for (int i = 0; i < 7; ++i) loadText(101 + i);
  EXPECT_STREQ(first, "Select destination folder");  // still valid after seven more
  EXPECT_EQ(loadText(TextClose), first);                 // the eighth reuses its buffer
}

// The lines are static because the front-end callback is a lambda without captures.
struct LogRecorder {
  static std::vector<std::pair<std::string, bool>> lines;
  static void install() {
    lines.clear();
    FrontEnd fe;
    fe.logLine = [](const char* text, bool isError) { lines.emplace_back(text, isError); };
    setFrontEnd(fe);
    setStopState(StopState::None);
    // The error count is reset so this test's counts start from zero.
    setErrorCount(0);
  }
};
std::vector<std::pair<std::string, bool>> LogRecorder::lines;

TEST(Log, ErrorLinesAndCounting) {
  LogRecorder::install();
  // An empty format neither writes a line nor counts an error.
  reportError(loadText(122), "x");  // a missing text: nothing, not counted
  EXPECT_TRUE(LogRecorder::lines.empty());
  EXPECT_EQ(errorCount(), 0);

  reportError(loadText(TextCannotOpen), "a.bix");
  logInfo(loadText(TextExtracting), "f.txt");
  logPlain("100% %s done");  // as it is
  logError("");             // nothing
  logError(nullptr);        // counted only
  ASSERT_EQ(LogRecorder::lines.size(), 3u);
  EXPECT_EQ(LogRecorder::lines[0], std::make_pair(std::string("Cannot open a.bix"), true));
  EXPECT_EQ(LogRecorder::lines[1], std::make_pair(std::string("Extracting f.txt"), false));
  EXPECT_EQ(LogRecorder::lines[2], std::make_pair(std::string("100% %s done"), false));
  // The two counted errors are the cannot-open report and logError(nullptr). The empty logError
  // neither writes nor counts.
  EXPECT_EQ(errorCount(), 2);

  setStopState(StopState::Break);
  reportError(loadText(TextCannotOpen), "b.bix");  // after a stop: dropped
  logError("%s", "still written");
  EXPECT_EQ(LogRecorder::lines.size(), 4u);
  EXPECT_EQ(LogRecorder::lines[3].first, "still written");
  // In the Break state, reportError is dropped without counting, while logError still writes and
  // counts, which brings the total to 3.
  EXPECT_EQ(errorCount(), 3);
  setStopState(StopState::None);

  std::string longName(3000, 'n');
  reportError("%s", longName.c_str());
  ASSERT_EQ(LogRecorder::lines.size(), 5u);
  EXPECT_EQ(LogRecorder::lines[4].first.size(), 1023u);  // the formatter's limit
  setFrontEnd(FrontEnd());
}

TEST(FormatNumber, GroupsByThousands) {
  setThousandsSeparator(',');
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{1234567, "1,234,567"}, {0, "0"}, {999, "999"}, {1000, "1,000"}, {100000, "100,000"},
               {2147483647u, "2,147,483,647"}};
  for (const Case& c : cases) {
    char out[20];
    EXPECT_STREQ(formatNumber(c.value, out), c.text) << c.value;
  }
  setThousandsSeparator('.');
  char out[20];
  EXPECT_STREQ(formatNumber(1234567, out), "1.234.567");
  // The separator is set back to 0 so later tests do not see '.'.
  setThousandsSeparator(0);
}

}  // namespace
}  // namespace bix
