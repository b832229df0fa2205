// Where a setup script installs, and the execution level create chooses for
// it: the script is read by the module's interpreter, so its rules (keywords
// without case, whole names only, block lines read as commands, a temporary
// folder replacing Path) decide.
#include <gtest/gtest.h>

#include "tools/bixarc/sfx_manifest.h"

namespace {

using bixarc::Destination;

TEST(Elevation, DestinationsFromTheRoot) {
  const struct {
    const char* path;
    Destination where;
  } cases[] = {
      {"C:\\Program Files\\Viewer", Destination::ProgramFiles},
      {"c:/PROGRAM FILES (X86)/Viewer", Destination::ProgramFiles},
      {"\\Program Files", Destination::ProgramFiles},
      {"C:\\Program Files.\\Viewer", Destination::ProgramFiles},  // the system drops the dot
      {"C:\\Tools\\..\\Program Files\\Viewer", Destination::ProgramFiles},
      {"C:\\Windows\\Fonts", Destination::WindowsFolder},
      {"C:\\Program Files\\..\\Users\\Public", Destination::Elsewhere},
      {"C:\\Program Files Extra\\Viewer", Destination::Elsewhere},
      {"C:Program Files\\Viewer", Destination::Elsewhere},  // relative to the drive's current folder
      {"Program Files\\Viewer", Destination::Elsewhere},    // relative to the current folder
      {"\\\\server\\Program Files\\Viewer", Destination::Elsewhere},
      {"C:\\", Destination::Elsewhere},
      {"", Destination::Elsewhere},
  };
  for (const auto& c : cases) EXPECT_EQ(c.where, bixarc::classifyDestination(c.path)) << c.path;
}

TEST(Elevation, LevelsForScripts) {
  const struct {
    const char* script;
    const char* level;
  } cases[] = {
      {"", "asInvoker"},
      {"Title=Viewer\r\n", "asInvoker"},
      {"Path=Tools\\Viewer\r\n", "highestAvailable"},
      {"PATH=\"%programfiles%\\Viewer\"\r\n", "highestAvailable"},
      {"Path=%CommonProgramFiles(x86)%\\Viewer\n", "highestAvailable"},
      {"Path=%APPDATA%\\Viewer\r\n", "asInvoker"},
      {"Path=.\\Viewer\r\n", "asInvoker"},
      {"Path=Tools\\Viewer\r\nPath=D:\\Viewer\r\n", "asInvoker"},  // the last Path wins
      {"Path=Tools\\Viewer\r\nTempMode=Go on?,Viewer\r\n", "asInvoker"},
      {"Path = Tools\\Viewer\r\n", "asInvoker"},  // no command: the name has a blank
      {"Setup=viewer.exe\r\n", "highestAvailable"},
      {"Setup=\r\n", "asInvoker"},  // nothing to run
      {"presetup=prepare.cmd\r\n", "highestAvailable"},
      {"License\r\n{\r\nSetup=viewer.exe\r\n}\r\n", "highestAvailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.level, bixarc::chooseElevation(c.script).level) << c.script;
}

TEST(Elevation, KnownLevels) {
  for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"})
    EXPECT_TRUE(bixarc::isExecutionLevel(level)) << level;
  for (const char* level : {"", "asinvoker", "admin", "highestAvailable "})
    EXPECT_FALSE(bixarc::isExecutionLevel(level)) << level;
}

}  // namespace
