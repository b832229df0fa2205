// The setup script's commands, pass by pass, against a recording host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/setup_script.h"
#include "platform/frontend.h"
#include "platform/memory.h"

namespace {

namespace fs = std::filesystem;
using bix::ScriptPass;

const ScriptPass kAllPasses[] = {ScriptPass::OnLoad,    ScriptPass::OnDialogInit, ScriptPass::OnLicence,
                                 ScriptPass::OnLicenceAccepted, ScriptPass::OnInstall, ScriptPass::OnBeforeExtract,
                                 ScriptPass::OnAfterExtract, ScriptPass::OnExit};

// Every host operation writes one event line; queries answer from fields.
struct Recorder {
  // Each host callback appends exactly one "kind:payload" string here, and the tests compare the
  // whole vector, so both the order and the number of host calls matter.
  std::vector<std::string> events;
  // programFilesFolder copies programFiles into the buffer even when this is false and returns
  // this flag, so the interpreter must decide from the result alone.
  bool haveProgramFiles = true;
  std::string programFiles = "C:\\Program Files";
  // lookupSavedDestination matches the default path exactly as it is passed in; on a hit it
  // overwrites that buffer in place, and on a miss the buffer is left unchanged.
  std::map<std::string, std::string> saved;  // default destination -> remembered one
  // The askQuestion result; setting it to false drives the decline path.
  bool answerYes = true;
  // createTempFolder always writes its fixed folder into the buffer and returns this flag, so a
  // false result leaves a filled but rejected buffer.
  bool tempFolderOk = true;
  std::string specialFolder = "S:\\Special";
  // Returned by specialFolderPath after specialFolder is copied out; false means the location
  // folder is unavailable.
  bool specialFolderOk = true;

  // Valid only while this Recorder outlives the host built from it, because host() stores this as
  // the context.
  static Recorder& of(void* context) { return *static_cast<Recorder*>(context); }

  // The callbacks are capture-less lambdas converted to plain function pointers, so all of their
  // state reaches them through context, never through captures.
  bix::ScriptHost host() {
    bix::ScriptHost h;
    h.context = this;
    h.expandEnvironment = [](void*, const char* text, char* out, size_t size) {
      std::string s = text;
      // Replaces every "%sfxname%" (9 characters) with a fixed path; the loop ends because the
      // replacement does not contain the token.
      for (size_t at; (at = s.find("%sfxname%")) != std::string::npos;) s.replace(at, 9, "C:\\x\\sfx.exe");
      // Refuses with false, writing nothing, when the expanded text plus its terminator does not
      // fit the size the caller gave.
      if (s.size() + 1 > size) return false;
      std::memcpy(out, s.c_str(), s.size() + 1);
      return true;
    };
    h.setWindowTitle = [](void* c, const char* t) { of(c).events.push_back(std::string("title:") + t); };
    h.setDestination = [](void* c, const char* p) { of(c).events.push_back(std::string("dest:") + p); };
    h.addDestinationChoice = [](void* c, const char* p) { of(c).events.push_back(std::string("choice:") + p); };
    h.programFilesFolder = [](void* c, char* out) {
      Recorder& r = of(c);
      // strcpy has no bound, so the out buffer must be at least as long as programFiles.
      std::strcpy(out, r.programFiles.c_str());
      return r.haveProgramFiles;
    };
    h.lookupSavedDestination = [](void* c, char* path) {
      Recorder& r = of(c);
      // The event is recorded before the lookup, so it shows the default path the interpreter
      // asked about, not the remembered one.
      r.events.push_back(std::string("lookup:") + path);
      auto found = r.saved.find(path);
      if (found != r.saved.end()) std::strcpy(path, found->second.c_str());
    };
    h.askQuestion = [](void* c, const char* q, const char* t) {
      of(c).events.push_back(std::string("ask:") + q + "|" + t);
      return of(c).answerYes;
    };
    h.endDialog = [](void* c, int result) { of(c).events.push_back("end:" + std::to_string(result)); };
    h.createTempFolder = [](void* c, char* out) {
      of(c).events.push_back("createTemp");
      std::strcpy(out, "T:\\Temp\\BixSFX3");
      return of(c).tempFolderOk;
    };
    h.runProgram = [](void* c, char* commandLine, bool isPresetup) {
      // The flag tells Presetup from Setup, and the event prefix records which one it was.
      of(c).events.push_back(std::string(isPresetup ? "presetup:" : "setup:") + commandLine);
    };
    h.deleteMatching = [](void* c, const char* mask) { of(c).events.push_back(std::string("delete:") + mask); };
    h.specialFolderPath = [](void* c, int csidl, char* out) {
      Recorder& r = of(c);
      // The number records which location was requested, so tests can check the letter-to-folder
      // mapping.
      r.events.push_back("special:" + std::to_string(csidl));
      std::strcpy(out, r.specialFolder.c_str());
      return r.specialFolderOk;
    };
    h.createLink = [](void* c, const char* target, const char* link, const char* description, const char* arguments,
                      const char* icon) {
      // Null arguments or icon are shown as "(none)" so that the expectations can tell a null
      // pointer from an empty string.
      of(c).events.push_back(std::string("link:") + target + "|" + link + "|" + description + "|" +
                             (arguments ? arguments : "(none)") + "|" + (icon ? icon : "(none)"));
      return true;
    };
    h.folderChanged = [](void* c, const char* folder) { of(c).events.push_back(std::string("changed:") + folder); };
    return h;
  }
};

// The stop state is global, set through setStopState, so it is reset both before and after each
// test to keep one test's Break out of the next.
class ScriptCommands : public ::testing::Test {
 protected:
  void SetUp() override { bix::setStopState(bix::StopState::None); }
  void TearDown() override {
    // The passes attach these texts to settings, and they are handed back here through
    // bix::release after each test.
    bix::release(settings.htmlText);
    bix::release(settings.licenceText);
    bix::setStopState(bix::StopState::None);
  }
  // One host, built from the same recorder, runs every pass in the order given against the
  // fixture's own settings, so state builds up across passes and across calls to run.
  void run(const char* script, std::initializer_list<ScriptPass> passes) {
    bix::ScriptHost host = recorder.host();
    for (ScriptPass pass : passes) bix::runScript(host, settings, script, pass);
  }
  // Maps a null htmlText to "(null)", because building a std::string from a null pointer is
  // undefined, and a readable string gives clearer failure messages.
  std::string html() const { return settings.htmlText ? settings.htmlText : "(null)"; }

  Recorder recorder;
  bix::SfxSettings settings{};
};

using Events = std::vector<std::string>;

// A null script makes no host call and attaches no text in any pass it is given.
TEST_F(ScriptCommands, NullScriptDoesNothing) {
  run(nullptr, {ScriptPass::OnLoad, ScriptPass::OnDialogInit});
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(nullptr, settings.htmlText);
}

// Text is read only in OnDialogInit, its keyword ignores case, and consecutive values are joined
// with "<br>".
TEST_F(ScriptCommands, TextJoinsWithBreaksOnlyInDialogInit) {
  run("Text=first\ntext=second", {ScriptPass::OnLoad, ScriptPass::OnLicence, ScriptPass::OnExit});
  EXPECT_EQ(nullptr, settings.htmlText);
  run("Text=first\ntext=second", {ScriptPass::OnDialogInit});
  EXPECT_EQ("first<br>second", html());
}

// Each Text line adds its separator even when its value is empty: "a", "<br>", "", "<br>", "b".
TEST_F(ScriptCommands, EmptyTextStillAddsTheSeparator) {
  run("Text=a\nText=\nText=b", {ScriptPass::OnDialogInit});
  EXPECT_EQ("a<br><br>b", html());
}

// A one-line Text value is expanded (%sfxname%), while a bare "Text" takes the following brace
// block, whose lines end in CR LF and lose their trailing blanks.
TEST_F(ScriptCommands, TextBlockAndOneLineTextMix) {
  run("Text=%sfxname%\nText\n{\nline one   \nline two\n}\nText=end", {ScriptPass::OnDialogInit});
  EXPECT_EQ("C:\\x\\sfx.exe<br>line one\r\nline two\r\n<br>end", html());
}

// The lines inside a block are still read as commands by the pass loop: the Title inside the block
// acts in OnDialogInit and the Setup inside it acts in OnExit, while the block text itself keeps
// both lines verbatim.
TEST_F(ScriptCommands, BlockLinesAreReadAsCommands) {
  const char* script = "Text\n{\nSetup=after.exe /q\nTitle=From the block\n}\n";
  run(script, {ScriptPass::OnDialogInit});
  EXPECT_EQ("Setup=after.exe /q\r\nTitle=From the block\r\n", html());
  EXPECT_EQ((Events{"title:From the block"}), recorder.events);
  recorder.events.clear();
  run(script, {ScriptPass::OnExit});
  EXPECT_EQ((Events{"setup:after.exe /q"}), recorder.events);
}

// Every Title line calls setWindowTitle in script order, and the value keeps any later '=' because
// only the first one splits the line.
TEST_F(ScriptCommands, TitleActsInDialogInitAndLaterWins) {
  run("Title=One\nTitle=Two = 2", {ScriptPass::OnLoad, ScriptPass::OnLicenceAccepted, ScriptPass::OnExit});
  EXPECT_TRUE(recorder.events.empty());
  run("Title=One\nTitle=Two = 2", {ScriptPass::OnDialogInit});
  EXPECT_EQ((Events{"title:One", "title:Two = 2"}), recorder.events);
}

TEST_F(ScriptCommands, KeywordsIgnoreCaseButNotBlanks) {
  // "Path " has a blank before the '=' and " Path" has a leading blank, so neither is the keyword;
  // each accepted Path sets the destination and then adds it as a choice.
  run("path=C:\\Dest\nPath = D:\\No\n Path=E:\\No\nPATH=F:\\Last", {ScriptPass::OnDialogInit});
  EXPECT_EQ((Events{"dest:C:\\Dest", "choice:C:\\Dest", "dest:F:\\Last", "choice:F:\\Last"}), recorder.events);
}

struct PathCase {
  const char* label;
  const char* value;
  bool haveProgramFiles;
  const char* programFiles;
  const char* destination;
};

// Relative values go under the program files folder with exactly one backslash between them
// ("C:\\PF\\" plus "Tools\\App" gives "C:\\PF\\Tools\\App"). They are kept as written when that
// folder is unavailable or empty. ".\\" is dropped without a prefix, rooted and drive forms are
// kept, quotes are removed before the form is chosen, and an empty value yields the folder plus a
// backslash.
const PathCase kPathCases[] = {
    {"relative to program files", "Tools\\App", true, "C:\\Program Files", "C:\\Program Files\\Tools\\App"},
    {"program files ending in a backslash", "Tools\\App", true, "C:\\PF\\", "C:\\PF\\Tools\\App"},
    {"no program files folder", "Tools\\App", false, "", "Tools\\App"},
    {"empty program files folder", "Tools\\App", true, "", "Tools\\App"},
    {"current folder", ".\\Sub", true, "C:\\PF", "Sub"},
    {"rooted", "\\abs\\dir", true, "C:\\PF", "\\abs\\dir"},
    {"drive", "C:\\Dest", true, "C:\\PF", "C:\\Dest"},
    {"drive-relative is a drive form too", "D:rel", true, "C:\\PF", "D:rel"},
    {"quoted absolute", "\"C:\\A B\"", true, "C:\\PF", "C:\\A B"},
    {"quoted relative", "\"My App\"", true, "C:\\PF", "C:\\PF\\My App"},
    {"quoted current folder", "\".\\S T\"", true, "C:\\PF", "S T"},
    {"environment expanded", "%sfxname%", true, "C:\\PF", "C:\\x\\sfx.exe"},
    {"empty value", "", true, "C:\\PF", "C:\\PF\\"},
};

TEST_F(ScriptCommands, PathForms) {
  // The fixture settings are reused, so each case's Path overwrites the defaultPath left by the
  // previous one; only the events are cleared.
  for (const PathCase& c : kPathCases) {
    recorder.events.clear();
    recorder.haveProgramFiles = c.haveProgramFiles;
    recorder.programFiles = c.programFiles;
    std::string script = std::string("Path=") + c.value;
    run(script.c_str(), {ScriptPass::OnDialogInit});
    EXPECT_STREQ(c.destination, settings.defaultPath) << c.label;
    EXPECT_EQ((Events{std::string("dest:") + c.destination, std::string("choice:") + c.destination}), recorder.events)
        << c.label;
  }
}

TEST_F(ScriptCommands, PathActsOnlyInDialogInit) {
  for (ScriptPass pass : kAllPasses) {
    // Skips OnDialogInit so that every other pass is tried once on the same settings.
    if (pass == ScriptPass::OnDialogInit) continue;
    run("Path=C:\\Dest", {pass});
  }
  EXPECT_TRUE(recorder.events.empty());
  // defaultPath keeps its zero-initialised empty value when Path never acts.
  EXPECT_STREQ("", settings.defaultPath);
}

TEST_F(ScriptCommands, SavePathProposesTheRememberedDestination) {
  recorder.saved["C:\\PF\\App"] = "D:\\Mine";
  recorder.programFiles = "C:\\PF";
  // SavePath acts in OnLoad, before Path in OnDialogInit, wherever it stands.
  run("Path=App\nSavePath", {ScriptPass::OnLoad, ScriptPass::OnDialogInit});
  EXPECT_TRUE(settings.savePath);
  EXPECT_STREQ("C:\\PF\\App", settings.defaultPath);
  EXPECT_EQ((Events{"lookup:C:\\PF\\App", "dest:D:\\Mine", "choice:C:\\PF\\App", "choice:D:\\Mine"}),
            recorder.events);
}

TEST_F(ScriptCommands, WithoutSavePathNothingIsLookedUp) {
  recorder.saved["C:\\App"] = "D:\\Mine";
  // Without the OnLoad pass savePath stays false, so the resolved Path is used directly and no
  // lookup is made.
  run("Path=C:\\App\nSavePath", {ScriptPass::OnDialogInit});  // SavePath only acts in OnLoad
  EXPECT_FALSE(settings.savePath);
  EXPECT_EQ((Events{"dest:C:\\App", "choice:C:\\App"}), recorder.events);
}

struct SilentCase {
  const char* label;
  const char* script;
  int initialMode;
  bool fromCommandLine;
  // Each expected value holds after every pass of kAllPasses has been run in its array order.
  int expected;  // after the passes 7, 0, 3, 1, 5, 2, 6, 4
};

// A bare, empty or non-digit value gives mode 2, and a digit gives its value, with only the first
// character read. Mode 1 set by the script or by the command line is not lowered by later lines.
// TempMode raises mode 0 to 2 but leaves any other mode alone, and an explicit Silent=0 beats
// TempMode whichever comes first.
const SilentCase kSilentCases[] = {
    {"alone", "Silent", 0, false, 2},
    {"digit", "Silent=5", 0, false, 5},
    {"zero", "Silent=2\nSilent=0", 0, false, 0},
    {"no digit", "Silent=x", 0, false, 2},
    {"empty", "Silent=", 0, false, 2},
    {"only the first character counts", "Silent=37", 0, false, 3},
    {"hidden mode from the script stays", "Silent=1\nSilent=0", 0, false, 1},
    {"-s on the command line stays", "Silent=0\nSilent=3", 1, true, 1},
    {"TempMode raises to 2", "TempMode", 0, false, 2},
    {"TempMode keeps another mode", "Silent=4\nTempMode", 0, false, 4},
    {"Silent=0 after TempMode wins", "TempMode\nSilent=0", 0, false, 0},
    {"Silent=0 before TempMode wins too", "Silent=0\nTempMode", 0, false, 0},
    {"not a keyword", "Silent =3", 0, false, 0},
};

TEST_F(ScriptCommands, SilentModes) {
  for (const SilentCase& c : kSilentCases) {
    // Each case starts from fresh settings rather than the fixture's, so no mode carries over
    // between cases.
    bix::SfxSettings s{};
    s.silentMode = c.initialMode;
    s.silentFromCommandLine = c.fromCommandLine;
    bix::ScriptHost host = recorder.host();
    for (ScriptPass pass : kAllPasses) bix::runScript(host, s, c.script, pass);
    EXPECT_EQ(c.expected, s.silentMode) << c.label;
    // A pass may leave a stop state behind, so it is reset before the next case runs.
    bix::setStopState(bix::StopState::None);
  }
}

TEST_F(ScriptCommands, TempModeRaisesTheModeOnlyInOnLoad) {
  // Outside OnLoad, TempMode changes neither the mode nor the tempMode flag.
  run("TempMode", {ScriptPass::OnDialogInit, ScriptPass::OnLicence, ScriptPass::OnInstall});
  EXPECT_EQ(0, settings.silentMode);
  EXPECT_FALSE(settings.tempMode);
  run("TempMode", {ScriptPass::OnLoad});
  EXPECT_EQ(2, settings.silentMode);
  EXPECT_TRUE(settings.tempMode);
}

struct OverwriteCase {
  const char* line;
  int overwriteAll;
  int skipExisting;
};

TEST_F(ScriptCommands, OverwriteValuesInEveryPass) {
  // A bare or empty value, or 1, sets overwriteAll; 0 clears both flags; 2 sets only skipExisting;
  // only the first character is read, so "27" acts as "2".
  const OverwriteCase cases[] = {
      {"Overwrite", 1, 0}, {"Overwrite=", 1, 0}, {"Overwrite=1", 1, 0},
      {"Overwrite=0", 0, 0}, {"Overwrite=2", 0, 1}, {"Overwrite=27", 0, 1},
  };
  for (const OverwriteCase& c : cases) {
    for (ScriptPass pass : kAllPasses) {
      bix::SfxSettings s{};
      // Starting both flags at 1 means each case's expected pair differs from the start in at
      // least one field.
      s.overwriteAll = 1;  // a start that every value but 1 changes
      s.skipExisting = 1;
      bix::ScriptHost host = recorder.host();
      bix::runScript(host, s, c.line, pass);
      EXPECT_EQ(c.overwriteAll, s.overwriteAll) << c.line << " pass " << int(pass);
      EXPECT_EQ(c.skipExisting, s.skipExisting) << c.line << " pass " << int(pass);
    }
  }
  // Any other character changes nothing.
  settings.overwriteAll = 0;
  settings.skipExisting = 1;
  // A non-digit character and a leading blank before the digit are both ignored, and the flags set
  // just before this run are kept.
  run("Overwrite=x\nOverwrite= 1", {ScriptPass::OnInstall});
  EXPECT_EQ(0, settings.overwriteAll);
  EXPECT_EQ(1, settings.skipExisting);
  // Script order: the last one in the pass wins.
  run("Overwrite=2\nOverwrite", {ScriptPass::OnAfterExtract});
  // The bare Overwrite after "Overwrite=2" is read last in the pass, so the result is 1 and 0.
  EXPECT_EQ(1, settings.overwriteAll);
  EXPECT_EQ(0, settings.skipExisting);
}

struct QuestionCase {
  const char* label;
  const char* value;
  // Holds "question|title" as askQuestion would record it, or null when no question is expected.
  const char* asked;  // "question|title", or null for no question
};

// A value with a comma is split as fields, so quotes apply and '@' is ordinary text; otherwise the
// first '@' splits the question from the title. An '@' with nothing after it leaves the whole
// value as the question with an empty title. The escapes "\\n" and "\\\\" become a line break and
// a single backslash.
const QuestionCase kQuestionCases[] = {
    {"question @ title", "Extract now?@Setup", "Extract now?|Setup"},
    {"question , title", "Extract now?,Setup", "Extract now?|Setup"},
    {"only the first '@' splits", "a@b@c", "a|b@c"},
    {"a comma makes '@' ordinary", "mail a@b,Title", "mail a@b|Title"},
    {"empty title after '@' falls back to the fields", "Sure?@", "Sure?@|"},
    {"line breaks and backslashes", "One\\nTwo \\\\ C:\\\\x,T", "One\nTwo \\ C:\\x|T"},
    {"quoted fields", "\"Yes, really?\",\"A, B\"", "Yes, really?|A, B"},
    {"no value: no question", "", nullptr},
};

TEST_F(ScriptCommands, TempModeQuestion) {
  for (const QuestionCase& c : kQuestionCases) {
    recorder.events.clear();
    bix::SfxSettings s{};
    bix::ScriptHost host = recorder.host();
    // An empty value is written as a bare "TempMode" with no '='.
    std::string script = std::string(c.value[0] ? "TempMode=" : "TempMode") + c.value;
    // Only OnLicenceAccepted runs, and it still creates the temp folder and makes it the
    // destination before any question is asked.
    bix::runScript(host, s, script.c_str(), ScriptPass::OnLicenceAccepted);
    Events expected{"createTemp", "dest:T:\\Temp\\BixSFX3"};
    if (c.asked) expected.push_back(std::string("ask:") + c.asked);
    EXPECT_EQ(expected, recorder.events) << c.label;
    EXPECT_FALSE(s.tempDeclined) << c.label;
    EXPECT_EQ(bix::StopState::None, bix::stopState()) << c.label;
  }
}

TEST_F(ScriptCommands, TempModeQuestionDeclinedStopsAndEndsTheDialog) {
  // A "no" answer ends the dialog with result 1, marks tempDeclined and leaves the stop state at
  // Break.
  recorder.answerYes = false;
  run("TempMode=Go?@T", {ScriptPass::OnLoad, ScriptPass::OnLicenceAccepted});
  EXPECT_EQ((Events{"createTemp", "dest:T:\\Temp\\BixSFX3", "ask:Go?|T", "end:1"}), recorder.events);
  EXPECT_TRUE(settings.tempDeclined);
  EXPECT_TRUE(settings.tempMode);
  EXPECT_EQ(bix::StopState::Break, bix::stopState());
}

TEST_F(ScriptCommands, TempModeAsksNothingAfterTheSilentSwitch) {
  // A silent mode from the command line suppresses the question, even though the recorder would
  // have answered no.
  settings.silentMode = 1;
  settings.silentFromCommandLine = true;
  recorder.answerYes = false;
  run("TempMode=Go?@T", {ScriptPass::OnLoad, ScriptPass::OnLicenceAccepted});
  EXPECT_EQ((Events{"createTemp", "dest:T:\\Temp\\BixSFX3"}), recorder.events);
  EXPECT_FALSE(settings.tempDeclined);
  EXPECT_EQ(bix::StopState::None, bix::stopState());
}

TEST_F(ScriptCommands, TempModeWithoutAFolderLeavesTheDestinationEmpty) {
  recorder.tempFolderOk = false;
  run("TempMode", {ScriptPass::OnLicenceAccepted});
  // When folder creation fails, the destination is set to an empty string, and the text the host
  // wrote into the buffer is discarded.
  EXPECT_EQ((Events{"createTemp", "dest:"}), recorder.events);
}

TEST_F(ScriptCommands, LicenseSetsTitleAndText) {
  // License acts only in OnLicence; a non-empty value becomes the window title, and each block
  // replaces the licence text, so the second block, with its trailing blanks removed, is the one
  // kept.
  const char* script =
      "License=Licence terms\n{\nFirst licence  \n}\nLicense\n{\nSecond licence\n}\n";
  run(script, {ScriptPass::OnLoad, ScriptPass::OnDialogInit, ScriptPass::OnLicenceAccepted});
  EXPECT_EQ(nullptr, settings.licenceText);
  run(script, {ScriptPass::OnLicence});
  EXPECT_EQ((Events{"title:Licence terms"}), recorder.events);  // an empty value sets no title
  ASSERT_NE(nullptr, settings.licenceText);
  EXPECT_STREQ("Second licence\r\n", settings.licenceText);
}

TEST_F(ScriptCommands, ProgramsRunInTheirPasses) {
  // Presetup runs in OnInstall, a Setup value is expanded and run in OnExit, and Delete acts in
  // OnBeforeExtract; ExtSign makes no host call in any pass.
  const char* script = "Presetup=before.exe /x\nSetup=%sfxname% -y\nDelete=*.tmp\nExtSign=whatever";
  const std::map<ScriptPass, Events> expected = {
      {ScriptPass::OnInstall, {"presetup:before.exe /x"}},
      {ScriptPass::OnExit, {"setup:C:\\x\\sfx.exe -y"}},
      {ScriptPass::OnBeforeExtract, {"delete:*.tmp"}},
  };
  for (ScriptPass pass : kAllPasses) {
    recorder.events.clear();
    run(script, {pass});
    auto found = expected.find(pass);
    // A pass that is not in the map must produce no events at all.
    EXPECT_EQ(found == expected.end() ? Events{} : found->second, recorder.events) << "pass " << int(pass);
  }
}

TEST_F(ScriptCommands, TheExampleScriptThroughAllPasses) {
  const char* script =
      "Path=Tools\\Viewer\nSavePath\nOverwrite=1\nTitle=Viewer setup\nText\n{\nThis installs the <b>Viewer</b>.\n}\n"
      "Shortcut=D,Viewer.exe,,Picture viewer,Viewer\nSetup=Viewer.exe /register\n";
  recorder.programFiles = "C:\\PF";
  // specialFolderOk is false, so the Shortcut in OnAfterExtract only queries the desktop location
  // (16) and creates nothing.
  recorder.specialFolderOk = false;  // no link on the real disk here
  for (ScriptPass pass : kAllPasses) run(script, {pass});
  EXPECT_STREQ("C:\\PF\\Tools\\Viewer", settings.defaultPath);
  EXPECT_TRUE(settings.savePath);
  EXPECT_EQ(1, settings.overwriteAll);
  EXPECT_EQ(0, settings.silentMode);
  EXPECT_EQ("This installs the <b>Viewer</b>.\r\n", html());
  // The events follow the pass order; with no remembered entry the lookup leaves the default
  // unchanged, and then only one choice is added.
  EXPECT_EQ((Events{"lookup:C:\\PF\\Tools\\Viewer", "dest:C:\\PF\\Tools\\Viewer", "choice:C:\\PF\\Tools\\Viewer",
                    "title:Viewer setup", "special:16", "setup:Viewer.exe /register"}),
            recorder.events);
}

// ---------------------------------------------------------------------------
// Shortcut: the preparation in the interpreter, against real files.

class ShortcutCommand : public ScriptCommands {
 protected:
  // Each test gets its own tree, named from the random seed and the test name, and any leftover
  // tree is cleared first. The two target files exist so that the interpreter's existence checks
  // find them. The current folder becomes dest because shortcut targets are resolved against it.
  void SetUp() override {
    ScriptCommands::SetUp();
    saved = fs::current_path();
    root = fs::temp_directory_path() / ("bix_script_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "dest" / "App");
    std::ofstream(root / "dest" / "App" / "app.exe") << "x";
    std::ofstream(root / "dest" / "run me.exe") << "x";
    fs::current_path(root / "dest");
    // Read back after changing folder, so the string has the form the system reports.
    destination = fs::current_path().string();
    // The location is handed over as the system would give it; the
    // interpreter adds a backslash.
    recorder.specialFolder = (root / "links").string();
  }
  void TearDown() override {
    // The current folder is moved out of the tree before the tree is deleted.
    fs::current_path(saved);
    fs::remove_all(root);
    ScriptCommands::TearDown();
  }
  // The full path as the system writes it.
  std::string full(std::string relative) const {
#ifdef _WIN32
    for (char& c : relative)
      if (c == '/') c = '\\';
    // Uses backslashes on Windows so the expected target matches the path the system reports.
    return destination + "\\" + relative;
#else
    return destination + "/" + relative;
#endif
  }
  // Always joins with a backslash, because the interpreter appends one to the location it
  // receives.
  std::string link(const std::string& name) const { return recorder.specialFolder + "\\" + name; }

  fs::path saved, root;
  std::string destination;
};

TEST_F(ShortcutCommand, DesktopLinkWithDescriptionAndName) {
  // The empty third field means no subfolder; the fifth field names the link, with ".lnk"
  // appended, and the change notice names the location with a trailing backslash.
  run("Shortcut=D,App\\app.exe,,My App,My App", {ScriptPass::OnAfterExtract});
  EXPECT_EQ((Events{"special:16", "link:" + full("App/app.exe") + "|" + link("My App.lnk") + "|My App|(none)|(none)",
                    "changed:" + recorder.specialFolder + "\\"}),
            recorder.events);
}

TEST_F(ShortcutCommand, OnlyInOnAfterExtract) {
  for (ScriptPass pass : kAllPasses)
    if (pass != ScriptPass::OnAfterExtract) run("Shortcut=D,App\\app.exe", {pass});
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ShortcutCommand, LocationLetters) {
  // Only the first letter counts, and case is ignored; an unknown letter or an empty field falls
  // back to the desktop (16).
  const std::pair<const char*, int> letters[] = {{"D", 16}, {"d", 16}, {"Start", 11}, {"s", 11},
                                                 {"P", 2},  {"t", 7},  {"X", 16},     {"", 16}};
  for (const auto& [letter, csidl] : letters) {
    recorder.events.clear();
    std::string script = std::string("Shortcut=") + letter + ",App\\app.exe";
    run(script.c_str(), {ScriptPass::OnAfterExtract});
    ASSERT_FALSE(recorder.events.empty()) << letter;
    EXPECT_EQ("special:" + std::to_string(csidl), recorder.events[0]) << letter;
  }
}

struct TargetCase {
  const char* label;
  const char* value;     // the Shortcut value
  std::string target;    // relative to the destination
  const char* arguments;
  const char* linkName;
};

TEST_F(ShortcutCommand, TargetsArgumentsAndLinkNames) {
  // If the text up to a blank or slash names an existing file, that file is the target and the
  // rest, after its blanks, is the arguments; if no such file exists, the whole text is the
  // target. A doubled quote opens the quoted form, which keeps the text after the closing quote as
  // is. Without a name field the link is named after the last path part of the target text, and
  // ".lnk" is appended unless the name already ends in it, ignoring case.
  const TargetCase cases[] = {
      {"existing file", "D,App\\app.exe", "App/app.exe", "(none)", "app.exe.lnk"},
      {"arguments after a blank", "D,App\\app.exe   -a -b", "App/app.exe", "-a -b", "app.exe   -a -b.lnk"},
      {"arguments from a slash", "D,App\\app.exe/x /y,,,Viewer", "App/app.exe", "/x /y", "Viewer.lnk"},
      {"file name with a blank", "D,run me.exe --go,,,R", "run me.exe", "--go", "R.lnk"},
      {"missing file: all of it is the target", "D,Missing.exe -q,,,M", "Missing.exe -q", "(none)", "M.lnk"},
      {"quoted target keeps the text after the quote", "D,\"\"App\\app.exe\"\" -q", "App/app.exe", " -q",
       "app.exe.lnk"},
      {"quoted target without a closing quote", "D,\"\"App\\app.exe", "App/app.exe", "(none)", "app.exe.lnk"},
      {"name with a dot", "D,App\\app.exe,,,My.App", "App/app.exe", "(none)", "My.App.lnk"},
      {"name with the link extension", "D,App\\app.exe,,,Go.LNK", "App/app.exe", "(none)", "Go.LNK"},
  };
  for (const TargetCase& c : cases) {
    recorder.events.clear();
    std::string script = std::string("Shortcut=") + c.value;
    run(script.c_str(), {ScriptPass::OnAfterExtract});
    // The three events are the location query, the link and the change notice, so the link is
    // always the second one.
    ASSERT_EQ(3u, recorder.events.size()) << c.label;
    EXPECT_EQ("link:" + full(c.target) + "|" + link(c.linkName) + "||" + c.arguments + "|(none)", recorder.events[1])
        << c.label;
  }
}

TEST_F(ShortcutCommand, SubfolderIsCreatedAndAnnounced) {
  // The sixth field, the icon, is passed through as written and not resolved against the
  // destination.
  run("Shortcut=P,App\\app.exe,Group\\Sub,Desc,Name,App\\app.ico", {ScriptPass::OnAfterExtract});
  std::string folder = recorder.specialFolder + "\\Group\\Sub\\";
  EXPECT_EQ((Events{"special:2", "link:" + full("App/app.exe") + "|" + folder + "Name.lnk|Desc|(none)|App\\app.ico",
                    "changed:" + folder}),
            recorder.events);
  // The subfolder is actually created on disk under the location.
  EXPECT_TRUE(fs::is_directory(root / "links" / "Group" / "Sub"));
}

TEST_F(ShortcutCommand, NoLinkWithoutTheLocationFolder) {
  recorder.specialFolderOk = false;
  run("Shortcut=D,App\\app.exe", {ScriptPass::OnAfterExtract});
  // When the location is unavailable, only the query is made: no link and no change notice.
  EXPECT_EQ((Events{"special:16"}), recorder.events);
}

// ---------------------------------------------------------------------------
// The preparation helpers of the system actions.

struct CommandCase {
  const char* label;
  const char* commandLine;
  const char* tail;
  const char* file;
  const char* parameters;  // null: none
  const char* verb;
};

// The tail is joined with one blank unless it already starts with one. An unquoted line splits at
// the first blank, with blanks skipped. A quoted file takes everything after its closing quote as
// is, empty when nothing follows and null when the quote never closes. A slash glued to the name
// stays in the file but also starts the parameters. An ".inf" extension, in any case, gets the
// Install verb.
const CommandCase kCommandCases[] = {
    {"program and switch", "setup.exe /q", "", "setup.exe", "/q", nullptr},
    {"tail appended with a blank", "setup.exe /q", "-s", "setup.exe", "/q -s", nullptr},
    {"tail with its own blank", "setup.exe", " /s /d", "setup.exe", "/s /d", nullptr},
    {"quoted path with blanks", "\"C:\\My Files\\set up.exe\" -x", "", "C:\\My Files\\set up.exe", " -x", nullptr},
    {"quoted path alone", "\"C:\\A B\\x.exe\"", "", "C:\\A B\\x.exe", "", nullptr},
    {"unclosed quote", "\"C:\\A B\\x.exe", "", "C:\\A B\\x.exe", nullptr, nullptr},
    {"no parameters", "app.exe", "", "app.exe", nullptr, nullptr},
    {"slash glued to the name", "setup.exe/q", "", "setup.exe/q", "/q", nullptr},
    {"inf files are installed", "drv\\Driver.INF", "", "drv\\Driver.INF", nullptr, "Install"},
    {"inf with parameters", "a.inf x", "", "a.inf", "x", "Install"},
    {"other document", "readme.txt", "", "readme.txt", nullptr, nullptr},
};

TEST(ScriptActionsPreparation, CommandLinesForTheShell) {
  for (const CommandCase& c : kCommandCases) {
    char buffer[bix::CommandLineSize];
    std::strcpy(buffer, c.commandLine);
    bix::appendCommandTail(buffer, c.tail);
    // appendCommandTail changes the buffer in place before splitCommandLine reads it.
    bix::ProgramLaunch launch = bix::splitCommandLine(buffer);
    EXPECT_STREQ(c.file, launch.file) << c.label;
    if (c.parameters == nullptr)
      EXPECT_EQ(nullptr, launch.parameters) << c.label;
    else
      EXPECT_STREQ(c.parameters, launch.parameters) << c.label;
    if (c.verb == nullptr)
      EXPECT_EQ(nullptr, launch.verb) << c.label;
    else
      EXPECT_STREQ(c.verb, launch.verb) << c.label;
  }
}

TEST(ScriptActionsPreparation, TailIsCutToTheBuffer) {
  char buffer[bix::CommandLineSize];
  // 4090 characters, a blank and four tail characters make 4095, so the expectation implies room
  // for 4095 characters plus the terminator, with the rest of the tail cut.
  std::string program(4090, 'p');
  std::strcpy(buffer, program.c_str());
  bix::appendCommandTail(buffer, "/abcdefgh");
  EXPECT_TRUE(std::string(buffer) == program + " /abc") << std::string(buffer).substr(4080);
}

TEST(ScriptActionsPreparation, SavedValueNames) {
  char name[1024];
  // Each ':', '\\' and '/' becomes '%', so "C:\\" turns into "C%%".
  bix::savedValueName("C:\\Program Files\\App", name);
  EXPECT_STREQ("C%%Program Files%App", name);
  bix::savedValueName("\\\\srv/share", name);
  EXPECT_STREQ("%%srv%share", name);
}

TEST(ScriptActionsPreparation, DeleteMasksStayInsideTheFolder) {
  // A mask stays inside only if it is relative and has no ".." part, with either separator
  // counting. Rooted, drive and drive-relative, UNC and stream forms are outside, and so is an
  // empty mask. A part made only of dots and blanks that contains a dot is also outside, while a
  // part of blanks alone is allowed, and "a..b" is fine because ".." is not a whole part.
  const std::pair<const char*, bool> masks[] = {
      {"*.tmp", true},          {"Sub\\*.*", true},      {".\\old.txt", true},    {"a..b", true},
      {"..\\*.*", false},       {"Sub\\..\\..\\x", false}, {"\\Windows\\*", false}, {"/etc/x", false},
      {"C:\\x", false},         {"C:x", false},          {"\\\\srv\\share\\*", false}, {"..", false},
      {"... \\x", false},       {"Sub\\. .\\x", false},  {"file:stream", false},  {"", false},
      {"Sub\\ .\\x", false},     {"Sub\\  \\x", true},     {"x/../y", false},       {"./a", true},
  };
  for (const auto& [mask, inside] : masks) EXPECT_EQ(inside, bix::isMaskInsideFolder(mask)) << mask;
}

TEST(ScriptActionsPreparation, TempFolderNames) {
  // The name must be the last path part (a trailing backslash is allowed), start with "BixSFX" in
  // any case and go on past it; "BixSF" is too short and a root has no such part.
  EXPECT_TRUE(bix::isTempFolderName("C:\\Temp\\BixSFX0"));
  EXPECT_TRUE(bix::isTempFolderName("C:\\Temp\\bixsfx12\\"));
  EXPECT_FALSE(bix::isTempFolderName("C:\\Temp\\BixSF"));
  EXPECT_FALSE(bix::isTempFolderName("C:\\BixSFX0\\Sub"));
  EXPECT_FALSE(bix::isTempFolderName("C:\\"));
}

}  // namespace
