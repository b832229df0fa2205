// Both ways of loading a system library find it in the system folder, and
// neither finds a library that lies only in the program's folder.
#include "platform/win32/system_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string folderOf(HMODULE module) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::string s(path, length);
  return s.substr(0, s.find_last_of("\\/"));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

using Loader = HMODULE (*)(const char*);
struct Route {
  const char* name;
  Loader load;
};
const Route kRoutes[] = {{"search", bix::loadFromSystemSearch},
                         {"path", bix::loadFromSystemPath},
                         {"chosen", bix::loadSystemLibrary}};

TEST(SystemLibrary, LoadsFromTheSystemFolder) {
  char system[MAX_PATH];
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  for (const Route& route : kRoutes) {
    HMODULE module = route.load("riched20.dll");
    ASSERT_NE(nullptr, module) << route.name;
    EXPECT_EQ(lower(std::string(system, length)), lower(folderOf(module))) << route.name;
    FreeLibrary(module);
  }
}

TEST(SystemLibrary, IgnoresALibraryBesideTheProgram) {
  // A copy of this very program beside itself, named like a library: a load
  // by bare name would find it (the control), the system routes must not.
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string planted = folderOf(nullptr) + "\\bixtest_planted.dll";
  ASSERT_TRUE(CopyFileA(self, planted.c_str(), FALSE));
  HMODULE control = LoadLibraryExA("bixtest_planted.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
  EXPECT_NE(nullptr, control) << "a bare-name load should find the planted file";
  if (control != nullptr) FreeLibrary(control);
  for (const Route& route : kRoutes) EXPECT_EQ(nullptr, route.load("bixtest_planted.dll")) << route.name;
  DeleteFileA(planted.c_str());
}

}  // namespace
