/*
 * Tests the error-code precedence of setError, the growth rule of GrowableArray, the narrow and
 * wide pairing in StringList, the fatal exit paths, the retry question and the stop check. The
 * fatal paths end the process, so they run in death-test children. In those children,
 * installPrinter sets up a front end whose logLine and fatalStop print bracketed tags to standard
 * error. The parent then matches the order of those tags and the exit code with a regex. Error
 * state, front end, stop state and tick source are process-wide, so tests set them before use, and
 * tests that install a front end or tick source put the defaults back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/diskfile.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/messages.h"

namespace bix {
namespace {

// Each case feeds its codes in order into a freshly reset error state and checks which code is
// kept. The table is the rule: {1,3} and {3,1} both end at 3, but {255,2} keeps 255 while {2,255}
// keeps 2, and {3,0} ends at 0, so the order of calls matters.
TEST(SetError, Precedence) {
  struct Case {
    std::vector<int> codes;
    int expected;
  } cases[] = {
      {{1, 3}, 3}, {{3, 1}, 3}, {{3, 2}, 3}, {{1, 2}, 2},   {{9, 5}, 5},      {{0, 255, 1}, 255},
      {{255, 2}, 255}, {{2, 255}, 2}, {{2, 1}, 2}, {{8, 6, 9}, 9}, {{3, 0}, 0}, {{5, 255, 1, 2}, 5},
  };
  for (const Case& c : cases) {
    resetErrors();
    for (int code : c.codes) setError(code);
    std::string sequence;
    // The sequence text is only printed on a failure, to name the case that broke.
    for (int code : c.codes) sequence += std::to_string(code) + " ";
    EXPECT_EQ(exitCode(), c.expected) << sequence;
  }
  // A reset brings exitCode back to 0 and leaves a clean state for the tests that follow.
  resetErrors();
  EXPECT_EQ(exitCode(), 0);
}

// The growth traced here adds a quarter of the old capacity plus 32, and raises the result to the
// needed count if it is still short.
TEST(GrowableArray, GrowthRule) {
  GrowableArray<uint8_t> bytes;
  EXPECT_EQ(bytes.capacity, 0);
  bytes.addCount(1);  // 0 + 0 / 4 + 32
  EXPECT_EQ(bytes.count, 1);
  EXPECT_EQ(bytes.capacity, 32);
  bytes.addCount(32);  // 33 > 32: 32 + 8 + 32
  EXPECT_EQ(bytes.capacity, 72);

  GrowableArray<uint32_t> words;
  words.addCount(100);  // 0 + 0 + 32 is short of 100: raised to 100
  EXPECT_EQ(words.capacity, 100);
  words.push(7);
  // Pushing a 101st element exceeds capacity 100, so the new capacity is 100 + 25 + 32 = 157.
  EXPECT_EQ(words.capacity, 157);
  EXPECT_EQ(words.count, 101);
  EXPECT_EQ(words[100], 7u);

  words.setCount(10);  // no shrinking
  EXPECT_EQ(words.count, 10);
  EXPECT_EQ(words.capacity, 157);
  words.setCount(200);  // addCount(190) from 10: 157 + 39 + 32 = 228
  EXPECT_EQ(words.count, 200);
  EXPECT_EQ(words.capacity, 228);
  // reset frees the storage, so items, count and capacity all go back to their empty values.
  words.reset();
  EXPECT_EQ(words.items, nullptr);
  EXPECT_EQ(words.count, 0);
  EXPECT_EQ(words.capacity, 0);

  GrowableArray<wchar16> units;
  // A thousand pushes pass through several reallocations, and the check confirms that each earlier
  // element is carried over.
  for (int i = 0; i < 1000; ++i) units.push(wchar16(i));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(units[i], wchar16(i));  // contents survive every growth
}

// The offsets returned by add advance by each narrow text's length plus its terminator only: "*"
// at 0, "name" at 2, "empty wide" at 7, "last" at 18. Wide partners therefore take no room in that
// sequence.
TEST(StringList, NarrowAndWidePartners) {
  StringList list;
  EXPECT_EQ(list.add("*"), 0u);
  EXPECT_EQ(list.add("name", u"wide name"), 2u);
  EXPECT_EQ(list.add("empty wide", u""), 7u);  // an empty wide text is not stored
  EXPECT_EQ(list.add("last", u"w2"), 18u);
  EXPECT_EQ(list.size(), 4u);

  for (int round = 0; round < 2; ++round) {
    // Both pointers are preset so the test shows that next overwrites them. A missing wide partner
    // comes back as nullptr.
    const char* narrow = "x";
    const wchar16* wide = u"x";
    ASSERT_TRUE(list.next(narrow, wide));
    EXPECT_STREQ(narrow, "*");
    EXPECT_EQ(wide, nullptr);
    ASSERT_TRUE(list.next(narrow, wide));
    EXPECT_STREQ(narrow, "name");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"wide name");
    ASSERT_TRUE(list.next(narrow, wide));
    EXPECT_STREQ(narrow, "empty wide");
    EXPECT_EQ(wide, nullptr);
    ASSERT_TRUE(list.next(narrow, wide));
    EXPECT_STREQ(narrow, "last");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"w2");
    // At the end, next returns false and also nulls the narrow pointer.
    EXPECT_FALSE(list.next(narrow, wide));
    EXPECT_EQ(narrow, nullptr);
    // rewind makes the second round start again from "*". It also makes the buffer form below
    // begin at the first entry.
    list.rewind();
  }

  // The buffer form copies each text cut to size minus one plus a terminator. An absent wide
  // partner gives an empty wide text instead of nullptr.
  char narrow[4];
  wchar16 wide[4];
  ASSERT_TRUE(list.next(narrow, sizeof(narrow), wide, 4));
  EXPECT_STREQ(narrow, "*");
  EXPECT_EQ(wide[0], 0);
  ASSERT_TRUE(list.next(narrow, sizeof(narrow), wide, 4));
  EXPECT_STREQ(narrow, "nam");  // cut to the buffer
  EXPECT_EQ(std::u16string(wide), u"wid");

  // After clear, iteration ends at once and offsets start from 0 again.
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  const char* n;
  const wchar16* w;
  EXPECT_FALSE(list.next(n, w));
  EXPECT_EQ(list.add("again"), 0u);
}

// ---------------------------------------------------------------------------
// The fatal exit ends the process, so these run in death-test children. The
// front end below writes what it sees to standard error for the parent.

void printLine(const char* text, bool isError) { std::fprintf(stderr, "[%s:%s]", isError ? "error" : "info", text); }
// This prints the stored error code at the moment fatalStop runs. That code can differ from the
// process exit status, as in the read-error case where it shows 9 but the exit status is 2.
void printFatalStop() { std::fprintf(stderr, "[fatalStop code %d]", exitCode()); std::fflush(stderr); }

// Stop state and errors are reset so each death-test child starts from the same state whatever ran
// before.
void installPrinter() {
  FrontEnd fe;
  fe.logLine = printLine;
  fe.fatalStop = printFatalStop;
  setFrontEnd(fe);
  setStopState(StopState::None);
  resetErrors();
}

TEST(FatalExitDeathTest, ExitCodesAndMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status comes from the kind of failure (2 for a read error), while fatalStop still
  // sees the earlier stored code 9.
  EXPECT_EXIT((installPrinter(), setError(9), fatalReadError("arc.bix")), ::testing::ExitedWithCode(2),
              "\\[error:Read error in the file arc.bix\\]\\[fatalStop code 9\\]");
  EXPECT_EXIT((installPrinter(), fatalWriteError("out.bin")), ::testing::ExitedWithCode(5),
              "\\[error:Write error in the file out.bin. Probably the disk is full\\]\\[fatalStop code 5\\]");
  // The ^ anchor checks that nothing at all was printed before the close-error line.
  EXPECT_EXIT((installPrinter(), fatalCloseError("x")), ::testing::ExitedWithCode(2),
              "^\\[error:File close error\\]\\[fatalStop code 2\\]");
  // No text 516: the seek failure ends the run without a line.
  EXPECT_EXIT((installPrinter(), fatalSeekError("x")), ::testing::ExitedWithCode(2), "^\\[fatalStop code 2\\]");
  // A user break exits with 255 even though the stored error code seen by fatalStop is 1.
  EXPECT_EXIT((installPrinter(), setError(1), userBreak()), ::testing::ExitedWithCode(255), "\\[fatalStop code 1\\]");
  // After a stop, reported errors are dropped but "Not enough memory" is written.
  EXPECT_EXIT((installPrinter(), setStopState(StopState::Break), fatalReadError("y")), ::testing::ExitedWithCode(2),
              "^\\[fatalStop code 2\\]");
  // Even in the Break state, the out-of-memory line is written, and the process exits with 8.
  EXPECT_EXIT((installPrinter(), setStopState(StopState::Break), outOfMemory()), ::testing::ExitedWithCode(8),
              "^\\[error:Not enough memory\\]\\[fatalStop code 8\\]");
}

// The child creates and writes the file and never closes it. The parent then finds the file gone,
// which shows that the fatal path deletes an output file still being written.
TEST(FatalExitDeathTest, DeletesOutputBeingWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::filesystem::path path = std::filesystem::temp_directory_path() / "pcore_fatal_output.tmp";
  // Removing the file first means the final existence check reflects only this run.
  std::filesystem::remove(path);
  std::string name = path.string();
  auto run = [&name]() {
    installPrinter();
    DiskFile* file = new DiskFile;  // left open on purpose
    // Exit code 100 tells a failed create apart from the expected exit code 5.
    if (!file->create(name.c_str())) std::exit(100);
    file->write("data", 4);
    fatalWriteError(name.c_str());
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(5), "fatalStop code 5");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// asked is static so the lambda can reach it without a capture. With a default front end there is
// no question to ask, and askRetryWrite answers false.
TEST(AskRetryWrite, AsksTheFrontEndWithTheMessage) {
  static std::string asked;
  FrontEnd fe;
  setFrontEnd(fe);
  EXPECT_FALSE(askRetryWrite("a.bin"));  // no question: Cancel
  fe.askRetryWrite = [](const char* message) {
    asked = message;
    return true;
  };
  setFrontEnd(fe);
  EXPECT_TRUE(askRetryWrite("a.bin"));
  EXPECT_EQ(asked, "Write error in the file a.bin. Probably the disk is full");
  // The default front end is restored so later tests do not call this lambda.
  setFrontEnd(FrontEnd());
}

// checkForStop with a hand-driven clock.
unsigned fakeNow = 0;
// pumped counts how often the front end was asked to process one message.
int pumped = 0;

// The first call records the tick. Calls made until more than 100 ticks have passed do nothing.
// After that, each call pumps once, including after a large jump.
TEST(CheckForStop, HundredMillisecondRule) {
  FrontEnd fe;
  fe.pumpOneMessage = [] { ++pumped; };
  setFrontEnd(fe);
  setStopState(StopState::None);
  setTickSource([] { return fakeNow; });
  fakeNow = 5000;
  pumped = 0;
  checkForStop();  // the first call notes the moment
  // Exactly 100 ticks after the first call is not past the period, so nothing is pumped.
  fakeNow = 5100;
  checkForStop();
  EXPECT_EQ(pumped, 0);
  fakeNow = 5101;
  checkForStop();
  checkForStop();
  EXPECT_EQ(pumped, 2);  // from then on every call pumps once
  fakeNow = 90000;
  checkForStop();
  EXPECT_EQ(pumped, 3);
  // The tick source and front end are restored so later tests use the real clock and no pump
  // callback.
  setTickSource(nullptr);
  setFrontEnd(FrontEnd());
}

// A Break set within the first 100 ticks is not acted on at 1100. At 1101 checkForStop sees it and
// ends the run with 255, and the $ anchor proves the last line was never printed.
TEST(CheckForStopDeathTest, CancelIsSeenOnlyAfterTheFirstPeriod) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    installPrinter();
    setTickSource([] { return fakeNow; });
    fakeNow = 1000;
    checkForStop();
    setStopState(StopState::Break);  // Cancel pressed within the first 100 ms
    fakeNow = 1100;
    checkForStop();
    std::fprintf(stderr, "[still running]");
    fakeNow = 1101;
    checkForStop();
    std::fprintf(stderr, "[not reached]");
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(255), "^\\[still running\\]\\[fatalStop code 255\\]$");
}

}  // namespace
}  // namespace bix
